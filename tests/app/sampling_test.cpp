/*
 * Checks how tick counters and a battery reading become power samples, from the bare estimate
 * through the console text to a whole tick. The tick tests share one global sampling state: set-up
 * resets it, points it at a scratch tree and installs logging hooks. A test then usually plants a
 * baseline, writes new counters and runs a tick, because a sample comes from the difference
 * between two readings. Results are read back from standard output, the hook log and the state
 * itself.
 */
#include "app/sampling.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// ---- the estimate ------------------------------------------------------------

struct EstimateCase {
    const char* name;
    std::uint64_t idle_diff;
    std::uint64_t total_diff;
    double utilisation;
    double watts;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class EstimatePowerCase : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimatePowerCase, follows_the_linear_model) {
    const Estimate estimate = estimate_power(GetParam().idle_diff, GetParam().total_diff);
    EXPECT_DOUBLE_EQ(estimate.utilisation, GetParam().utilisation);
    EXPECT_DOUBLE_EQ(estimate.watts, GetParam().watts);
}

// Utilisation is one minus idle over total, and watts are 5 + 60 times that: 700 idle of 800 gives
// 0.125 and 12.5 W. Without the clamp, 150 idle of 100 would give -0.5 and -25 W. A zero total has
// no quotient, so it has to read as idle.
const EstimateCase estimate_cases[] = {
    {"no_time_passed", 0, 0, 0.0, 5.0},
    {"all_idle", 100, 100, 0.0, 5.0},
    {"half_busy", 50, 100, 0.5, 35.0},
    {"fully_busy", 0, 100, 1.0, 65.0},
    {"one_eighth_busy", 700, 800, 0.125, 12.5},
    // More idle than total time (a counter that went backwards) clamps.
    {"idle_beyond_total_clamps", 150, 100, 0.0, 5.0},
    // Differences are unsigned: the largest ones still divide as positive numbers.
    {"huge_differences", UINT64_MAX / 4, UINT64_MAX, 0.75, 50.0},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Diffs, EstimatePowerCase, ::testing::ValuesIn(estimate_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- console line and status --------------------------------------------------

TEST(FormatSampleLine, estimated_and_real_lines) {
    // The initialisers are, in order, time, CPU percent, shown watts, estimated watts, is_real and
    // is_mock.
    Sample estimated{0.0, 50.0, 35.0, 35.0, false, false};
    EXPECT_EQ(format_sample_line(estimated), "      0s cpu  50.0%   35.00 W (estimated)\n");

    Sample real{4.0, 12.5, 9.87, 12.5, true, false};
    EXPECT_EQ(format_sample_line(real), "      4s cpu  12.5%    9.87 W (real, battery)  est  12.50 W\n");

    // Wide values widen the line rather than being cut.
    Sample wide{123456.0, 100.0, 1e12, 65.0, true, false};
    // The time sits in a five-wide field after two spaces, so the six digits of 123456 push the
    // rest of the line one place to the right.
    EXPECT_EQ(format_sample_line(wide),
              "  123456s cpu 100.0%  1000000000000.00 W (real, battery)  est  65.00 W\n");
}

TEST(SampleStatusText, names_the_source) {
    EXPECT_EQ(sample_status_text(true), "ohmcurve: battery power sensor available (real watts shown)");
    EXPECT_EQ(sample_status_text(false),
              "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)");
}

// ---- the tick -------------------------------------------------------------------

// A fresh sampling state reading from a scratch tree, with hooks that log
// what they were asked to do.
class TakeSample : public ::testing::Test {
protected:
    // The state outlives a test, so without the reset history and baseline would leak into the
    // next one. The reset also drops hooks that captured the previous fixture object.
    void SetUp() override {
        sampling_state() = SamplingState{};
        state().probe_root = root.path();
        state().hooks.set_status = [this](const std::string& text) { calls.push_back("status: " + text); };
        state().hooks.refresh_views = [this] { calls.push_back("refresh_views"); };
        state().hooks.redraw = [this] { calls.push_back("redraw"); };
    }

    static SamplingState& state() { return sampling_state(); }

    // An aggregate line with the given idle and total ticks.
    void write_counters(std::uint64_t idle, std::uint64_t total) const {
        // Busy time goes in the first field and idle in the fourth, so the fields add up to total:
        // 850 and 1100 write 250 busy and 850 idle. Idle must not exceed total, or the unsigned
        // subtraction wraps. The cpu0 line holds other numbers, which would spoil the result if
        // they were counted.
        root.write("proc/stat", "cpu  " + std::to_string(total - idle) + " 0 0 " + std::to_string(idle) +
                                    " 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    }

    // With the flag set, the next tick measures against these counters instead of merely storing
    // its own.
    void set_baseline(std::uint64_t idle, std::uint64_t total) {
        state().prev_idle = idle;
        state().prev_total = total;
        state().baseline_valid = true;
    }

    // Clearing first means that calls describes the latest tick alone, even in tests that tick in
    // a loop.
    std::string tick() {
        calls.clear();
        return capture_stdout(take_sample);
    }

    ScratchDir root;
    std::vector<std::string> calls;
};

const std::string estimated_status =
    "status: ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)";
const std::string real_status = "status: ohmcurve: battery power sensor available (real watts shown)";

TEST_F(TakeSample, half_load_without_sensor_gives_estimated_sample) {
    set_baseline(800, 1000);
    // Since the baseline, 50 of 100 ticks were idle, which gives 50% and 5 + 60 * 0.5 = 35 W.
    write_counters(850, 1100);
    EXPECT_EQ(tick(), "      0s cpu  50.0%   35.00 W (estimated)\n");
    EXPECT_EQ(calls, (std::vector<std::string>{estimated_status, "refresh_views"}));

    ASSERT_EQ(state().history.size(), 1u);
    const Sample& sample = state().history.front();
    EXPECT_EQ(sample.time_s, 0.0);
    EXPECT_DOUBLE_EQ(sample.cpu_pct, 50.0);
    EXPECT_DOUBLE_EQ(sample.watts, 35.0);
    EXPECT_DOUBLE_EQ(sample.est_watts, 35.0);
    EXPECT_FALSE(sample.is_real);
    EXPECT_FALSE(sample.is_mock);
    EXPECT_EQ(state().sample_count, 1);
    // The baseline moves up to the counters just read, so the next tick covers only its own
    // interval.
    EXPECT_EQ(state().prev_idle, 850u);
    EXPECT_EQ(state().prev_total, 1100u);
}

TEST_F(TakeSample, unchanged_counters_give_idle_power) {
    set_baseline(850, 1100);
    write_counters(850, 1100);
    EXPECT_EQ(tick(), "      0s cpu   0.0%    5.00 W (estimated)\n");
}

TEST_F(TakeSample, sensor_reading_is_shown_with_the_estimate) {
    // The kernel reports power_now in microwatts, so this is 9.87 W.
    root.write("sys/class/power_supply/BAT0/power_now", "9870000\n");
    set_baseline(0, 0);
    std::string third;
    for (int i = 1; i <= 3; ++i) {
        // Both counters grow linearly, so each tick sees 700 idle of 800 and the estimate stays at
        // 12.5 W. Samples are two seconds apart from zero, which puts the third at 4 s.
        write_counters(700u * i, 800u * i);
        third = tick();
    }
    EXPECT_EQ(third, "      4s cpu  12.5%    9.87 W (real, battery)  est  12.50 W\n");
    EXPECT_EQ(calls, (std::vector<std::string>{real_status, "refresh_views"}));
    const Sample& sample = state().history.back();
    EXPECT_TRUE(sample.is_real);
    EXPECT_DOUBLE_EQ(sample.watts, 9.87);
    EXPECT_DOUBLE_EQ(sample.est_watts, 12.5);
    EXPECT_EQ(sample.time_s, 4.0);
}

TEST_F(TakeSample, source_is_chosen_afresh_each_tick) {
    set_baseline(0, 0);
    write_counters(50, 100);
    root.write("sys/class/power_supply/BAT0/power_now", "20000000\n");
    EXPECT_EQ(tick(), "      0s cpu  50.0%   20.00 W (real, battery)  est  35.00 W\n");
    root.write("sys/class/power_supply/BAT0/power_now", "");  // the sensor stops answering
    write_counters(100, 200);
    EXPECT_EQ(tick(), "      2s cpu  50.0%   35.00 W (estimated)\n");
    EXPECT_EQ(calls.front(), estimated_status);
    EXPECT_TRUE(state().history.front().is_real);
    EXPECT_FALSE(state().history.back().is_real);
}

TEST_F(TakeSample, first_readable_tick_only_takes_the_baseline) {
    // Start-up could not read the counters.
    write_counters(800, 1000);
    // Without a baseline there is no interval to measure: the tick stores the counters and prints,
    // logs and records nothing. The next tick therefore still gets time 0.
    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(state().baseline_valid);
    EXPECT_EQ(state().prev_idle, 800u);
    EXPECT_EQ(state().prev_total, 1000u);
    EXPECT_TRUE(state().history.empty());
    EXPECT_EQ(state().sample_count, 0);

    write_counters(850, 1100);
    EXPECT_EQ(tick(), "      0s cpu  50.0%   35.00 W (estimated)\n");
}

TEST_F(TakeSample, unreadable_counters_report_and_redraw) {
    set_baseline(800, 1000);
    state().history.push_back(Sample{0, 10, 11, 11, false, false});
    state().sample_count = 1;
    // First proc/stat does not exist, then it is a directory, which has no readable contents. Both
    // must leave baseline and history untouched.
    for (const bool as_directory : {false, true}) {
        if (as_directory) root.mkdir("proc/stat");
        EXPECT_EQ(tick(), "");
        EXPECT_EQ(calls, (std::vector<std::string>{"status: ohmcurve: cannot read /proc/stat", "redraw"}));
        EXPECT_EQ(state().prev_idle, 800u);
        EXPECT_EQ(state().prev_total, 1000u);
        EXPECT_TRUE(state().baseline_valid);
        EXPECT_EQ(state().history.size(), 1u);
        EXPECT_EQ(state().sample_count, 1);
    }
}

TEST_F(TakeSample, malformed_counters_count_as_unreadable) {
    set_baseline(800, 1000);
    // Three fields stop short of the fourth, the idle count.
    root.write("proc/stat", "cpu  1 2 3\n");
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"status: ohmcurve: cannot read /proc/stat", "redraw"}));
}

TEST_F(TakeSample, stopped_sampling_does_nothing) {
    set_baseline(800, 1000);
    write_counters(850, 1100);
    for (const bool mock : {false, true}) {
        state().live = false;
        state().mock_shown = mock;
        EXPECT_EQ(tick(), "");
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(state().history.empty());
        EXPECT_EQ(state().prev_idle, 800u);
    }
    // Not even the failure path runs.
    root.mkdir("unused");
    // This tree has no proc/stat, so a tick that tried to read would log a status. Silence shows
    // that the live check comes first.
    state().probe_root = root / "unused";
    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(calls.empty());
}

TEST_F(TakeSample, history_keeps_the_last_forty) {
    set_baseline(0, 0);
    for (int i = 1; i <= 41; ++i) {
        write_counters(50u * i, 100u * i);
        tick();
        ASSERT_EQ(state().history.size(), std::min<std::size_t>(i, history_limit));
    }
    EXPECT_EQ(state().sample_count, 41);
    // Sample 41 is at 80 s; only the one at 0 s has been dropped, while sample_count goes on past
    // the limit.
    EXPECT_EQ(state().history.front().time_s, 2.0);
    EXPECT_EQ(state().history.back().time_s, 80.0);
    for (std::size_t i = 0; i < state().history.size(); ++i) {
        EXPECT_EQ(state().history[i].time_s, 2.0 * static_cast<double>(i + 1));
    }
}

TEST_F(TakeSample, counters_that_wrap_are_unsigned_differences) {
    // Modulo 2^64, going from UINT64_MAX - 49 to 50 is 100 steps, and from UINT64_MAX - 99 to 100
    // is 200.
    set_baseline(UINT64_MAX - 49, UINT64_MAX - 99);
    write_counters(50, 100);  // 100 idle of 200 ticks since the baseline
    EXPECT_EQ(tick(), "      0s cpu  50.0%   35.00 W (estimated)\n");
}

TEST_F(TakeSample, counters_that_go_backwards_read_as_full_load) {
    // Fewer total ticks than before: the unsigned difference is enormous and
    // the idle share tiny, so the tick reads as full load.
    set_baseline(1000, 2000);
    // Idle differs by 0 and total by 2^64 - 500, so the idle share is zero.
    write_counters(1000, 1500);
    EXPECT_EQ(tick(), "      0s cpu 100.0%   65.00 W (estimated)\n");
}

TEST_F(TakeSample, empty_hooks_are_skipped) {
    // The good tick reaches set_status and refresh_views, the failing one set_status and redraw,
    // so together they cover all three hooks.
    state().hooks = SampleHooks{};
    set_baseline(800, 1000);
    write_counters(850, 1100);
    EXPECT_EQ(tick(), "      0s cpu  50.0%   35.00 W (estimated)\n");
    root.mkdir("empty");
    state().probe_root = root / "empty";
    EXPECT_EQ(tick(), "");
}

TEST_F(TakeSample, fixture_tree_with_battery) {
    state().probe_root = std::string(OHM_FIXTURES) + "/probes/laptop";
    // All 50 new ticks are idle, so the estimate is 5 W, while the shown 12.50 W comes from the
    // battery.
    set_baseline(800, 950);  // the tree's counters are idle 850, total 1000
    EXPECT_EQ(tick(), "      0s cpu   0.0%   12.50 W (real, battery)  est   5.00 W\n");
}

}  // namespace

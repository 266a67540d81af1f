// Cost of one sampling tick without the redraw, and of each probe alone,
// against the real system and against the laptop fixture tree (which has a
// battery, thermal zones and per-CPU lines).
#include "app/probes.h"
#include "app/sampling.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Times the probe functions and whole take_sample calls with Google Benchmark, each against a root
// directory: "/" for the running machine or the laptop fixture tree. The probe benchmarks hand the
// root straight to the function they time. The take_sample ones pass it through the shared
// sampling_state(), which has to be reset and pointed at the root before the first sample.
const std::string laptop_root = std::string(OHM_FIXTURES) + "/probes/laptop";

// Sends standard output to /dev/null while a benchmark runs, so the sample
// lines cost their formatting and write without flooding the report.
class SilencedStdout {
public:
    // Flushes first, so text already buffered in stdio still reaches the real output instead of
    // following the descriptor to /dev/null.
    SilencedStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDOUT_FILENO);
            ::close(null_fd);
        }
    }
    // The flush has to come before the descriptor is restored; otherwise sample lines still
    // buffered would land in the benchmark report.
    ~SilencedStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;

private:
    int saved_ = -1;
};

void take_sample_from(benchmark::State& bench, const std::string& root) {
    SamplingState& state = sampling_state();
    // Assigns through the reference, so the program-wide state itself starts empty and nothing
    // from an earlier benchmark is carried in.
    state = SamplingState{};
    state.probe_root = root;
    if (!read_cpu_counters(root)) {
        bench.SkipWithError("no readable /proc/stat under the root");
        return;
    }
    take_sample();  // takes the baseline
    // Built before the loop, so opening and duplicating descriptors is not timed; it lasts until
    // the function returns.
    SilencedStdout silenced;
    for (auto _ : bench) take_sample();
    benchmark::DoNotOptimize(state.history.size());
    state = SamplingState{};
}

void BM_take_sample_real_root(benchmark::State& bench) { take_sample_from(bench, "/"); }
BENCHMARK(BM_take_sample_real_root);

void BM_take_sample_fixture_root(benchmark::State& bench) { take_sample_from(bench, laptop_root); }
BENCHMARK(BM_take_sample_fixture_root);

void BM_read_cpu_counters(benchmark::State& bench, const std::string& root) {
    for (auto _ : bench) benchmark::DoNotOptimize(read_cpu_counters(root));
}
BENCHMARK_CAPTURE(BM_read_cpu_counters, real_root, std::string("/"));
BENCHMARK_CAPTURE(BM_read_cpu_counters, fixture_root, laptop_root);

void BM_read_battery_watts(benchmark::State& bench, const std::string& root) {
    for (auto _ : bench) benchmark::DoNotOptimize(read_battery_watts(root));
}
BENCHMARK_CAPTURE(BM_read_battery_watts, real_root, std::string("/"));
BENCHMARK_CAPTURE(BM_read_battery_watts, fixture_root, laptop_root);

void BM_read_sensor_fields(benchmark::State& bench, const std::string& root) {
    for (auto _ : bench) benchmark::DoNotOptimize(read_sensor_fields(root));
}
BENCHMARK_CAPTURE(BM_read_sensor_fields, real_root, std::string("/"));
BENCHMARK_CAPTURE(BM_read_sensor_fields, fixture_root, laptop_root);

void BM_read_int_file(benchmark::State& bench) {
    // The path is built once outside the loop, leaving only the read of this single file in the
    // timing.
    const std::string path = laptop_root + "/sys/class/power_supply/BAT0/power_now";
    for (auto _ : bench) benchmark::DoNotOptimize(read_int_file(path));
}
BENCHMARK(BM_read_int_file);

void BM_format_sample_line(benchmark::State& bench) {
    const Sample sample{4.0, 12.5, 9.87, 12.5, true, false};
    for (auto _ : bench) benchmark::DoNotOptimize(format_sample_line(sample));
}
BENCHMARK(BM_format_sample_line);

}  // namespace

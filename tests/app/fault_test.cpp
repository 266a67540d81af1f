// Faults around the running program: storage that fails under the log and
// the screenshot, signal storms at awkward moments, the X server going away,
// and kernel files that vanish between or during reads.
//
// Sections: helpers; storage; signal storms; the X server killed; probes
// and samples on a changing tree.
#include "tests/app/app_fixture.h"  // gtest before Xlib
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/program_window.h"

#include "app/probes.h"
#include "framework/png_writer.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// libX11 keeps the fonts of a display that stays open until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// ---- helpers ------------------------------------------------------------------

const std::string header = "timestamp,app,event,max_temp_millic,battery_percent";

bool is_row(const std::string& line, const std::string& event) {
    return line.size() > 21 && line[19] == 'Z' && line.compare(20, 10 + event.size(), ",ohmcurve," + event) == 0 &&
           std::count(line.begin(), line.end(), ',') == 4;
}

// Empty when the log is whole: the header first, only complete sample rows,
// and, when `ended_cleanly`, exactly one shutdown row, as the last line.
// Otherwise what is wrong with it.
std::string log_problem(const std::string& log, bool ended_cleanly) {
    if (!log.empty() && log.back() != '\n') return "torn last line";
    const std::vector<std::string> lines = lines_of(log);
    if (lines.empty()) return ended_cleanly ? "empty log" : "";
    if (lines[0] != header) return "first line " + lines[0];
    int shutdowns = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (is_row(lines[i], "shutdown")) {
            ++shutdowns;
            if (i + 1 != lines.size()) return "a row after the shutdown row";
        } else if (!is_row(lines[i], "sample")) {
            return "line " + std::to_string(i + 1) + ": " + lines[i];
        }
    }
    if (ended_cleanly && shutdowns != 1) return std::to_string(shutdowns) + " shutdown rows";
    if (!ended_cleanly && shutdowns != 0) return "a shutdown row although the process was killed";
    return {};
}

std::size_t rows_in(const std::string& path) { return lines_of(read_file(path)).size(); }


// Alternating SIGTERM and SIGINT, one every 50 microseconds, for `seconds`
// or until the child has ended. Returns how many were sent.
int signal_storm(ChildProcess& child, double seconds) {
    int sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && child.running()) {
        child.send(sent % 2 == 0 ? SIGTERM : SIGINT);
        ++sent;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return sent;
}

// A private X server for the program under test.
class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.emplace("1280x1024x24");
        if (!server->running()) GTEST_SKIP() << "Xvfb did not start";
    }

    std::vector<std::string> env() const { return {"DISPLAY=" + server->name()}; }

    std::optional<XvfbServer> server;
    ScratchDir scratch;
};

}  // namespace

// ---- storage --------------------------------------------------------------------

TEST_F(BinaryTest, screenshot_on_a_full_file_system_exits_1_and_leaves_no_file) {
    std::string why;
    if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private tmpfs mounts here: " << why;
    const std::string dir = scratch.mkdir("full");
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(dir, 64 * 1024); !e.empty()) return e;
        ChildProcess child({OHM_BINARY, "--screenshot", dir + "/shot.png"}, env());
        if (!child.wait(20)) return std::string("still running after 20 s");
        return child.describe_end() + "|" + child.err() + "|" + directory_listing(dir);
    });
    // The window needs about 2 MB; what would not fit is not reported as written.
    EXPECT_EQ(result, "exit status 1|error: cannot write screenshot " + dir + "/shot.png\n|");
}

TEST_F(BinaryTest, log_on_a_full_file_system_keeps_whole_rows) {
    std::string why;
    if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private tmpfs mounts here: " << why;
    const std::string dir = scratch.mkdir("full");
    // No sensors, whatever this machine has: every sample row (empty values)
    // is then shorter than the shutdown row, so once a row no longer fits,
    // the shutdown row does not either.
    const std::vector<PreparedDirectory> no_sensors{
        {"/sys/class/power_supply", scratch.mkdir("supplies")},
        {"/sys/class/thermal", scratch.mkdir("thermal")}};
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = enter_prepared_view(no_sensors); !e.empty()) return e;
        // One page for the log, the other taken by a filler.
        if (std::string e = mount_tmpfs(dir, 8192); !e.empty()) return e;
        if (FILE* f = std::fopen((dir + "/filler").c_str(), "w")) {
            std::fputs(std::string(4096, 'f').c_str(), f);
            std::fclose(f);
        }
        const std::string log = dir + "/log.csv";
        ChildProcess child({OHM_BINARY, "--logging", log, "--interval", "0.005"}, env());
        // A page holds some 80 rows; at 200 rows a second the disk is full
        // within a second.
        wait_until([&] { return child.err().find("cannot write") != std::string::npos; }, 10);
        child.send(SIGTERM);
        if (!child.wait(10)) return std::string("still running after SIGTERM");
        const std::string content = read_file(log);
        return child.describe_end() + "|" + child.err() + "|" +
               std::to_string(lines_of(content).size() > 10) + "|" + log_problem(content, false);
    });
    EXPECT_EQ(result, "exit status 0|error: cannot write logging file " + dir +
                          "/log.csv: No space left on device\n|1|");
}

TEST_F(BinaryTest, log_on_a_read_only_mount_exits_2_with_the_system_error) {
    std::string why;
    if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private tmpfs mounts here: " << why;
    const std::string dir = scratch.mkdir("ro");
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(dir, 65536); !e.empty()) return e;
        if (FILE* f = std::fopen((dir + "/log.csv").c_str(), "w")) {
            std::fputs((header + "\n").c_str(), f);
            std::fclose(f);
        }
        if (std::string e = remount_read_only(dir); !e.empty()) return e;
        ChildProcess child({OHM_BINARY, "--logging", dir + "/log.csv"}, env());
        if (!child.wait(20)) return std::string("still running after 20 s");
        return child.describe_end() + "|" + child.err() + "|" + read_file(dir + "/log.csv");
    });
    EXPECT_EQ(result, "exit status 2|error: cannot open logging file " + dir +
                          "/log.csv: Read-only file system\n|" + header + "\n");
}

// ---- signal storms ----------------------------------------------------------------

// Storms that start at different moments of start-up: before the handlers
// exist the default action ends the program, and since the handlers go in
// before the log is opened, no log exists yet; afterwards the worker ends it
// with status 0 and exactly one shutdown row. Either way the program ends
// promptly and no log is left without its shutdown row.
TEST_F(BinaryTest, signal_storms_during_start_up_end_the_program_cleanly) {
    for (const int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160, 320}) {
        SCOPED_TRACE("storm after " + std::to_string(delay_ms) + " ms");
        const std::string log = scratch / ("start-" + std::to_string(delay_ms) + ".csv");
        ChildProcess child({OHM_BINARY, "--logging", log}, env());
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        signal_storm(child, 0.3);
        ASSERT_TRUE(child.wait(10)) << "the program did not end";
        RecordProperty("after_" + std::to_string(delay_ms) + "_ms", child.describe_end());
        if (child.killed_by_signal()) {
            EXPECT_TRUE(child.term_signal() == SIGTERM || child.term_signal() == SIGINT) << child.describe_end();
            EXPECT_EQ(read_file(log), "") << "a log was opened before the signal handlers";
        } else {
            EXPECT_EQ(child.exit_code(), 0) << child.err();
            EXPECT_EQ(log_problem(read_file(log), true), "");
        }
    }
}

TEST_F(BinaryTest, signal_storm_during_rows_ends_with_one_shutdown_row) {
    const std::string log = scratch / "rows.csv";
    ChildProcess child({OHM_BINARY, "--logging", log, "--interval", "0.001"}, env());
    ASSERT_TRUE(wait_until([&] { return rows_in(log) > 50; }, 20)) << child.err();
    const int sent = signal_storm(child, 1.0);
    ASSERT_TRUE(child.wait(10)) << "the program did not end";
    EXPECT_EQ(child.describe_end(), "exit status 0") << sent << " signals";
    EXPECT_EQ(log_problem(read_file(log), true), "");
}

TEST_F(BinaryTest, signal_storm_during_the_capture_leaves_a_whole_screenshot_or_none) {
    const std::string dir = scratch.mkdir("shots");
    const std::string log = scratch / "capture.csv";
    ChildProcess child({OHM_BINARY, "--screenshot", dir + "/shot.png", "--logging", log, "--interval", "0.05"},
                       env());
    // The worker starts within a few hundred milliseconds and captures two
    // seconds later, with a 300 ms pause before each read-back.
    ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 2; }, 20)) << child.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1900));
    signal_storm(child, 1.0);
    ASSERT_TRUE(child.wait(10)) << "the program did not end";
    EXPECT_EQ(child.describe_end(), "exit status 0") << child.err();
    EXPECT_EQ(log_problem(read_file(log), true), "");
    const std::string names = directory_listing(dir);
    if (names.empty()) return;  // the stop came first
    ASSERT_EQ(names, "shot.png");
    const std::string png = read_file(dir + "/shot.png");
    EXPECT_EQ(png.size(), png_file_size(960, 680));
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// ---- the window closed around the capture ------------------------------------------

// Standard error without the summary LeakSanitizer adds when a process
// ends through exit in a sanitizer build.
std::string without_leak_report(const std::string& err) {
    const std::size_t report = err.find("-----------------------------------------------------\nSuppressions used:");
    return report == std::string::npos ? err : err.substr(0, report);
}

// How one run that was closed near the capture ended, or what was wrong with it.
std::string close_outcome(ChildProcess& child, const std::string& dir, const std::string& log) {
    if (!child.wait(15)) return "still running";
    if (!child.exited()) return child.describe_end() + ": " + child.err();
    const std::string err = without_leak_report(child.err());
    if (err.find("IO error") != std::string::npos) return "X I/O error: " + err;
    if (std::string problem = log_problem(read_file(log), true); !problem.empty()) return "log: " + problem;
    const std::string names = directory_listing(dir);
    if (child.exit_code() == 0 && err.empty() && names.empty()) return "closed first";
    if (child.exit_code() == 1 && err.rfind("error: ", 0) == 0 && err.find('\n') == err.size() - 1 &&
        names.empty()) {
        return "capture failed";
    }
    if (child.exit_code() == 0 && err == "screenshot written to " + dir + "/shot.png\n" &&
        names == "shot.png") {
        const std::string png = read_file(dir + "/shot.png");
        if (png.size() == png_file_size(960, 680) && png.compare(png.size() - 8, 4, "IEND") == 0) {
            return "written";
        }
        return "torn picture";
    }
    return child.describe_end() + " with [" + err + "] and [" + names + "]";
}

// The close request sent at many moments around the capture, two seconds
// after the worker started (its first row): every run ends in one of the
// three sound ways, never by a signal or an X I/O error, never with a torn
// or temporary file, always with exactly one shutdown row. Four private
// servers run ten programs each, one after another.
TEST_F(BinaryTest, closing_the_window_around_the_capture_always_ends_soundly) {
    XInitThreads();  // the lanes below each use a connection of their own
    // A late close request finds the window gone with its program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    constexpr int lanes = 4;
    constexpr int runs_per_lane = 10;
    std::vector<std::vector<std::string>> outcomes(lanes);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            XvfbServer lane_server("1280x1024x24");
            Display* display = lane_server.running() ? open_display(lane_server.name().c_str()) : nullptr;
            if (!display) {
                outcomes[lane].push_back("no server");
                return;
            }
            for (int run = 0; run < runs_per_lane; ++run) {
                const int index = lane * runs_per_lane + run;
                // Spread over 1.85 to 2.45 s: before, during and after the read.
                const double offset = 1.85 + 0.6 * index / (lanes * runs_per_lane - 1);
                const std::string dir = scratch.mkdir("close-" + std::to_string(index));
                const std::string log = dir + ".csv";
                ChildProcess child({OHM_BINARY, "--screenshot", dir + "/shot.png", "--logging", log,
                                    "--interval", "0.05"},
                                   {"DISPLAY=" + lane_server.name()});
                if (!wait_until([&] { return rows_in(log) >= 2; }, 20)) {
                    outcomes[lane].push_back("no first row: " + child.err());
                    continue;
                }
                const auto first_row = std::chrono::steady_clock::now();
                const Window window = wait_for_named_window(display, "ohmcurve - util_tilework", 5);
                std::this_thread::sleep_until(first_row + std::chrono::duration<double>(offset));
                if (window) send_close_request(display, window);
                outcomes[lane].push_back(close_outcome(child, dir, log));
            }
            XCloseDisplay(display);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::map<std::string, int> counts;
    for (const auto& lane : outcomes) {
        for (const std::string& outcome : lane) ++counts[outcome];
    }
    for (const auto& [outcome, count] : counts) {
        RecordProperty(outcome, count);
        EXPECT_TRUE(outcome == "written" || outcome == "closed first" || outcome == "capture failed")
            << count << " x " << outcome;
    }
}

// ---- the X server killed -----------------------------------------------------------

// Xlib's default I/O error handler reports the lost connection and calls
// exit(1), so the exit handlers run and the log gets its shutdown row.
TEST_F(BinaryTest, x_server_killed_while_logging_still_writes_the_shutdown_row) {
    const std::string log = scratch / "xkill.csv";
    ChildProcess child({OHM_BINARY, "--logging", log, "--interval", "0.05"}, env());
    ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 4; }, 20)) << child.err();
    const std::string server_name = server->name();
    server.reset();  // SIGTERM to Xvfb, and wait for it
    ASSERT_TRUE(child.wait(20)) << "the program outlived its X server";
    EXPECT_EQ(child.describe_end(), "exit status 1");
    // Xlib words it one of two ways, depending on how the socket failed.
    const std::string err = child.err();
    EXPECT_TRUE(err.find("X connection to " + server_name + " broken") != std::string::npos ||
                err.find("fatal IO error") != std::string::npos)
        << err;
    EXPECT_EQ(log_problem(read_file(log), true), "");
}

// ---- probes and samples on a changing tree -------------------------------------------

TEST_F(AppWindowTest, proc_stat_vanishing_between_samples_keeps_the_history) {
    build();  // the baseline: 800 idle of 1000
    write_cpu(1600, 2000);
    capture_stdout([] { take_sample(); });
    ASSERT_EQ(state().history.size(), 1u);

    ASSERT_EQ(std::remove((root / "proc/stat").c_str()), 0);
    const std::string printed = capture_stdout([] { take_sample(); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(contents().status_label->text, "ohmcurve: cannot read /proc/stat");
    EXPECT_EQ(state().history.size(), 1u);
    EXPECT_EQ(state().prev_total, 2000u);

    // Back again: the next tick measures against the last good reading.
    write_cpu(1700, 3000);
    capture_stdout([] { take_sample(); });
    ASSERT_EQ(state().history.size(), 2u);
    EXPECT_DOUBLE_EQ(state().history.back().cpu_pct, 90.0);  // 900 of 1000 ticks busy
}

// A supply entry appears and disappears underneath the readers; each read
// sees the whole entry or none of it, never garbage, and nothing crashes.
TEST(ProbeRaceTest, supply_entry_removed_while_it_is_read) {
    ScratchDir root;
    root.mkdir("sys/class/power_supply");
    root.mkdir("sys/class/thermal");
    const std::string entry = root / "sys/class/power_supply/BAT0";
    std::atomic<bool> done{false};
    // The attribute files are written aside and renamed in, so a read sees a
    // whole file or none; the entry itself comes and goes under the readers.
    root.write("staging/keep", "");
    const std::string staged_power = root / "staging/power_now";
    const std::string staged_capacity = root / "staging/capacity";
    std::thread churn([&] {
        while (!done.load()) {
            root.write("staging/power_now", "12500000\n");
            root.write("staging/capacity", "95\n");
            mkdir(entry.c_str(), 0755);
            rename(staged_power.c_str(), (entry + "/power_now").c_str());
            rename(staged_capacity.c_str(), (entry + "/capacity").c_str());
            unlink((entry + "/power_now").c_str());
            unlink((entry + "/capacity").c_str());
            rmdir(entry.c_str());
        }
    });
    // Stops the churn however the loop below ends (an ASSERT returns early).
    struct StopChurn {
        std::atomic<bool>& done;
        std::thread& churn;
        ~StopChurn() {
            done = true;
            churn.join();
        }
    } stop_churn{done, churn};

    // Until both outcomes have shown up, so the reads really raced the changes.
    int readings = 0, absences = 0, capacities = 0;
    for (int i = 0; i < 500000 && (i < 20000 || readings == 0 || absences == 0); ++i) {
        const std::optional<double> watts = read_battery_watts(root.path());
        if (watts) {
            ASSERT_EQ(*watts, 12.5);
            ++readings;
        } else {
            ++absences;
        }
        const std::vector<std::string> fields = read_sensor_fields(root.path());
        ASSERT_EQ(fields.size(), 2u);
        ASSERT_TRUE(fields[1].empty() || fields[1] == "95") << fields[1];
        capacities += !fields[1].empty();
    }
    RecordProperty("readings", readings);
    RecordProperty("capacities", capacities);
    EXPECT_GT(readings, 0);
    EXPECT_GT(absences, 0);
}

// The real program running unattended: CSV log, screenshot and clean ends.
#include <gtest/gtest.h>

#include "tests/support/program_window.h"
#include "tests/support/test_env.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef OHM_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Compared whole with a log's first line in shape_of, and built into the refusal message that
// unusable_paths_end_with_a_clear_error expects.
const std::string ohm_header = "timestamp,app,event,max_temp_millic,battery_percent";
const std::regex time_and_app("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,ohmcurve,");
// Used with regex_match, so the whole line must fit. Both readings may be empty, since a machine
// may have no sensor or battery to report.
const std::regex sample_row(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,ohmcurve,sample,-?[0-9]*,[0-9]*");

// The status stays -1 when no pipe could be made and nothing was started, which matches no
// expected status.
struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
    // Counted from just before the fork until the program has been reaped, so start-up time is
    // included.
    double seconds = 0;
};

// Runs the program on `display` with standard output discarded; sends
// `signal` after `signal_after` when given, and kills it after 20 s.
ProgramRun run_program(const std::string& display, std::vector<std::string> args, int signal = 0,
                std::chrono::milliseconds signal_after = 0ms) {
    ProgramRun run;
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return run;
    // Empties the runner's stdio buffers first, so the child does not start with a copy of pending
    // test output.
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        // The test runner may have left signals ignored that the program must see.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        setenv("DISPLAY", display.c_str(), 1);
        // The pointers refer to the strings in `args`, which is this function's own copy and stays
        // alive until execv; the list must end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(OHM_BINARY)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(OHM_BINARY, argv.data());
        // Reached only when execv fails. _exit skips the test runner's exit handlers in the child,
        // and the caller sees status 127.
        _exit(127);
    }
    // The parent has to give up its write end, or read would never report end of file and the loop
    // below would outlast the program.
    close(err_pipe[1]);
    // Signal 0 means there is none to send, so it counts as already sent.
    bool signalled = signal == 0;
    pollfd err_end{err_pipe[0], POLLIN, 0};
    // Standard error is drained while the program runs, so a full pipe cannot block it. The loop
    // ends at end of file, once no process holds the write end any more, normally when the program
    // exits.
    for (;;) {
        const auto since = Clock::now() - start;
        if (!signalled && since >= signal_after) {
            kill(pid, signal);
            signalled = true;
        }
        if (since > 20s) kill(pid, SIGKILL);
        // The 10 ms limit brings the loop back to the two time checks above even when the program
        // prints nothing. A hang-up also makes poll return, and read then yields 0.
        if (poll(&err_end, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.err.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Folds both kinds of ending into one number, as a shell does: exit status 2 stays 2, an end
    // by SIGTERM (15) becomes 143, and the 20 s kill becomes 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// A log without lines leaves these defaults, where whole_rows is true but header is false;
// whole_rows therefore proves nothing without the header check.
struct LogShape {
    bool header = false;
    int samples = 0;
    int shutdowns = 0;
    bool shutdown_last = false;
    bool whole_rows = true;  // every line complete and well formed
};

LogShape shape_of(const std::string& path) {
    LogShape shape;
    const std::string content = read_file(path);
    const std::vector<std::string> lines = lines_of(content);
    if (lines.empty()) return shape;
    shape.header = lines[0] == ohm_header;
    // A last line without its newline was cut short, even if its text happens to match a row.
    shape.whole_rows = content.back() == '\n';
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch prefix;
        const std::string& line = lines[i];
        // A sample must match as a whole. For a shutdown row the time and app prefix takes 30
        // characters, and what follows must be exactly "shutdown,,", with both readings empty.
        if (std::regex_match(line, sample_row)) {
            ++shape.samples;
        } else if (std::regex_search(line, prefix, time_and_app) && prefix.position(0) == 0 &&
                   line.substr(prefix.length(0)) == "shutdown,,") {
            ++shape.shutdowns;
            // Set anew at each shutdown row, so the last one decides: it is true only if no line
            // follows that row.
            shape.shutdown_last = i + 1 == lines.size();
        } else {
            // A header repeated further down also lands here, which is how the append test notices
            // one.
            shape.whole_rows = false;
        }
    }
    return shape;
}

class UnattendedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
        // The program inherits this directory through the fork, so relative paths mean the same
        // files in its arguments and in the checks.
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
    }
    // Leaves the scratch directory before scratch_ is destroyed.
    void TearDown() override { [[maybe_unused]] const int ignored = chdir("/"); }

    XvfbServer server_{"1280x1024x24"};
    ScratchDir scratch_;
};

TEST_F(UnattendedProgram, logging_and_screenshot_write_four_rows_then_the_picture) {
    // No signal is passed, so the program has to end by itself after the picture; otherwise the 20
    // s kill would show as status 137.
    const ProgramRun run = run_program(server_.name(), {"--logging", "run.csv", "--interval", "0.5",
                                                 "--screenshot", "out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "screenshot written to out.png\n");
    EXPECT_GE(run.seconds, 2.3);
    // The default 960 x 680 window, stored without compression.
    EXPECT_EQ(std::filesystem::file_size("out.png"), 1959293u);
    const LogShape log = shape_of("run.csv");
    EXPECT_TRUE(log.header);
    EXPECT_EQ(log.samples, 4);
    EXPECT_EQ(log.shutdowns, 1);
    EXPECT_TRUE(log.shutdown_last);
    EXPECT_TRUE(log.whole_rows) << read_file("run.csv");
}

TEST_F(UnattendedProgram, signals_end_logging_with_one_shutdown_row) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The scratch directory starts without "logs", so the program must create the directory as
        // well as the file.
        const std::string path = "logs/sig" + std::to_string(signal) + ".csv";
        const ProgramRun run =
            run_program(server_.name(), {"--logging", path, "--interval", "0.2"}, signal, 900ms);
        // Status 0 rather than 128 + signal shows that the program handled the signal and ended in
        // its own way.
        EXPECT_EQ(run.status, 0) << signal << ": " << run.err;
        EXPECT_EQ(run.err, "");
        const LogShape log = shape_of(path);
        EXPECT_TRUE(log.header);
        EXPECT_GE(log.samples, 3);
        EXPECT_EQ(log.shutdowns, 1);
        EXPECT_TRUE(log.shutdown_last);
        EXPECT_TRUE(log.whole_rows) << read_file(path);
    }
}

// Without the worker nothing catches them: each ends the program by its
// default action.
TEST_F(UnattendedProgram, without_the_worker_signals_keep_their_default_action) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const ProgramRun run = run_program(server_.name(), {}, signal, 900ms);
        // SIGTERM gives 143, SIGINT 130 and SIGHUP 129. An ignored signal would stay ignored
        // across exec, so this relies on run_program resetting them to the default.
        EXPECT_EQ(run.status, 128 + signal) << signal << ": " << run.err;
    }
}

// Standard output read by something that stops reading (`| head -3`): the
// program keeps its window and its log, drops the later console lines, and
// ends only when its window is closed, with status 0 and the shutdown row.
TEST_F(UnattendedProgram, a_closed_standard_output_ends_nothing) {
    // Forks by hand because run_program sends standard output to /dev/null, while this test needs
    // a pipe whose reader goes away.
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // If the runner ignored SIGPIPE, the program would inherit that, and the test could pass
        // without the program dealing with the signal itself.
        std::signal(SIGPIPE, SIG_DFL);
        setenv("DISPLAY", server_.name().c_str(), 1);
        execl(OHM_BINARY, OHM_BINARY, "--logging", "p.csv", "--interval", "1", nullptr);
        _exit(127);
    }
    // With this end closed, the read below returns 0 instead of blocking if the program ends
    // without printing.
    close(out_pipe[1]);
    // The power-source notice, then the reader goes away.
    char first[256];
    EXPECT_GT(read(out_pipe[0], first, sizeof first), 0);
    // This was the last read end: from here on, a write to standard output raises SIGPIPE or fails
    // with EPIPE.
    close(out_pipe[0]);

    Display* display = open_display(server_.name().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = wait_for_named_window(display, "ohmcurve - util_tilework", 10);
    EXPECT_NE(window, 0u);
    // Two quiet waits of the main loop: at least two sample lines went nowhere.
    std::this_thread::sleep_for(4500ms);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; its pid would mean it had already ended.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended with status " << status;
    send_close_request(display, window);
    XCloseDisplay(display);
    // Waits up to 500 * 10 ms = 5 s, and reaps the program as soon as it ends.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    // Signal 0 only asks whether the process exists. It still does if the loop ran out, so the
    // program is killed and reaped, and the exit check below fails.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const LogShape log = shape_of("p.csv");
    EXPECT_TRUE(log.header);
    EXPECT_GE(log.samples, 4);
    EXPECT_EQ(log.shutdowns, 1);
    EXPECT_TRUE(log.shutdown_last);
    EXPECT_TRUE(log.whole_rows) << read_file("p.csv");
}

// A second run appends to the same log under the same header.
TEST_F(UnattendedProgram, a_second_run_appends_to_the_log) {
    for (int i = 0; i < 2; ++i) {
        const ProgramRun run = run_program(server_.name(), {"--logging", "run.csv", "--quiet",
                                                     "--screenshot", "shot.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        // With --quiet, even the "screenshot written" line that the first test expects is left
        // out.
        EXPECT_EQ(run.err, "");
    }
    const LogShape log = shape_of("run.csv");
    EXPECT_TRUE(log.header);
    // One sample and one shutdown row from each run; a second header would clear whole_rows.
    EXPECT_EQ(log.samples, 2);
    EXPECT_EQ(log.shutdowns, 2);
    EXPECT_TRUE(log.whole_rows) << read_file("run.csv");
}

TEST_F(UnattendedProgram, extreme_intervals_neither_hang_nor_tear_rows) {
    for (const char* interval : {"1e-9", "1e300"}) {
        const ProgramRun run = run_program(server_.name(), {"--logging", "run.csv", "--interval", interval,
                                                     "--screenshot", "out.png", "--quiet"});
        EXPECT_EQ(run.status, 0) << interval << ": " << run.err;
        EXPECT_LT(run.seconds, 10) << interval;
        const LogShape log = shape_of("run.csv");
        EXPECT_GE(log.samples, 1) << interval;
        EXPECT_LE(log.samples, 2400) << interval << ": at most one row per millisecond";
        EXPECT_EQ(log.shutdowns, 1) << interval;
        EXPECT_TRUE(log.shutdown_last) << interval;
        EXPECT_TRUE(log.whole_rows) << interval;
        // Each interval needs a fresh log, since a second run would append and make two shutdown
        // rows.
        std::filesystem::remove("run.csv");
    }
}

TEST_F(UnattendedProgram, unusable_paths_end_with_a_clear_error) {
    scratch_.write("plain.txt", "text");
    scratch_.mkdir("a dir");
    // A header that is only the beginning of the expected one must be refused too.
    scratch_.write("other.csv", "timestamp,app,event\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--logging", "a dir"}, 2, "error: cannot open logging file a dir: Is a directory\n"},
        {{"--logging", "a dir/"}, 2, "error: cannot open logging file a dir/: Is a directory\n"},
        {{"--logging", "other.csv"},
         2,
         "error: logging file other.csv exists with different header 'timestamp,app,event', "
         "expected '" + ohm_header + "'; refusing to append/truncate\n"},
        {{"--screenshot", "plain.txt/out.png"}, 1,
         "error: cannot write screenshot plain.txt/out.png\n"},
        {{"--screenshot", "new dir/"}, 1, "error: cannot write screenshot new dir/\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_program(server_.name(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_EQ(run.err, c.err);
    }
    // A refused run must leave what it found untouched: no truncated file, no appended row,
    // nothing new in the directory.
    EXPECT_EQ(read_file("plain.txt"), "text");
    EXPECT_EQ(read_file("other.csv"), "timestamp,app,event\n");
    EXPECT_TRUE(std::filesystem::is_empty("a dir"));
}

// The pixel at (x, y) of one of our PNG files as {red, green, blue}, read
// back through zlib; empty when anything does not fit.
std::vector<int> png_pixel(const std::string& png, std::uint32_t x, std::uint32_t y) {
#ifdef OHM_HAVE_ZLIB
    // The signature (8 bytes) and the IHDR chunk (25) put the IDAT length at 33, its type at 37
    // and its data at 41. The size check keeps these fixed reads inside the string.
    if (png.size() < 45 || png.compare(37, 4, "IDAT") != 0) return {};
    auto be32 = [&png](std::size_t at) {
        std::uint32_t value = 0;
        // PNG numbers are big-endian: bytes 0, 0, 3, 192 give 3 * 256 + 192 = 960. The cast keeps
        // bytes above 127 from turning negative.
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    const std::uint32_t width = be32(16), height = be32(20);
    if (x >= width || y >= height) return {};
    // Each row is one filter byte followed by three bytes per pixel.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (1 + 3 * width));
    // Goes in as the buffer's capacity and comes back as the length written; data that would not
    // fit makes uncompress fail.
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(png.data() + 41), be32(33)) != Z_OK) {
        return {};
    }
    // Skips y whole rows, the filter byte and x pixels. The bytes are taken as they stand, so this
    // holds only for rows stored with filter type 0.
    const std::uint8_t* p = &raw[y * (1 + 3 * width) + 1 + 3 * x];
    return {p[0], p[1], p[2]};
#else
    (void)png;
    (void)x;
    (void)y;
    return {};
#endif
}

// The plain look's background, nord's (46, 52, 64), in the picture taken on
// screens of other depths: each channel as near as the screen can show it.
// A screen of colormap indices cannot be converted: status 1, one error
// line, no file.
TEST(UnattendedScreens, screenshots_on_16_30_and_8_bit_screens) {
#ifndef OHM_HAVE_ZLIB
    GTEST_SKIP() << "needs zlib to read the PNG back";
#endif
    struct Case {
        const char* screen;
        int status;
        int tolerance;  // half a step of the screen's coarsest channel, rounded up
    };
    // With 5 bits a channel has steps of 255 / 31, about 8.2, and half of that rounds up to 5;
    // with 10 bits half a step is below 1. The 8-bit case stops before any colour is compared.
    const Case cases[] = {{"1280x800x16", 0, 5}, {"1280x800x30", 0, 1}, {"1280x800x8", 1, 0}};
    for (const Case& c : cases) {
        XvfbServer server(c.screen);
        if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
        ScratchDir scratch;
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        setenv("PANEKIT_ROUNDED", "off", 1);
        const ProgramRun run = run_program(server.name(), {"--theme", "nord", "--screenshot", "out.png"});
        unsetenv("PANEKIT_ROUNDED");
        // Leaves the scratch directory before it is destroyed at the end of this pass; the checks
        // below therefore name the file through `scratch`.
        [[maybe_unused]] const int back = chdir("/");
        EXPECT_EQ(run.status, c.status) << c.screen << ": " << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err, "error: cannot convert the window's pixels: not a TrueColor visual\n");
            EXPECT_FALSE(std::filesystem::exists(scratch / "out.png")) << c.screen;
            continue;
        }
        const std::vector<int> corner = png_pixel(read_file(scratch / "out.png"), 958, 678);
        // Stops here if the picture could not be decoded, because the loop below indexes three
        // channels.
        ASSERT_EQ(corner.size(), 3u) << c.screen;
        const int nord_bg[3] = {46, 52, 64};
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(std::abs(corner[i] - nord_bg[i]), c.tolerance) << c.screen << " channel " << i;
        }
    }
}

}  // namespace

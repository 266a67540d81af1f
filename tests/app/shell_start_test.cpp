// The real program started the ways shells and scripts start programs:
// under nohup or as a background job (signals inherited as ignored), with a
// terminal stopped by Ctrl-S or a pipe nobody reads, with standard
// descriptors closed, with its picture sent to its own standard output, and
// printing its help into a pipe whose reader has gone.
//
// Sections: helpers; inherited signals; a stalled console; closed
// descriptors; the picture on standard output; help into a closed pipe.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/program_window.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string window_name = "ohmcurve - util_tilework";
const std::string png_signature = "\x89PNG\r\n\x1a\n";
const std::string png_end = std::string("IEND\xae\x42\x60\x82", 8);

// The program in a child process, as a shell starts it.
using Started = ShellRun;

int lines_in(const std::string& path) {
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

int sample_lines_in(const std::string& text) {
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) == 0 && line.find(" W (") != std::string::npos) ++count;
    }
    return count;
}

// The signals the process ignores, from /proc/PID/status.
unsigned long long ignored_signals(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

unsigned long long bit(int signal) { return 1ULL << (signal - 1); }

class ShellStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
        display_ = open_display(server_.name().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    // The program's window, once it is named; 0 when it does not appear.
    Window program_window() { return wait_for_named_window(display_, window_name, 10); }

    XvfbServer server_{"1280x1024x24"};
    ScratchDir scratch_;
    Display* display_ = nullptr;
};

}  // namespace

// ---- inherited signals ---------------------------------------------------------------

// `nohup ohmcurve ... &` ignores SIGHUP, and a non-interactive shell's
// background job starts with SIGINT ignored: both stay ignored, with and
// without the worker, and only SIGTERM ends the run.
TEST_F(ShellStart, signals_inherited_as_ignored_stay_ignored) {
    const std::string log = scratch_ / "run.csv";
    const std::string png = scratch_ / "shot.png";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status_after_term;  // -1: the run ends by itself (the screenshot)
    };
    const std::vector<Case> cases = {
        {"plain", {}, 128 + SIGTERM},
        {"logging", {"--logging", log, "--interval", "0.2"}, 0},
        {"screenshot", {"--screenshot", png}, -1},
    };
    for (const Case& c : cases) {
        Started program(server_.name(), c.args, scratch_ / "err.txt", [] {
            std::signal(SIGHUP, SIG_IGN);
            std::signal(SIGINT, SIG_IGN);
        });
        ASSERT_NE(program_window(), 0u) << c.name;
        const unsigned long long ignored = ignored_signals(program.pid());
        EXPECT_EQ(ignored & (bit(SIGHUP) | bit(SIGINT)), bit(SIGHUP) | bit(SIGINT)) << c.name;
        kill(program.pid(), SIGHUP);
        kill(program.pid(), SIGINT);
        if (c.status_after_term < 0) {
            ASSERT_TRUE(program.wait(15)) << c.name;
            EXPECT_EQ(program.status(), 0) << c.name;
            EXPECT_EQ(read_file(png).substr(0, 8), png_signature) << c.name << ": " << read_file(scratch_ / "err.txt");
            continue;
        }
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(program.running()) << c.name << " ended with " << program.status();
        kill(program.pid(), SIGTERM);
        ASSERT_TRUE(program.wait(10)) << c.name;
        EXPECT_EQ(program.status(), c.status_after_term) << c.name;
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
    const std::string rows = read_file(log);
    EXPECT_NE(rows.find(",ohmcurve,shutdown,"), std::string::npos) << rows;
}

// ---- a stalled console -----------------------------------------------------------------

// Ctrl-S on the program's terminal: the console waits, while the window,
// the log and the sampling go on. Ctrl-Q lets the waiting lines out at once,
// and a close request while the terminal is stopped ends the program. With
// and without the log's worker: the main loop's own wait lets them out.
TEST_F(ShellStart, ctrl_s_on_the_terminal_stalls_only_the_console) {
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "with --logging" : "interactive");
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(terminal, &mode), 0);
        mode.c_iflag |= IXON;
        ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
        const std::string log = scratch_ / "run.csv";
        std::vector<std::string> args;
        if (logging) args = {"--logging", log, "--interval", "0.2"};
        // Standard error stays a file: a sanitizer's report at exit would
        // otherwise wait for Ctrl-Q.
        Started program(server_.name(), args, scratch_ / "err.txt", [terminal] { dup2(terminal, 1); });
        const Window window = program_window();
        ASSERT_NE(window, 0u);
        // Samples come every two seconds from the first one on; stopping just
        // after one leaves the next wake-up that could write them 2 s away.
        std::string seen;
        ASSERT_TRUE(wait_until([&] { return sample_lines_in(seen += read_available(master)) >= 1; }, 6)) << seen;

        ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S
        const int rows_before = lines_in(log);
        std::this_thread::sleep_for(4500ms);  // two quiet waits: two sample lines
        EXPECT_EQ(read_available(master), "");
        if (logging) {
            EXPECT_GE(lines_in(log) - rows_before, 10);
        }
        EXPECT_EQ(fcntl(terminal, F_GETFL) & O_NONBLOCK, 0) << "the shell's terminal turned non-blocking";

        // Ctrl-Q half a second after the second waiting line, 1.5 s before the
        // next sample: only the wait for writability can let them out so soon.
        ASSERT_EQ(write(master, "\x11", 1), 1);  // Ctrl-Q
        std::string resumed;
        EXPECT_TRUE(wait_until([&] { return sample_lines_in(resumed += read_available(master)) >= 2; }, 1))
            << resumed;

        ASSERT_EQ(write(master, "\x13", 1), 1);
        std::this_thread::sleep_for(2500ms);  // one more sample line waits
        send_close_request(display_, window);
        EXPECT_TRUE(program.wait(3)) << "the close request was not heard while the terminal was stopped";
        EXPECT_EQ(program.status(), 0);
        close(terminal);
        close(master);
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
}

// A pseudo-terminal with flow control on, as a user's terminal has it: Ctrl-S
// written to `master` stops output to `terminal`, Ctrl-Q lets it go on.
struct Terminal {
    int master = -1;
    int terminal = -1;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (terminal < 0 || tcgetattr(terminal, &mode) != 0) return;
        mode.c_iflag |= IXON;
        if (tcsetattr(terminal, TCSANOW, &mode) != 0) {
            close(terminal);
            terminal = -1;
        }
    }
    ~Terminal() {
        if (terminal >= 0) close(terminal);
        if (master >= 0) close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool usable() const { return terminal >= 0; }
    bool stop() const { return write(master, "\x13", 1) == 1; }
    bool resume() const { return write(master, "\x11", 1) == 1; }
};

// Standard error on a terminal stopped by Ctrl-S: the worker's own lines
// (the screenshot's, a row given up for a locked log, the missing shutdown
// row) wait without holding it up, so the run still ends by itself after
// its picture, and a SIGTERM still ends it within a second or two. A line
// the terminal takes at once is never lost to the worker's quick exit, and
// lines that waited come out once the terminal goes on.
TEST_F(ShellStart, a_stopped_terminal_on_standard_error_never_holds_up_the_worker) {
    const std::string png = scratch_ / "shot.png";
    const std::string log = scratch_ / "run.csv";
    const std::string written = "screenshot written to " + png + "\r\n";
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "flowing");
        unlink(png.c_str());
        Terminal tty;
        if (!tty.usable()) GTEST_SKIP() << "no pseudo-terminal";
        if (stopped) {
            ASSERT_TRUE(tty.stop());
        }
        const int terminal = tty.terminal;
        Started program(server_.name(), {"--screenshot", png, "--logging", log, "--interval", "0.2"},
                        scratch_ / "err.txt", [terminal] { dup2(terminal, 2); });
        const Window window = program_window();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(wait_until([&] {
            const std::string picture = read_file(png);
            return picture.size() > 12 && picture.substr(picture.size() - 8) == png_end;
        }, 15));
        EXPECT_TRUE(program.wait(3)) << "still running after its picture was written";
        if (program.running()) {
            // The window may be going as this is sent: ignore what the server says.
            XSync(display_, False);
            const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            send_close_request(display_, window);
            XSync(display_, False);
            XSetErrorHandler(previous);
            EXPECT_TRUE(program.wait(3)) << "a close was not heard after the picture";
        }
        EXPECT_EQ(program.status(), 0);
        const std::string rows = read_file(log);
        EXPECT_NE(rows.find(",ohmcurve,shutdown,"), std::string::npos) << rows;
        std::string lines = read_available(tty.master);
        EXPECT_EQ(lines, stopped ? "" : written);
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }

    // A log locked by another process: the row given up, and at the end
    // the missing shutdown row, are the worker's lines.
    Terminal tty;
    ASSERT_TRUE(tty.usable());
    const int terminal = tty.terminal;
    Started program(server_.name(), {"--logging", log, "--interval", "0.2"}, scratch_ / "err.txt",
                    [terminal] { dup2(terminal, 2); });
    ASSERT_NE(program_window(), 0u);
    ASSERT_TRUE(wait_until([&] { return lines_in(log) >= 3; }, 10));
    ASSERT_TRUE(tty.stop());
    const int locked = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    std::this_thread::sleep_for(4s);  // a row gives up after 3 s
    EXPECT_EQ(read_available(tty.master), "");
    ASSERT_TRUE(tty.resume());
    const std::string given_up = "error: a row for logging file " + log +
                                 " was given up: it stayed locked by another process for 3 s\r\n";
    std::string lines;
    EXPECT_TRUE(wait_until([&] { return (lines += read_available(tty.master)) == given_up; }, 3)) << lines;
    ASSERT_TRUE(tty.stop());
    kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait(3)) << "a SIGTERM was not heard while the terminal was stopped";
    EXPECT_EQ(program.status(), 0);
    close(locked);
}

// Standard output into a pipe nobody reads (`| less` left alone), already
// full when the program starts: the window answers, the log goes on, and
// what waited comes out once the pipe is read.
TEST_F(ShellStart, a_full_stdout_pipe_stalls_only_the_console) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    auto fill = [&] {
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string junk(4096, 'j');
        while (write(ends[1], junk.data(), junk.size()) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
    };
    fill();
    const std::string log = scratch_ / "run.csv";
    const int writer = ends[1];
    Started program(server_.name(), {"--logging", log, "--interval", "0.2"}, scratch_ / "err.txt",
                    [writer] { dup2(writer, 1); });
    const Window window = program_window();
    ASSERT_NE(window, 0u);
    const int rows_before = lines_in(log);
    std::this_thread::sleep_for(2500ms);
    EXPECT_GE(lines_in(log) - rows_before, 8);
    EXPECT_EQ(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the shared pipe turned non-blocking";

    std::string out;
    EXPECT_TRUE(wait_until([&] {
        out += read_available(ends[0]);
        return out.find("ohmcurve: ") != std::string::npos && sample_lines_in(out) >= 1;
    }, 2)) << out.substr(out.find_first_not_of('j') == std::string::npos ? out.size() : out.find_first_not_of('j'));

    fill();
    std::this_thread::sleep_for(2500ms);  // one more sample line waits
    send_close_request(display_, window);
    EXPECT_TRUE(program.wait(3)) << "the close request was not heard while the pipe was full";
    EXPECT_EQ(program.status(), 0);
    close(ends[0]);
    close(ends[1]);
}

// ---- closed descriptors ------------------------------------------------------------------

// `ohmcurve --screenshot out.png >&-` and its kin: each closed descriptor is
// /dev/null while the program runs, and the picture is written as usual.
TEST_F(ShellStart, closed_standard_descriptors_become_dev_null) {
    const std::vector<std::vector<int>> cases = {{1}, {2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        const std::string png = scratch_ / "shot.png";
        unlink(png.c_str());
        Started program(server_.name(), {"--screenshot", png}, scratch_ / "err.txt", [closed] {
            for (const int fd : closed) close(fd);
        });
        ASSERT_NE(program_window(), 0u);
        for (const int fd : closed) {
            char target[256] = {};
            const std::string link = "/proc/" + std::to_string(program.pid()) + "/fd/" + std::to_string(fd);
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null")
                << "descriptor " << fd << " of " << closed.size() << " closed";
        }
        ASSERT_TRUE(program.wait(15)) << "still running with " << closed.size() << " closed";
        EXPECT_EQ(program.status(), 0);
        const std::string picture = read_file(png);
        EXPECT_EQ(picture.substr(0, 8), png_signature);
        ASSERT_GE(picture.size(), 12u);
        EXPECT_EQ(picture.substr(picture.size() - 8), png_end);
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
}

// ---- the picture on standard output ----------------------------------------------------------

// `ohmcurve --screenshot /dev/stdout | cat > p.png`: the pipe carries the
// PNG alone; the console lines go to standard error for that run.
TEST_F(ShellStart, a_screenshot_on_standard_output_keeps_the_console_out_of_it) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1];
    const std::string err = scratch_ / "err.txt";
    Started program(server_.name(), {"--screenshot", "/dev/stdout"}, err, [writer] { dup2(writer, 1); });
    close(ends[1]);
    std::string picture;
    char buffer[65536];
    pollfd ready{ends[0], POLLIN, 0};
    for (int waited = 0; waited < 2000 && poll(&ready, 1, 10) >= 0; ++waited) {
        if (!(ready.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        picture.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    ASSERT_TRUE(program.wait(10));
    EXPECT_EQ(program.status(), 0) << read_file(err);
    EXPECT_EQ(picture.substr(0, 8), png_signature) << picture.substr(0, 80);
    ASSERT_GE(picture.size(), 12u);
    EXPECT_EQ(picture.substr(picture.size() - 8), png_end);
    const std::string lines = read_file(err);
    EXPECT_EQ(lines.rfind("ohmcurve: ", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nscreenshot written to /dev/stdout\n"), std::string::npos) << lines;
}

// ---- help into a closed pipe ---------------------------------------------------------------

// `ohmcurve --help | true`: with the reader gone the program dies by
// SIGPIPE, as standard tools do, instead of reporting a write error.
TEST(HelpIntoClosedPipe, dies_by_sigpipe_as_standard_tools_do) {
    ScratchDir scratch;
    for (const char* option : {"--help", "--version"}) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        const int writer = ends[1];
        Started program(":0", {option}, scratch / "err.txt", [writer] { dup2(writer, 1); });
        close(ends[1]);
        ASSERT_TRUE(program.wait(10)) << option;
        EXPECT_EQ(program.status(), 128 + SIGPIPE) << option << ": " << read_file(scratch / "err.txt");
    }
}

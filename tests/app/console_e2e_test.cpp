// The real program's console and picture where its output stalls, is
// shared, fails or is closed: a pipe nobody reads at exit, a pipe another
// writer shares, a FIFO whose reader comes back, a full disk, a terminal
// that cannot be reopened, a picture into a stalled FIFO or pipe, a closed
// standard stream as the picture's target, a picture on the console's own
// streams, and a picture rewritten in place on a full disk.
//
// Sections: helpers; exit with lines waiting; a shared pipe; a FIFO reader
// that comes back; a full disk; a terminal that cannot be reopened; the
// picture into a stalled file; a closed stream as target; the picture on a
// console stream; the old picture on a full disk.
#include "tests/support/child_process.h"  // gtest before Xlib
#include "tests/support/program_window.h"
#include "tests/support/shell_run.h"

#include <X11/keysym.h>
#ifdef OHM_HAVE_XTST
#include <X11/extensions/XTest.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
const std::string dropped_tail = " console lines dropped while the output was blocked";

// The program as a shell starts it; its standard error file is open to
// the other user some runs are.
struct ProgramRun : ShellRun {
    ProgramRun(const std::string& display, std::vector<std::string> args,
               const std::string& err_path, const std::function<void()>& prepare = [] {})
        : ShellRun(display, std::move(args), err_path, prepare, 0666) {}
};

// Everything `fd` gives until its writers are gone or `seconds` pass.
std::string read_to_end(int fd, double seconds) {
    std::string got;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The sum of N over the "PROGRAM: N console lines dropped ..." lines.
std::size_t dropped_in(const std::string& text) {
    std::size_t total = 0;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("ohmcurve: ", 0) != 0 || line.find(dropped_tail) == std::string::npos) continue;
        total += std::stoul(line.substr(10));
    }
    return total;
}

bool is_notice(const std::string& line) {
    return line.rfind("ohmcurve: ", 0) == 0 && line.find(dropped_tail) != std::string::npos;
}

// A line the program prints whole: its messages and its sample lines.
bool is_program_line(const std::string& line) {
    if (line.rfind("ohmcurve: ", 0) == 0) return line.find("ohmcurve: ", 1) == std::string::npos;
    return line.rfind("  ", 0) == 0 && line.find(" W (") != std::string::npos && line.back() == ')';
}

int mock_lines_in(const std::string& text) {
    int count = 0;
    for (const std::string& line : lines_of(text)) count += line.find("(estimated, mock)") != std::string::npos;
    return count;
}

// The program's window as the test sees it, driven through XTEST.
class Driver {
public:
    explicit Driver(const std::string& display_name) : display_(open_display(display_name.c_str())) {}
    ~Driver() {
        if (display_) XCloseDisplay(display_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool find_window(double seconds = 10) {
        window_ = display_ ? wait_for_named_window(display_, window_name, seconds) : 0;
        if (window_ != 0) std::this_thread::sleep_for(300ms);  // mapped and drawn
        return window_ != 0;
    }
    // One click on "Show example data", which focuses it, then `presses`
    // presses of Return on it: 8 lines each.
    void example_burst(int presses) {
        click_show_example();
        press_return(presses);
    }
    void click_show_example() {
#ifdef OHM_HAVE_XTST
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 470, 537, &x, &y, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
#endif
    }
    void press_return(int presses) {
#ifdef OHM_HAVE_XTST
        const KeyCode code = XKeysymToKeycode(display_, XK_Return);
        for (int i = 0; i < presses; ++i) {
            XTestFakeKeyEvent(display_, code, True, 0);
            XTestFakeKeyEvent(display_, code, False, 0);
            if (i % 50 == 49) XSync(display_, False);
        }
        XSync(display_, False);
#else
        (void)presses;
#endif
    }
    void close_window() {
        // The window may be going as this is sent: ignore what the server says.
        XSync(display_, False);
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        send_close_request(display_, window_);
        XSync(display_, False);
        XSetErrorHandler(previous);
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef OHM_HAVE_XTST
        GTEST_SKIP() << "needs XTEST to drive the window";
#endif
        if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
    }

    std::string err_path() const { return scratch_ / "err.txt"; }

    XvfbServer server_{"1280x1024x24"};
    ScratchDir scratch_;
};

}  // namespace

// ---- exit with lines waiting -----------------------------------------------------

// `ohmcurve | (sleep 8; cat)`, a burst of 600 and the window closed: what
// the pipe still takes at exit goes, in whole lines, and the lines lost are
// counted on standard error, so the pipe's lines and the count add up to
// every line printed.
TEST_F(ConsoleRun, lines_still_waiting_at_exit_are_counted_and_none_is_cut) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1];
    ProgramRun program(server_.name(), {}, err_path(), [writer] { dup2(writer, 1); });
    close(ends[1]);
    Driver driver(server_.name());
    ASSERT_TRUE(driver.find_window());
    driver.example_burst(600);
    std::this_thread::sleep_for(1s);
    driver.close_window();
    // Slow builds take a while for the 600 presses queued before the close.
    ASSERT_TRUE(program.wait(60)) << "still running after the close";
    EXPECT_EQ(program.status(), 0);
    const std::string out = read_to_end(ends[0], 5);
    close(ends[0]);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << "the pipe ends inside a line";
    std::size_t received = 0;
    for (const std::string& line : lines_of(out)) {
        ASSERT_TRUE(is_program_line(line)) << line;
        if (!is_notice(line)) ++received;
    }
    const std::string err = read_file(err_path());
    const std::size_t lost = dropped_in(out) + dropped_in(err);
    EXPECT_GT(dropped_in(err), 0u) << err;
    // 601 times 8 example lines, and the few lines of the start.
    EXPECT_GE(received + lost, 4808u) << "received " << received << ", reported lost " << lost;
    EXPECT_LE(received + lost, 4808u + 8) << "received " << received << ", reported lost " << lost;
}

// A screenshot run with standard output on a terminal stopped by Ctrl-S:
// the worker ends the process after its picture, and the lines the
// terminal never took are counted on standard error, after its own line.
TEST_F(ConsoleRun, a_screenshot_run_counts_the_lines_a_stopped_terminal_never_took) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    mode.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S
    const std::string png = scratch_ / "shot.png";
    ProgramRun program(server_.name(), {"--screenshot", png}, err_path(), [terminal] { dup2(terminal, 1); });
    Driver driver(server_.name());
    ASSERT_TRUE(driver.find_window());
    driver.example_burst(100);
    ASSERT_TRUE(program.wait(60));
    EXPECT_EQ(program.status(), 0);
    const std::string err = read_file(err_path());
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_EQ(lines[0], "screenshot written to " + png);
    EXPECT_GT(dropped_in(err), 0u) << err;
    close(terminal);
    close(master);
}

// ---- a shared pipe ---------------------------------------------------------------

// Standard output shares a pipe with another process's short lines, and the
// reader takes 4 KiB now and then: every line arrives whole.
TEST_F(ConsoleRun, lines_on_a_pipe_shared_with_another_writer_stay_whole) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1];
    ProgramRun program(server_.name(), {}, err_path(), [writer] { dup2(writer, 1); });
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; !done.load(); ++i) {
            char line[32];
            const int n = std::snprintf(line, sizeof line, "OTHER-LINE %06d\n", i);
            if (write(writer, line, static_cast<std::size_t>(n)) != n) break;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::string got;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        unsigned step = 0;
        char buffer[4096];
        while (reading.load()) {
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + (step++ * 37) % 80));
        }
    });
    Driver driver(server_.name());
    const bool found = driver.find_window();
    if (found) {
        driver.example_burst(600);
        std::this_thread::sleep_for(3s);
        driver.close_window();
    }
    const bool ended = program.wait(60);
    done = true;
    other.join();
    close(ends[1]);
    reader.join();
    close(ends[0]);
    ASSERT_TRUE(found);
    ASSERT_TRUE(ended);
    int broken = 0, mine = 0;
    std::string first_broken;
    for (const std::string& line : lines_of(got)) {
        const bool other_line = line.size() == 17 && line.rfind("OTHER-LINE ", 0) == 0 &&
                                line.find_first_not_of("0123456789", 11) == std::string::npos;
        if (!other_line && !is_program_line(line)) {
            if (broken++ == 0) first_broken = line;
        }
        mine += !other_line;
    }
    EXPECT_EQ(broken, 0) << "first: " << first_broken;
    EXPECT_GT(mine, 1000);
}

// ---- a FIFO reader that comes back ------------------------------------------------------

// Standard output is a FIFO. The first reader goes away, and the lines
// written meanwhile are lost; a second reader gets their count first, then
// every line written after it came.
TEST_F(ConsoleRun, a_fifo_reader_that_comes_back_gets_the_count_and_the_later_lines) {
    const std::string fifo = scratch_ / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int first = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ProgramRun program(server_.name(), {}, err_path(), [fifo] {
        const int out = open(fifo.c_str(), O_WRONLY);
        dup2(out, 1);
    });
    Driver driver(server_.name());
    ASSERT_TRUE(driver.find_window());
    // Example data stops the live samples, so nothing else is printed.
    driver.click_show_example();
    std::string seen;
    ASSERT_TRUE(wait_until([&] { return mock_lines_in(seen += read_available(first)) == 8; }, 20)) << seen;
    close(first);
    driver.press_return(10);
    std::this_thread::sleep_for(1s);
    const int second = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(second, 0);
    driver.press_return(2);
    std::string later;
    EXPECT_TRUE(wait_until([&] { return mock_lines_in(later += read_available(second)) == 16; }, 20)) << later;
    const std::vector<std::string> lines = lines_of(later);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ohmcurve: 80" + dropped_tail);
    EXPECT_EQ(lines.size(), 17u) << later;
    driver.close_window();
    EXPECT_TRUE(program.wait(10));
    EXPECT_EQ(program.status(), 0) << read_file(err_path());
    close(second);
}

// ---- a full disk ---------------------------------------------------------------------------

// Standard output is a file on a small tmpfs that fills up: no line is
// left torn, and once there is room again the count of the lost lines comes
// first, then the later lines.
TEST_F(ConsoleRun, a_full_disk_tears_no_line_and_the_output_resumes) {
    std::string why;
    if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private mounts here: " << why;
    const std::string mount_point = scratch_.mkdir("mnt");
    const std::string display = server_.name();
    const std::string err = err_path();
    const std::string result = run_in_mount_namespace([&]() -> std::string {
        if (std::string e = mount_tmpfs(mount_point, 64 * 1024); !e.empty()) return e;
        const std::string out_path = mount_point + "/out.txt";
        ProgramRun program(display, {}, err, [out_path] {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
        });
        Driver driver(display);
        if (!driver.find_window()) return "no window";
        driver.click_show_example();
        if (!wait_until([&] { return mock_lines_in(read_file(out_path)) == 8; }, 5)) return "no example lines";
        const std::size_t before = lines_of(read_file(out_path)).size();
        const int filler = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        while (write(filler, block.data(), 1) > 0) {
        }
        close(filler);
        driver.press_return(20);
        std::this_thread::sleep_for(3s);  // the presses handled while the disk is full
        const std::string while_full = read_file(out_path);
        unlink((mount_point + "/filler").c_str());
        driver.press_return(20);
        // Every example line printed is in the file or counted.
        auto accounted = [&](const std::string& text) {
            std::size_t lines = 0, lost = 0;
            for (const std::string& line : lines_of(text)) {
                if (is_notice(line)) {
                    lost += dropped_in(line + "\n");
                } else {
                    ++lines;
                }
            }
            return lines + lost == before + 40 * 8;
        };
        wait_until([&] { return accounted(read_file(out_path)); }, 30);
        driver.close_window();
        if (!program.wait(30)) return "still running after the close";
        std::ostringstream report;
        const std::string out = read_file(out_path);
        report << "status " << program.status() << "|";
        report << (while_full.empty() || while_full.back() == '\n' ? "whole" : "torn") << "|";
        report << (out.empty() || out.back() == '\n' ? "whole" : "torn") << "|";
        std::size_t notices = 0;
        bool broken = false;
        for (const std::string& line : lines_of(out)) {
            broken = broken || !is_program_line(line);
            notices += is_notice(line);
        }
        report << (broken ? "broken lines" : "lines fine") << "|notices " << notices << "|";
        report << (accounted(out) ? "all accounted" : "unaccounted") << "|";
        const std::vector<std::string> all = lines_of(out);
        report << (all.size() >= 161 && std::all_of(all.end() - 160, all.end(), [](const std::string& l) {
                       return l.find("(estimated, mock)") != std::string::npos;
                   })
                       ? "second burst whole"
                       : "second burst missing");
        return report.str();
    });
    EXPECT_EQ(result, "status 0|whole|whole|lines fine|notices 1|all accounted|second burst whole")
        << read_file(err);
}

// ---- a terminal that cannot be reopened ------------------------------------------------------

// `su user -c ohmcurve` on a root-owned terminal of mode 0600: the program
// cannot open it again, and the terminal's other end stops reading. The
// window's close is still served at once, and the lines that never got out
// are counted on standard error.
TEST_F(ConsoleRun, a_terminal_that_stops_reading_never_blocks_the_window) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const std::string name = ptsname(master);
    ASSERT_EQ(chown(name.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0777), 0);
    ProgramRun program(server_.name(), {}, err_path(), [terminal] {
        dup2(terminal, 1);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    });
    Driver driver(server_.name());
    ASSERT_TRUE(driver.find_window());
    driver.example_burst(1000);
    std::this_thread::sleep_for(1s);
    driver.close_window();
    // Generous for slow builds, which take a while for the 1000 presses
    // queued before the close; a blocked main thread never gets there.
    EXPECT_TRUE(program.wait(60)) << "the close was not served while the terminal took nothing";
    EXPECT_EQ(program.status(), 0);
    EXPECT_GT(dropped_in(read_file(err_path())), 0u) << read_file(err_path());
    close(terminal);
    close(master);
}

// ---- the picture into a stalled file ----------------------------------------------------------

// The picture goes into a FIFO or a pipe whose reader never reads: a
// SIGTERM or the window's close ends the program soon, saying that no
// picture was written, with the stop's status; a reader that goes away
// fails the picture with status 1.
TEST_F(ConsoleRun, a_picture_into_a_reader_that_stalls_ends_on_a_stop_or_a_close) {
    enum class End { term, close, reader_gone };
    struct Case {
        const char* name;
        bool fifo;  // else --screenshot /dev/stdout into a pipe
        End end;
        int status;
        std::string err;
    };
    const std::string fifo = scratch_ / "shot.fifo";
    const std::string stopped = "ohmcurve: stopped while the screenshot's file took no data; no screenshot written\n";
    const std::vector<Case> cases = {
        {"fifo_term", true, End::term, 0, stopped},
        {"fifo_close", true, End::close, 0, stopped},
        {"pipe_term", false, End::term, 0, stopped},
        {"fifo_reader_gone", true, End::reader_gone, 1, "error: cannot write screenshot " + fifo + "\n"},
    };
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reader = -1;
        int pipe_writer = -1;
        if (c.fifo) {
            reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            pipe_writer = ends[1];
        }
        ASSERT_GE(reader, 0);
        ProgramRun program(server_.name(), {"--screenshot", c.fifo ? fifo : "/dev/stdout"}, err_path(),
                    [pipe_writer] {
                        if (pipe_writer >= 0) dup2(pipe_writer, 1);
                    });
        if (pipe_writer >= 0) close(pipe_writer);
        Driver driver(server_.name());
        ASSERT_TRUE(driver.find_window());
        // The picture is under way once the reader's buffer holds 60 KiB.
        int held = 0;
        ASSERT_TRUE(wait_until([&] { return ioctl(reader, FIONREAD, &held) == 0 && held >= 60000; }, 15));
        std::this_thread::sleep_for(300ms);
        switch (c.end) {
            case End::term: kill(program.pid(), SIGTERM); break;
            case End::close: driver.close_window(); break;
            case End::reader_gone: close(reader); reader = -1; break;
        }
        EXPECT_TRUE(program.wait(10)) << "still running";
        EXPECT_EQ(program.status(), c.status);
        const std::string err = read_file(err_path());
        EXPECT_TRUE(err.size() >= c.err.size() && err.compare(err.size() - c.err.size(), c.err.size(), c.err) == 0)
            << err;
        if (reader >= 0) close(reader);
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
}

// ---- a closed stream as target -------------------------------------------------------------

// `ohmcurve --screenshot /dev/stdout >&-` and its kin: the stream stands in
// as /dev/null, so the picture cannot be written there; that is a failure.
TEST_F(ConsoleRun, a_closed_standard_stream_as_target_is_a_failed_picture) {
    struct Case {
        const char* target;
        std::vector<int> closed;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", {1}}, {"/dev/stderr", {2}}, {"/dev/stdin", {0}}, {"/dev/fd/1", {1}},
        {"/dev/stdout", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " with " + std::to_string(c.closed.size()) + " closed");
        ProgramRun program(server_.name(), {"--screenshot", c.target}, err_path(), [closed = c.closed] {
            for (const int fd : closed) close(fd);
        });
        ASSERT_TRUE(program.wait(30));
        EXPECT_EQ(program.status(), 1);
        const bool err_open = std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end();
        const std::string err = read_file(err_path());
        const std::string expected = "error: cannot write screenshot " + std::string(c.target) + "\n";
        if (err_open) {
            EXPECT_TRUE(err.size() >= expected.size() &&
                        err.compare(err.size() - expected.size(), expected.size(), expected) == 0)
                << err;
        } else {
            EXPECT_EQ(err, "");
        }
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
}

// ---- the picture on a console stream ---------------------------------------------------------

// The picture goes to standard error, a pipe, while standard output is a
// file: the success line goes to the file. With both streams on the one
// pipe that takes the picture (`--screenshot /dev/stdout 2>&1 | cat`), the
// pipe gets the picture alone.
TEST_F(ConsoleRun, no_console_line_goes_into_the_picture_s_stream) {
    struct Case {
        const char* name;
        const char* target;
        bool both_on_pipe;  // else standard error alone, standard output a file
    };
    for (const Case& c : {Case{"stderr_pipe", "/dev/stderr", false}, Case{"both_on_one_pipe", "/dev/stdout", true}}) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int writer = ends[1];
        const std::string out_path = scratch_ / "out.txt";
        ProgramRun program(server_.name(), {"--screenshot", c.target}, err_path(), [writer, out_path, c] {
            dup2(writer, 2);
            if (c.both_on_pipe) {
                dup2(writer, 1);
            } else {
                const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(out, 1);
            }
        });
        close(ends[1]);
        const std::string picture = read_to_end(ends[0], 30);
        close(ends[0]);
        ASSERT_TRUE(program.wait(10));
        EXPECT_EQ(program.status(), 0);
        EXPECT_EQ(picture.substr(0, 8), png_signature) << picture.substr(0, 80);
        ASSERT_GE(picture.size(), 12u);
        EXPECT_EQ(picture.substr(picture.size() - 8), png_end) << picture.substr(picture.size() - 80);
        if (!c.both_on_pipe) {
            const std::string out = read_file(out_path);
            EXPECT_NE(out.find("screenshot written to /dev/stderr\n"), std::string::npos) << out;
        }
        std::this_thread::sleep_for(100ms);  // the window's destruction reaches the server
    }
}

// ---- the old picture on a full disk ---------------------------------------------------------------

// An ordinary user's writable 1 MB picture in a directory it may not add
// files to (mode 0555), on a full tmpfs: the new picture does not fit, so
// it fails, and the old picture stays whole.
TEST_F(ConsoleRun, a_picture_rewritten_in_place_on_a_full_disk_keeps_the_old_one) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::string why;
    if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private mounts here: " << why;
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    const std::string mount_point = scratch_.mkdir("mnt");
    const std::string display = server_.name();
    const std::string old(1 << 20, 'p');
    const std::string result = run_in_mount_namespace([&]() -> std::string {
        if (std::string e = mount_tmpfs(mount_point, 4 << 20); !e.empty()) return e;
        const std::string directory = mount_point + "/pictures";
        const std::string path = directory + "/shot.png";
        if (mkdir(directory.c_str(), 0755) != 0) return "mkdir failed";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size())) return "cannot write";
        close(fd);
        if (chown(path.c_str(), 65534, 65534) != 0 || chmod(directory.c_str(), 0555) != 0) return "cannot chown";
        const int filler = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        ChildProcess child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            OHM_BINARY, "--screenshot", path},
                           {"DISPLAY=" + display});
        if (!child.wait(30)) return "still running";
        return child.describe_end() + "|" + child.err() + "|" +
               (read_file(path) == old ? "old kept" : "old lost, " + std::to_string(read_file(path).size()) + " bytes");
    });
    EXPECT_EQ(result, "exit status 1|error: cannot write screenshot " + mount_point + "/pictures/shot.png\n|old kept");
}

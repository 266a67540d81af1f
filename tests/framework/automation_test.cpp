// gtest comes before anything that pulls in Xlib, whose None and Bool macros
// break gtest's own headers.
#include <gtest/gtest.h>

#include "framework/automation.h"
#include "framework/console.h"
#include "framework/event_log.h"
#include "framework/png_writer.h"
#include "tests/support/program_window.h"
#include "tests/support/test_env.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef OHM_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr double infinity = std::numeric_limits<double>::infinity();

const std::vector<std::string> ohm_fields = {"max_temp_millic", "battery_percent"};
const std::string ohm_header = "timestamp,app,event,max_temp_millic,battery_percent";
const std::regex sample_row(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,ohmcurve,sample,41000,87");
const std::regex shutdown_row(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,ohmcurve,shutdown,,");

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the schedule -------------------------------------------------------------

struct WaitCase {
    const char* name;
    double elapsed;
    bool screenshot;
    bool logging;
    double next_sample_at;
    double expected;
};

TEST(AutomationSchedule, wait_runs_to_the_earlier_of_row_and_screenshot) {
    const WaitCase cases[] = {
        {"row_before_screenshot", 0.0, true, true, 0.5, 0.5},
        {"row_due_with_screenshot_first", 1.5, true, true, 2.0, 0.5},
        {"row_after_screenshot", 1.7, true, true, 5.0, 0.3},
        {"screenshot_only", 0.25, true, false, 0.0, 1.75},
        {"logging_only", 3.0, false, true, 5.0, 2.0},
        {"row_overdue", 6.0, false, true, 5.0, -1.0},
        {"nothing_but_a_stop", 1.0, false, false, 0.0, infinity},
    };
    for (const WaitCase& c : cases) {
        EXPECT_DOUBLE_EQ(automation_wait(c.elapsed, c.screenshot, c.logging, c.next_sample_at, 2.0),
                         c.expected)
            << c.name;
    }
}

TEST(AutomationSchedule, rows_keep_their_spacing_and_a_late_worker_skips_ahead) {
    struct Case {
        const char* name;
        double due, elapsed, interval, expected;
    };
    const Case cases[] = {
        {"on_time", 0.5, 0.5, 0.5, 1.0},
        {"a_little_late", 0.5, 0.7, 0.5, 1.0},
        {"exactly_one_interval_late", 5.0, 10.0, 5.0, 15.0},
        {"after_a_suspend", 5.0, 3600.25, 5.0, 3605.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(next_sample_after(c.due, c.elapsed, c.interval), c.expected) << c.name;
    }
    // Intervals below the clock's precision still move the next row past
    // the current time instead of making every check due.
    for (const double elapsed : {0.001, 1.0, 1e7, 1e12}) {
        for (const double interval : {1e-9, 1e-300, 5e-324}) {
            const double next = next_sample_after(elapsed, elapsed, interval);
            EXPECT_GT(next, elapsed) << elapsed << " + " << interval;
            EXPECT_GT(automation_wait(elapsed, false, true, next, 2.0), 0.0);
        }
    }
    EXPECT_EQ(next_sample_after(0.0, 0.0, 1e300), 1e300);
}

// ---- child processes ----------------------------------------------------------

// A forked child with its standard error captured.
struct Child {
    pid_t pid = -1;
    int err_fd = -1;
    Clock::time_point started;
};

struct ChildEnd {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

Child start_child(const std::function<void()>& body) {
    Child child;
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return child;
    std::fflush(nullptr);
    child.started = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], 2);
        body();
        _exit(99);
    }
    close(err_pipe[1]);
    child.err_fd = err_pipe[0];
    return child;
}

ChildEnd finish_child(const Child& child) {
    ChildEnd end;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.err_fd, buffer, sizeof buffer)) > 0) end.err.append(buffer, n);
    close(child.err_fd);
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    end.wall_seconds = seconds_since(child.started);
    end.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return end;
}

AutomationConfig ohm_config() {
    return AutomationConfig{"ohmcurve", ohm_fields,
                            [] { return std::vector<std::string>{"41000", "87"}; }};
}

// The child's main thread idles like a user interface that never ends the
// process itself; the worker does.
[[noreturn]] void idle_forever() {
    for (;;) pause();
}

Child start_logging_child(const std::string& path, double interval) {
    return start_child([&] {
        CommonOptions options;
        options.logging_path = path;
        options.interval = interval;
        start_automation(nullptr, 0, options, ohm_config());
        idle_forever();
    });
}

int count_samples(const std::string& path) {
    int samples = 0;
    for (const std::string& line : lines_of(read_file(path))) {
        samples += std::regex_match(line, sample_row) ? 1 : 0;
    }
    return samples;
}

bool wait_for_samples(const std::string& path, int wanted) {
    const auto start = Clock::now();
    while (count_samples(path) < wanted) {
        if (seconds_since(start) > 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A log that ended cleanly: the header, whole sample rows, and one shutdown
// row as the last line. Returns the number of sample rows.
int expect_clean_log(const std::string& path) {
    const std::string content = read_file(path);
    const std::vector<std::string> lines = lines_of(content);
    EXPECT_FALSE(content.empty());
    if (content.empty()) return 0;
    EXPECT_EQ(content.back(), '\n');
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), ohm_header);
    EXPECT_TRUE(std::regex_match(lines.back(), shutdown_row)) << lines.back();
    int samples = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], sample_row)) << "line " << i << ": " << lines[i];
        ++samples;
    }
    return samples;
}

// ---- stop requests ------------------------------------------------------------

TEST(AutomationWorker, sigterm_ends_logging_with_one_shutdown_row_and_status_zero) {
    ScratchDir scratch;
    const std::string path = scratch / "logs/run.csv";
    const Child child = start_logging_child(path, 0.2);
    ASSERT_TRUE(wait_for_samples(path, 3));
    kill(child.pid, SIGTERM);
    const ChildEnd end = finish_child(child);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_GE(expect_clean_log(path), 3);
}

TEST(AutomationWorker, a_storm_of_signals_still_gives_one_shutdown_row) {
    ScratchDir scratch;
    const std::string path = scratch / "run.csv";
    const Child child = start_logging_child(path, 0.001);
    ASSERT_TRUE(wait_for_samples(path, 5));
    for (int i = 0; i < 100; ++i) kill(child.pid, i % 2 ? SIGTERM : SIGINT);
    const ChildEnd end = finish_child(child);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_GE(expect_clean_log(path), 5);
}

// Intervals at the edges of what a double holds neither spin nor overflow:
// rows come at most once per millisecond of the worker's clock, and an
// enormous interval simply waits for the stop.
TEST(AutomationWorker, extreme_intervals_keep_to_the_schedule) {
    for (const double interval : {1e-9, 1e-300, 1e300}) {
        ScratchDir scratch;
        const std::string path = scratch / "run.csv";
        const Child child = start_logging_child(path, interval);
        ASSERT_TRUE(wait_for_samples(path, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(child.pid, SIGTERM);
        const ChildEnd end = finish_child(child);
        EXPECT_EQ(end.status, 0) << interval;
        const int samples = expect_clean_log(path);
        if (interval > 1) {
            EXPECT_EQ(samples, 1);
            EXPECT_LT(end.cpu_seconds, 0.2) << "waiting for a stop must not burn CPU";
        } else {
            EXPECT_GT(samples, 20) << interval;
            EXPECT_LE(samples, end.wall_seconds * 1000 + 2) << interval;
            EXPECT_LT(end.cpu_seconds, 0.6 * end.wall_seconds) << interval << ": busy loop";
        }
    }
}

TEST(AutomationWorker, unusable_log_path_ends_start_up_with_status_two) {
    ScratchDir scratch;
    const std::string directory = scratch.mkdir("adir");
    const std::string other = scratch.write("other.csv", "timestamp,app,event\n");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {directory, "cannot open logging file " + directory + ": Is a directory"},
        {other, "logging file " + other +
                    " exists with different header 'timestamp,app,event', expected '" +
                    ohm_header + "'; refusing to append/truncate"},
    };
    for (const Case& c : cases) {
        const Child child = start_logging_child(c.path, 0.5);
        const ChildEnd end = finish_child(child);
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(end.err, "error: " + c.message + "\n");
    }
    EXPECT_EQ(read_file(other), "timestamp,app,event\n");
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

// ---- waiting for a stop -------------------------------------------------------

void do_nothing(int) {}

TEST(AutomationWait, a_stop_request_ends_the_wait_at_once_and_every_later_one) {
    const Child child = start_child([] {
        install_stop_handlers();
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), SIGTERM);
        }).detach();
        auto start = Clock::now();
        wait_for_stop(30);
        const double first = seconds_since(start);
        start = Clock::now();
        wait_for_stop(1e300);
        wait_for_stop(infinity);
        wait_for_stop(30);
        const double later = seconds_since(start);
        std::fprintf(stderr, "%d %d %d", stop_requested().load() ? 1 : 0, first < 10 ? 1 : 0,
                     later < 1 ? 1 : 0);
        _exit(0);
    });
    const ChildEnd end = finish_child(child);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "1 1 1") << "stop flag, first wait ended early, later waits at once";
}

// Without a stop pipe the wait runs to its deadline; an unrelated signal
// that interrupts it does not cut it short.
TEST(AutomationWait, without_a_pipe_the_wait_runs_to_its_deadline) {
    const Child child = start_child([] {
        struct sigaction action {};
        action.sa_handler = do_nothing;
        sigaction(SIGUSR1, &action, nullptr);
        const pthread_t waiter = pthread_self();
        std::thread([waiter] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(waiter, SIGUSR1);
        }).detach();
        const auto start = Clock::now();
        wait_for_stop(0.3);
        const double waited = seconds_since(start);
        std::fprintf(stderr, "%d", waited >= 0.3 && waited < 5 ? 1 : 0);
        _exit(0);
    });
    const ChildEnd end = finish_child(child);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "1");
}

// A console line that waits for a full pipe goes out during the worker's
// wait as soon as the pipe has room, without ending the wait early; the
// child ends by _exit, so only the wait can have sent it.
TEST(AutomationWait, waiting_console_lines_go_out_during_the_wait) {
    const Child child = start_child([] {
        int ends[2];
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 4096) <= 0) _exit(1);
        dup2(ends[1], STDOUT_FILENO);
        start_console("automation_test");
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        std::size_t junk = 0;
        for (const std::string page(4096, 'j');;) {
            const ssize_t n = write(ends[1], page.data(), page.size());
            if (n <= 0) break;
            junk += static_cast<std::size_t>(n);
        }
        console_write(ConsoleStream::out, "waited\n");
        const int reader = ends[0];
        std::thread drain([reader, junk] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string buffer(junk, '\0');
            for (std::size_t got = 0; got < junk;) {
                const ssize_t n = read(reader, buffer.data(), junk - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
        });
        const auto start = Clock::now();
        wait_for_stop(0.5);
        const double waited = seconds_since(start);
        drain.join();
        fcntl(reader, F_SETFL, O_NONBLOCK);
        char after[64] = {};
        const ssize_t n = read(reader, after, sizeof after);
        std::fprintf(stderr, "%s|%d", std::string(after, n > 0 ? static_cast<std::size_t>(n) : 0).c_str(),
                     waited >= 0.5 ? 1 : 0);
        _exit(0);
    });
    const ChildEnd end = finish_child(child);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "waited\n|1") << "the line, then whether the wait ran to its end";
}

TEST(AutomationWait, waits_of_nothing_return_at_once) {
    const auto start = Clock::now();
    for (const double seconds : {0.0, -1.0, -infinity, std::nan("")}) wait_for_stop(seconds);
    EXPECT_LT(seconds_since(start), 0.5);
    // Any positive wait sleeps, however short.
    const auto tiny = Clock::now();
    wait_for_stop(1e-12);
    EXPECT_GE(seconds_since(tiny), 0.001);
}

// ---- the screenshot ------------------------------------------------------------

class AutomationScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
    }

    // A child that shows a window (mapped unless `mapped` is false) and runs
    // the worker on it, as the application does. With `closed_first` its main
    // thread then acts on a close request at once, as the application's does
    // before it closes the display, and stays on its way out meanwhile.
    Child start_window_child(const CommonOptions& options, bool mapped = true, bool closed_first = false) {
        const std::string display_name = server_.name();
        return start_child([&, display_name, closed_first] {
            XInitThreads();
            Display* display = XOpenDisplay(display_name.c_str());
            if (!display) _exit(98);
            const Window window =
                mapped ? map_test_window(display, 120, 80, 0x3366CC)
                       : XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0,
                                             0, 0x3366CC);
            start_automation(display, window, options, ohm_config());
            if (closed_first) release_display_for_close();
            idle_forever();
        });
    }

    XvfbServer server_{"640x480x24"};
    ScratchDir scratch_;
};

// ---- the window closed or uncovered during the capture -------------------------
//
// The child below plays the application: its main thread draws the window
// on every Expose and, on the close request, releases the display, closes it
// and ends through exit, as the program's main loop does. The hooks run on
// the worker inside the capture; they reach the window through a connection
// of their own. All of it lives in the forked child.

std::string child_display_name;
Window child_window = 0;
Window child_cover = 0;
std::atomic<bool> close_seen{false};

constexpr std::uint32_t drawn_red = 0xE01020;
constexpr std::uint32_t window_blue = 0x3366CC;

void draw_mark(Display* display, Window window) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, drawn_red);
    XFillRectangle(display, window, gc, 0, 0, 30, 20);
    XFreeGC(display, gc);
    XFlush(display);
}

[[noreturn]] void run_application_loop(Display* display, Window window) {
    const Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) draw_mark(display, window);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) {
            close_seen = true;
            release_display_for_close();
            XCloseDisplay(display);
            std::exit(0);
        }
    }
}

// Attempt 0: the window is closed, and the hook goes on only once the main
// thread has the close request in hand, plus time for it to act on it.
void close_during_the_capture(int attempt) {
    if (attempt != 0) return;
    Display* other = XOpenDisplay(child_display_name.c_str());
    if (!other) return;
    send_close_request(other, child_window);
    XCloseDisplay(other);
    for (int i = 0; i < 500 && !close_seen.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Attempt 0: the cover goes away just after this first read, early in the
// next pause.
void uncover_after_the_first_read(int attempt) {
    if (attempt != 0) return;
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        Display* other = XOpenDisplay(child_display_name.c_str());
        if (!other) return;
        XDestroyWindow(other, child_cover);
        XCloseDisplay(other);
    }).detach();
}

// Attempt 0: a stop request arrives in the pause, and the capture goes on
// a little later with a server that answers.
void stop_during_the_pause(int attempt) {
    if (attempt != 0) return;
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class AutomationCaptureRaces : public AutomationScreenshot {
protected:
    // The application child with `hook` in the worker's capture; with
    // `covered`, a black override-redirect window lies over its window.
    Child start_application(const CommonOptions& options, CapturePauseHook hook, bool covered) {
        const std::string display_name = server_.name();
        return start_child([&, display_name, hook, covered] {
            XInitThreads();
            Display* display = XOpenDisplay(display_name.c_str());
            if (!display) _exit(98);
            child_display_name = display_name;
            child_window = map_test_window(display, 120, 80, window_blue);
            Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
            XSetWMProtocols(display, child_window, &wm_delete, 1);
            XSelectInput(display, child_window, ExposureMask);
            draw_mark(display, child_window);
            if (covered) {
                XSetWindowAttributes attributes{};
                attributes.override_redirect = True;
                attributes.background_pixel = 0;
                child_cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 150, 0,
                                            CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWBackPixel, &attributes);
                XMapRaised(display, child_cover);
                XSync(display, False);
            }
            capture_pause_hook() = hook;
            start_automation(display, child_window, options, ohm_config());
            run_application_loop(display, child_window);
        });
    }

    // The one picture in the shots directory, as 0xRRGGBB at (x, y).
    std::uint32_t shot_pixel(int x, int y) {
        const std::vector<std::uint32_t> pixels = decode_picture(read_file(scratch_ / "shots/out.png"));
        const std::size_t at = static_cast<std::size_t>(y) * 120 + x;
        return at < pixels.size() ? pixels[at] : 0xFFFFFFFFu;
    }

    // The pixels of one of our PNG files (one IDAT, filter 0 on every row),
    // read back through zlib; empty when anything does not fit.
    static std::vector<std::uint32_t> decode_picture([[maybe_unused]] const std::string& png) {
        std::vector<std::uint32_t> pixels;
#ifdef OHM_HAVE_ZLIB
        if (png.size() < 45 || png.compare(37, 4, "IDAT") != 0) return pixels;
        auto be32 = [&png](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
            return value;
        };
        const std::uint32_t width = be32(16), height = be32(20);
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (1 + 3 * width));
        uLongf size = static_cast<uLongf>(raw.size());
        if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(png.data() + 41), be32(33)) != Z_OK ||
            size != raw.size()) {
            return pixels;
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = &raw[y * (1 + 3 * width)] + 1;
            for (std::uint32_t x = 0; x < width; ++x, row += 3) {
                pixels.push_back(std::uint32_t{row[0]} << 16 | std::uint32_t{row[1]} << 8 | row[2]);
            }
        }
#endif
        return pixels;
    }
};

TEST_F(AutomationScreenshot, capture_after_settling_ends_the_process_after_four_rows) {
    CommonOptions options;
    options.logging_path = scratch_ / "run.csv";
    options.interval = 0.5;
    options.screenshot_path = scratch_ / "shots/out.png";
    const ChildEnd end = finish_child(start_window_child(options));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "screenshot written to " + options.screenshot_path + "\n");
    EXPECT_GE(end.wall_seconds, 2.3);
    EXPECT_EQ(expect_clean_log(options.logging_path), 4);
    const std::string png = read_file(options.screenshot_path);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(AutomationScreenshot, quiet_capture_writes_no_line_and_touches_no_log) {
    CommonOptions options;
    options.screenshot_path = scratch_ / "out.png";
    options.verbosity = -1;
    const ChildEnd end = finish_child(start_window_child(options));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_FALSE(read_file(options.screenshot_path).empty());
}

TEST_F(AutomationScreenshot, failed_capture_ends_with_status_one_and_the_shutdown_row) {
    const std::string plain = scratch_.write("plain.txt", "text");
    struct Case {
        const char* name;
        bool mapped;
        std::string screenshot_path;
        std::string message;
    };
    const Case cases[] = {
        {"window_not_viewable", false, scratch_ / "a.png", "XGetImage failed"},
        {"parent_is_a_file", true, plain + "/b.png", "cannot write screenshot " + plain + "/b.png"},
    };
    for (const Case& c : cases) {
        CommonOptions options;
        options.logging_path = scratch_ / (std::string(c.name) + ".csv");
        options.interval = 5;
        options.screenshot_path = c.screenshot_path;
        const ChildEnd end = finish_child(start_window_child(options, c.mapped));
        EXPECT_EQ(end.status, 1) << c.name;
        EXPECT_EQ(end.err, "error: " + c.message + "\n") << c.name;
        EXPECT_EQ(expect_clean_log(options.logging_path), 1) << c.name;
    }
    EXPECT_EQ(read_file(plain), "text");
}

// The window was closed before the capture was due: the worker ends the
// process with the shutdown row when the capture comes due, and takes no
// picture of a display the main thread is closing.
TEST_F(AutomationScreenshot, a_close_that_came_first_ends_the_process_without_a_capture) {
    CommonOptions options;
    options.logging_path = scratch_ / "run.csv";
    options.interval = 0.5;
    options.screenshot_path = scratch_ / "shots/out.png";
    const ChildEnd end = finish_child(start_window_child(options, true, true));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_GE(end.wall_seconds, 2.0);
    EXPECT_EQ(expect_clean_log(options.logging_path), 4);
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "shots"));
}

// The close request arrives while the worker is inside the capture: the
// main thread waits for it, so the picture is written and the process ends
// with status 0 and one shutdown row, never a crash or an X I/O error.
TEST_F(AutomationCaptureRaces, a_window_closed_during_the_capture_still_gets_its_picture) {
    CommonOptions options;
    options.logging_path = scratch_ / "close.csv";
    options.interval = 0.05;
    options.screenshot_path = scratch_ / "shots/out.png";
    const ChildEnd end = finish_child(start_application(options, close_during_the_capture, false));
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err, "screenshot written to " + options.screenshot_path + "\n");
    EXPECT_EQ(directory_listing(scratch_ / "shots"), "out.png");
    EXPECT_EQ(read_file(options.screenshot_path).size(), png_file_size(120, 80));
    EXPECT_GE(expect_clean_log(options.logging_path), 30);
}

// A SIGTERM during the capture's pause, with a server that answers: the
// capture gets its grace and finishes, and the picture is written; it is
// never taken for a server that does not answer.
TEST_F(AutomationCaptureRaces, a_stop_during_the_pause_lets_an_answering_capture_finish) {
    CommonOptions options;
    options.screenshot_path = scratch_ / "shots/out.png";
    const ChildEnd end = finish_child(start_application(options, stop_during_the_pause, false));
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err, "screenshot written to " + options.screenshot_path + "\n");
    EXPECT_EQ(read_file(options.screenshot_path).size(), png_file_size(120, 80));
}

// A black override-redirect window lies over the window until just after
// the first read. The display is free during the pause, so the window's own
// thread redraws it on the Expose and the second read captures the drawing,
// not the bare background.
TEST_F(AutomationCaptureRaces, a_window_uncovered_after_the_first_read_is_captured_as_drawn) {
#ifndef OHM_HAVE_ZLIB
    GTEST_SKIP() << "needs zlib to read the PNG back";
#endif
    CommonOptions options;
    options.screenshot_path = scratch_ / "shots/out.png";
    options.verbosity = -1;
    const ChildEnd end = finish_child(start_application(options, uncover_after_the_first_read, true));
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(shot_pixel(0, 0), drawn_red);
    EXPECT_EQ(shot_pixel(29, 19), drawn_red);
    EXPECT_EQ(shot_pixel(119, 79), window_blue);
}

}  // namespace

// The background worker behind --logging and --screenshot: sample rows at the
// logging interval, the screenshot after the window settled, and a clean end
// on SIGINT, SIGTERM or SIGHUP.
//
// Sections: stop flag, pipe and handlers; the display between the threads;
// clock; the worker; schedule; waiting; the capture watch; the worker
// loop; start-up.
#include "framework/automation.h"

#include "framework/console.h"
#include "framework/event_log.h"
#include "framework/png_writer.h"
#include "framework/screenshot.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// ---- stop flag, pipe and handlers -------------------------------------------

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores to it");

// Read end and write end; both -1 when there is no pipe. Set before the
// handlers are installed and the worker starts, never changed afterwards.
int stop_pipe[2] = {-1, -1};

// The main thread's close of the window, told to a picture being written
// into a file that takes no data; the same shape as the stop pipe.
std::atomic<bool> close_flag{false};
int close_pipe[2] = {-1, -1};

constexpr double settle_time = 2.0;

// Only async-signal-safe work: the store and one write. The write end is
// non-blocking, so a pipe filled by a storm of signals cannot hang the
// handler; one byte already in it is all the worker needs.
void on_stop_signal(int) {
    const int saved_errno = errno;
    stop_flag.store(true);
    if (stop_pipe[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stop_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

void create_pipe(int (&pipe_ends)[2]) {
    if (pipe_ends[0] != -1) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        pipe_ends[0] = ends[0];
        pipe_ends[1] = ends[1];
    }
}

void create_stop_pipe() { create_pipe(stop_pipe); }

// A signal the process inherited as ignored stays ignored, as in every
// well-behaved Unix program: nohup ignores SIGHUP so that the run outlives
// its terminal, and a non-interactive shell starts background jobs with
// SIGINT ignored so that a Ctrl-C meant for the foreground passes them by.
void catch_unless_ignored(int signal, const struct sigaction& action) {
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
    sigaction(signal, &action, nullptr);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    catch_unless_ignored(SIGTERM, action);
    catch_unless_ignored(SIGINT, action);
    // A closed terminal ends the run as a terminate request would, with the
    // log's shutdown row.
    catch_unless_ignored(SIGHUP, action);
}

// ---- the display between the threads ------------------------------------------

// The main thread closes the display when its window is closed, then ends
// the process through exit; the worker must then not be inside a capture,
// nor start one. Whoever comes first wins: a capture under way holds the
// gate until the worker ends the process, so the close waits for it; a
// close that came first makes the worker end the process without one.
struct DisplayGate {
    std::mutex lock;       // held by the worker for its whole capture
    bool closing = false;  // the main thread is about to close the display
};

// Never destroyed: the main thread's exit handlers and static destructors
// run while the worker may still be about to take it.
DisplayGate& display_gate() {
    static DisplayGate* gate = new DisplayGate;
    return *gate;
}

CapturePauseHook pause_hook = nullptr;

// ---- clock -----------------------------------------------------------------

constexpr long nanoseconds_per_second = 1000000000L;

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// `from` + `seconds`, rounded up to whole nanoseconds so that a positive wait
// never lands on `from` itself; a deadline beyond what time_t holds
// saturates, and such a wait never ends by time in practice.
timespec add_seconds(const timespec& from, double seconds) {
    constexpr std::time_t far = std::numeric_limits<std::time_t>::max();
    if (seconds >= static_cast<double>(far - from.tv_sec - 1)) return timespec{far, 0};
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    timespec deadline{from.tv_sec + static_cast<std::time_t>(whole),
                      from.tv_nsec + static_cast<long>(std::ceil(fraction * nanoseconds_per_second))};
    if (deadline.tv_nsec >= nanoseconds_per_second) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= nanoseconds_per_second;
    }
    return deadline;
}

double seconds_between(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / nanoseconds_per_second;
}

// Seconds since `start`, truncated to whole milliseconds.
double elapsed_since(const timespec& start) {
    const timespec now = monotonic_now();
    const long long nanoseconds =
        static_cast<long long>(now.tv_sec - start.tv_sec) * nanoseconds_per_second +
        (now.tv_nsec - start.tv_nsec);
    return static_cast<double>(nanoseconds / 1000000) / 1000.0;
}

// ---- the worker -------------------------------------------------------------

// The worker's lines go through the console, which never waits for its
// descriptor: a terminal stopped by Ctrl-S or a pipe nobody reads must not
// keep the worker (and the display gate it may hold) from ending the
// process. What the descriptor did not take gets one last try here.
[[noreturn]] void end_process(int status) {
    write_shutdown();
    console_last_try();
    _exit(status);
}

// The probe runs under the lock too, so a shutdown row from another thread
// can never come between a probe and its row.
void write_sample(const SensorProbe& probe) {
    std::lock_guard<std::mutex> lock(log_lock());
    const std::vector<std::string> values = probe ? probe() : std::vector<std::string>{};
    write_row("sample", values);
}

}  // namespace

std::atomic<bool>& stop_requested() { return stop_flag; }

CapturePauseHook& capture_pause_hook() { return pause_hook; }

void release_display_for_close() {
    // A picture being written into a file that takes no data (a FIFO
    // whose reader stalls) gives up, and the worker ends the process.
    close_flag.store(true);
    if (close_pipe[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(close_pipe[1], &byte, 1);
    }
    DisplayGate& gate = display_gate();
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.closing = true;
}

void install_stop_handlers() {
    create_stop_pipe();
    install_signal_handlers();
}

// ---- schedule ---------------------------------------------------------------

double automation_wait(double elapsed, bool screenshot_pending, bool logging, double next_sample_at,
                       double settle_time_seconds) {
    double until = 0;
    if (screenshot_pending && logging) {
        until = next_sample_at >= settle_time_seconds ? settle_time_seconds : next_sample_at;
    } else if (screenshot_pending) {
        until = settle_time_seconds;
    } else if (logging) {
        until = next_sample_at;
    } else {
        return std::numeric_limits<double>::infinity();
    }
    return until - elapsed;
}

double next_sample_after(double due, double elapsed, double interval) {
    double next = due + interval;
    if (elapsed >= next) next = elapsed + interval;
    // An interval too small to change `elapsed` in double precision would make
    // every check due at once and the worker spin; the next row is due
    // strictly later, so each row costs at least one wait.
    if (!(next > elapsed)) next = std::nextafter(elapsed, std::numeric_limits<double>::infinity());
    return next;
}

// ---- waiting ---------------------------------------------------------------

void wait_for_stop(double seconds) {
    if (!(seconds > 0)) return;
    // The first remaining time is taken from the same clock reading as the
    // deadline, so a positive wait always polls (at least 1 ms) instead of
    // expiring before it started and letting the worker spin.
    timespec now = monotonic_now();
    const timespec deadline = add_seconds(now, seconds);
    for (;;) {
        const double remaining = seconds_between(now, deadline);
        if (remaining <= 0) return;
        const int timeout =
            remaining > 2147483.0 ? INT_MAX : static_cast<int>(remaining * 1000) + 1;
        // Console lines waiting for their descriptor (a terminal stopped by
        // Ctrl-S) go out as soon as it takes them, without ending the wait.
        pollfd watched[3] = {{stop_pipe[0], POLLIN, 0}};  // a -1 descriptor is polled as no descriptor
        pollfd console_fds[2];
        const int console_count = console_watch(console_fds);
        for (int i = 0; i < console_count; ++i) watched[1 + i] = console_fds[i];
        const int ready = poll(watched, static_cast<nfds_t>(1 + console_count), timeout);
        if (ready < 0) {
            if (errno != EINTR) return;
            // Without a pipe a stop request can only show as an interrupted poll.
            if (stop_flag.load()) return;
        } else if (ready == 0 || watched[0].revents != 0) {
            return;
        } else {
            console_flush();
        }
        now = monotonic_now();
    }
}

// ---- the capture watch ------------------------------------------------------------

namespace {

// An X server that stops answering (stopped, or stuck) leaves the worker
// inside the capture's XSync or XGetImage for good, and the main thread
// behind the display's lock. While the capture talks to the server, a
// thread of its own waits for a stop request; when the capture is still
// talking to the server a moment after one, that thread ends the process,
// with the log's shutdown row. Once the pixels are in, the picture's file
// is always written to the end.
struct CaptureWatch {
    std::mutex lock;           // held to leave the exchange, and while ending the process
    bool in_exchange = false;  // the capture is waiting on the X server
};

CaptureWatch& capture_watch() {
    static CaptureWatch* watch = new CaptureWatch;
    return *watch;
}

// How long a capture may go on after a stop request before it is abandoned.
constexpr double capture_grace_seconds = 1.0;

bool still_in_exchange() {
    CaptureWatch& watch = capture_watch();
    std::lock_guard<std::mutex> hold(watch.lock);
    return watch.in_exchange;
}

void watch_capture(const std::string& app_name) {
    {
        CaptureWatch& watch = capture_watch();
        std::lock_guard<std::mutex> hold(watch.lock);
        watch.in_exchange = true;
    }
    try {
        std::thread([app_name] {
            // Without a pipe only the flag tells; it is then looked at often.
            while (!stop_flag.load() && still_in_exchange()) wait_for_stop(stop_pipe[0] != -1 ? 3600 : 0.02);
            const timespec stopped = monotonic_now();
            while (seconds_between(stopped, monotonic_now()) < capture_grace_seconds) {
                if (!still_in_exchange()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            CaptureWatch& watch = capture_watch();
            watch.lock.lock();  // kept: the process ends here, or the capture is past the server
            if (!watch.in_exchange) {
                watch.lock.unlock();
                return;
            }
            console_print(ConsoleStream::err,
                          "%s: stopped while the X server did not answer; no screenshot written\n",
                          app_name.c_str());
            end_process(0);
        }).detach();
    } catch (const std::exception&) {
        // Without the watch the capture still runs; only a silent server
        // could then keep a stop request waiting.
    }
}

// The capture has its pixels (or its failure): the watch no longer ends the
// process. Waits while the watch is ending it.
void leave_server_exchange() {
    CaptureWatch& watch = capture_watch();
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.in_exchange = false;
}

}  // namespace

// ---- the worker loop ----------------------------------------------------------

void run_automation_worker(Display* display, Window window, const CommonOptions& options,
                           const AutomationConfig& config) {
    const timespec start = monotonic_now();
    const bool logging = !options.logging_path.empty();
    const bool screenshot = !options.screenshot_path.empty();
    double next_sample_at = 0;
    if (logging) {
        write_sample(config.probe);
        next_sample_at = options.interval;
    }
    if (stop_flag.load()) end_process(0);
    for (;;) {
        const double elapsed = elapsed_since(start);
        if (screenshot && elapsed >= settle_time) {
            DisplayGate& gate = display_gate();
            // Kept until the process ends: the display stays open until then.
            gate.lock.lock();
            if (gate.closing) end_process(0);
            watch_capture(config.app_name);
            std::string error;
            WindowImage image;
            bool written = read_window_image(display, window, image, error,
                                             pause_hook ? std::function<void(int)>(pause_hook)
                                                        : std::function<void(int)>());
            // From here on the server has nothing more to answer; the
            // picture is written whatever stop comes meanwhile.
            leave_server_exchange();
            if (written && names_missing_standard_stream(options.screenshot_path)) {
                // Started with that stream closed: the picture would go to
                // the /dev/null standing in for it.
                error = "cannot write screenshot " + options.screenshot_path;
                written = false;
            } else if (written) {
                written = write_png(options.screenshot_path, image.width, image.height,
                                    image.rgb.data(), error);
                if (!written && (stop_flag.load() || close_flag.load())) {
                    console_print(ConsoleStream::err,
                                  "%s: stopped while the screenshot's file took no data; no screenshot written\n",
                                  config.app_name.c_str());
                    end_process(0);
                }
            }
            if (!written) {
                console_print(ConsoleStream::err, "error: %s\n", error.c_str());
                end_process(1);
            }
            if (options.verbosity >= 0) {
                console_print(ConsoleStream::err, "screenshot written to %s\n",
                              options.screenshot_path.c_str());
            }
            end_process(0);
        }
        if (logging && elapsed >= next_sample_at) {
            write_sample(config.probe);
            next_sample_at = next_sample_after(next_sample_at, elapsed, options.interval);
        }
        const double wait = automation_wait(elapsed, screenshot, logging, next_sample_at, settle_time);
        if (wait > 0) wait_for_stop(wait);
        if (stop_flag.load()) end_process(0);
    }
}

// ---- start-up -----------------------------------------------------------------

namespace {

// The file a path names, or would name once created: a dangling symbolic
// link stands for its target, and the directories are resolved as far as
// they exist.
std::filesystem::path file_named_by(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path name = fs::absolute(path, error);
    for (int links = 0; links < 40 && fs::is_symlink(name, error); ++links) {
        const fs::path target = fs::read_symlink(name, error);
        if (error) break;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(name, error);
    return (error ? name : resolved).lexically_normal();
}

// Whether two paths name one file: the same file when both exist (hard
// links and symbolic links included), the same place when neither does.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    const bool first_exists = stat(a.c_str(), &first) == 0;
    const bool second_exists = stat(b.c_str(), &second) == 0;
    if (first_exists && second_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (first_exists || second_exists) return false;
    return file_named_by(a) == file_named_by(b);
}

}  // namespace

void start_automation(Display* display, Window window, const CommonOptions& options,
                      AutomationConfig config) {
    // The picture would replace the log, with every earlier run's rows.
    if (!options.logging_path.empty() && !options.screenshot_path.empty() &&
        same_file(options.logging_path, options.screenshot_path)) {
        std::fprintf(stderr, "error: --screenshot %s and --logging %s are the same file\n",
                     options.screenshot_path.c_str(), options.logging_path.c_str());
        std::exit(2);
    }
    // A row waiting for a blocked log gives up when a stop is requested.
    log_wait_cancel() = [] { return stop_flag.load(); };
    create_stop_pipe();
    // A picture written into a pipe or FIFO whose reader stalls gives up
    // on a stop request or the window's close.
    create_pipe(close_pipe);
    png_write_wait() = PngWriteWait{{stop_pipe[0], close_pipe[0]},
                                    [] { return stop_flag.load() || close_flag.load(); }};
    // The handlers go in before the log opens: a signal arriving in between
    // would otherwise end the process by its default action and leave a log
    // without its shutdown row. A stop requested this early only sets the
    // flag; the worker then writes its first row and ends with the shutdown row.
    install_signal_handlers();
    if (!options.logging_path.empty()) {
        std::string error;
        if (!open_log(options.logging_path, config.app_name, config.log_fields, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        std::atexit(write_shutdown);
    }
    try {
        std::thread(
            [display, window, options, config = std::move(config)] {
                run_automation_worker(display, window, options, config);
            })
            .detach();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "error: cannot start the automation worker: %s\n", failure.what());
        std::exit(1);
    }
}

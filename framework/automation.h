// The background worker behind --logging and --screenshot.
#pragma once

#include "framework/options.h"

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The application's log values, in the order of its log field names.
using SensorProbe = std::function<std::vector<std::string>()>;

// What the worker needs; fixed before the thread starts.
struct AutomationConfig {
    std::string app_name;
    std::vector<std::string> log_fields;
    SensorProbe probe;
};

// Set by the SIGINT/SIGTERM/SIGHUP handlers; read by the worker.
std::atomic<bool>& stop_requested();

// Called by the main thread just before it closes the display. Returns once
// the worker will not use the display again; a capture already under way is
// let finish first (a picture going into a pipe or FIFO that takes no data
// gives up instead), and the worker then ends the process itself (the
// picture written, or the failure reported), so this does not return.
// Harmless without a worker.
void release_display_for_close();

// Test seam, null in the program: when set, the worker's capture calls it
// after each pause, before the read, with the display not held.
using CapturePauseHook = void (*)(int attempt);
CapturePauseHook& capture_pause_hook();

// Stop pipe, opens the log (exits 2 on failure, and when the screenshot
// would be the log's own file), installs the signal handlers and starts the
// detached worker.
void start_automation(Display* display, Window window, const CommonOptions& options,
                      AutomationConfig config);

// The worker thread's body: sample rows, the screenshot, the stop request.
// Ends the process with _exit after the log's shutdown row; never returns.
// A stop request still ends the process soon when the capture waits on an
// X server that no longer answers.
[[noreturn]] void run_automation_worker(Display* display, Window window, const CommonOptions& options,
                                        const AutomationConfig& config);

// Creates the stop pipe (once; both ends stay -1 when that fails) and installs
// the SIGTERM, SIGINT and SIGHUP handlers, which only set stop_requested and write
// one byte to the pipe. A signal the process inherited as ignored stays ignored.
void install_stop_handlers();

// Waits up to `seconds` on the stop pipe; ends early when a stop was requested.
// Any positive wait sleeps at least one millisecond. Meanwhile console lines
// waiting for their descriptor go out as soon as it takes them.
void wait_for_stop(double seconds);

// The seconds to sleep before the next check, given the elapsed time; 0 or
// less means no wait, infinity that nothing is scheduled but a stop.
double automation_wait(double elapsed, bool screenshot_pending, bool logging, double next_sample_at,
                       double settle_time);

// The next due time after a row written at `elapsed` that was due at `due`:
// `interval` later, or `interval` after `elapsed` when the worker is late;
// always later than `elapsed`.
double next_sample_after(double due, double elapsed, double interval);

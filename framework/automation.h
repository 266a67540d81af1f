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

// Set by the SIGINT/SIGTERM handlers; read by the worker.
std::atomic<bool>& stop_requested();

// Stop pipe, opens the log (exits 2 on failure), installs the signal
// handlers and starts the detached worker.
void start_automation(Display* display, Window window, const CommonOptions& options,
                      AutomationConfig config);

// Waits up to `seconds` on the stop pipe; ends early when a stop was requested.
void wait_for_stop(double seconds);

// The seconds to sleep before the next check, given the elapsed time.
double automation_wait(double elapsed, bool screenshot_pending, bool logging, double next_sample_at,
                       double settle_time);

// The next due time after a row written at `elapsed` that was due at `due`.
double next_sample_after(double due, double elapsed, double interval);

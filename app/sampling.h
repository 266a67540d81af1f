// The sampling tick: CPU utilisation, the power estimate, the sample history.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

inline constexpr double idle_watts = 5.0;      // estimate at 0 % CPU
inline constexpr double tdp_watts = 65.0;      // estimate at 100 % CPU
inline constexpr double sample_spacing_s = 2.0;
inline constexpr std::size_t history_limit = 40;

// One measurement.
struct Sample {
    double time_s = 0;     // ordinal since the last reset times 2 s
    double cpu_pct = 0;    // utilisation over the interval, 0..100
    double watts = 0;      // shown value: the real reading when is_real, else the estimate
    double est_watts = 0;  // CPU-based estimate, also when a real reading exists
    bool is_real = false;  // watts came from a power-supply attribute
    bool is_mock = false;  // synthetic example data
};

// Where a tick's results go; the window contents install these.
struct SampleHooks {
    std::function<void(const std::string&)> set_status;  // status line text
    std::function<void()> refresh_views;                 // rebuild views and redraw
    std::function<void()> redraw;                        // full redraw only
};

// Process-wide sampling state; main thread only.
struct SamplingState {
    bool live = true;             // off after Stop and while example data is shown
    bool mock_shown = false;      // the history holds example data
    bool baseline_valid = false;  // prev_idle/prev_total hold a reading
    std::uint64_t prev_idle = 0;
    std::uint64_t prev_total = 0;
    int sample_count = 0;         // samples since the last reset
    std::deque<Sample> history;   // oldest first, at most history_limit
    std::string probe_root = "/"; // root of /proc and /sys for the probes
    SampleHooks hooks;
};

SamplingState& sampling_state();

// Utilisation (0..1) and estimated watts from counter differences.
struct Estimate {
    double utilisation = 0;
    double watts = idle_watts;
};
Estimate estimate_power(std::uint64_t idle_diff, std::uint64_t total_diff);

// The console line of a live sample, newline included.
std::string format_sample_line(const Sample& sample);

// The status text for a live sample's source.
std::string sample_status_text(bool is_real);

// One tick: read, record, print, update the status and the views.
void take_sample();

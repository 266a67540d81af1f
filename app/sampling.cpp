/*
 * Turns the CPU time counters into one power sample per call of take_sample. The first successful
 * reading only sets a baseline; each later one is differenced against the reading before it, and
 * estimate_power maps the busy share to watts. A battery reading replaces that estimate when there
 * is one. The sample joins the shared history before the console line, the status text and the
 * view refresh follow.
 */
#include "app/sampling.h"

#include "app/probes.h"
#include "framework/console.h"

#include <cstdio>
#include <optional>

namespace {

void show_status(const SampleHooks& hooks, const std::string& text) {
    if (hooks.set_status) hooks.set_status(text);
}

}  // namespace

SamplingState& sampling_state() {
    static SamplingState state;
    return state;
}

// Linear between idle_watts and tdp_watts: 150 idle ticks of 200 give u = 0.25, a quarter of the
// way up.
Estimate estimate_power(std::uint64_t idle_diff, std::uint64_t total_diff) {
    Estimate estimate;
    // No ticks between two readings would mean dividing by zero, so the default Estimate is
    // returned.
    if (total_diff == 0) return estimate;
    const double u = 1.0 - static_cast<double>(idle_diff) / static_cast<double>(total_diff);
    // More idle than total ticks, say 120 of 100, gives u = -0.2, which counts as fully idle.
    if (u < 0) {
        estimate.utilisation = 0;
        estimate.watts = idle_watts;
    } else if (u > 1) {
        estimate.utilisation = 1;
        estimate.watts = tdp_watts;
    } else {
        estimate.utilisation = u;
        estimate.watts = (tdp_watts - idle_watts) * u + idle_watts;
    }
    return estimate;
}

std::string format_sample_line(const Sample& sample) {
    if (sample.is_real) {
        return format_text("  %5.0fs cpu %5.1f%%  %6.2f W (real, battery)  est %6.2f W\n", sample.time_s,
                           sample.cpu_pct, sample.watts, sample.est_watts);
    }
    return format_text("  %5.0fs cpu %5.1f%%  %6.2f W (estimated)\n", sample.time_s, sample.cpu_pct,
                       sample.watts);
}

std::string sample_status_text(bool is_real) {
    return is_real ? "ohmcurve: battery power sensor available (real watts shown)"
                   : "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)";
}

void take_sample() {
    SamplingState& state = sampling_state();
    if (!state.live) return;

    const std::optional<CpuCounters> counters = read_cpu_counters(state.probe_root);
    // The baseline stays as it was, so the next good reading averages over the whole gap.
    if (!counters) {
        show_status(state.hooks, "ohmcurve: cannot read /proc/stat");
        if (state.hooks.redraw) state.hooks.redraw();
        return;
    }
    if (!state.baseline_valid) {
        state.prev_idle = counters->idle;
        state.prev_total = counters->total;
        state.baseline_valid = true;
        return;
    }

    // Unsigned subtraction: a counter that went backwards wraps instead of
    // turning negative, and the clamps below bound the result.
    const std::uint64_t idle_diff = counters->idle - state.prev_idle;
    const std::uint64_t total_diff = counters->total - state.prev_total;
    state.prev_idle = counters->idle;
    state.prev_total = counters->total;
    const Estimate estimate = estimate_power(idle_diff, total_diff);

    // Decided afresh every tick: a supply may come and go (a battery plugged
    // in, a driver loaded) while the program runs.
    const std::optional<double> real_watts = read_battery_watts(state.probe_root);

    Sample sample;
    // Nominal time, counted in samples and not read from a clock: the first sample sits at 0, and
    // a delayed tick does not show. The count keeps growing when old history is dropped, so times
    // never restart.
    sample.time_s = static_cast<double>(state.sample_count) * sample_spacing_s;
    sample.cpu_pct = estimate.utilisation * 100.0;
    sample.watts = real_watts ? *real_watts : estimate.watts;
    sample.est_watts = estimate.watts;
    sample.is_real = real_watts.has_value();
    sample.is_mock = false;
    state.history.push_back(sample);
    if (state.history.size() > history_limit) state.history.pop_front();
    ++state.sample_count;

    const std::string line = format_sample_line(sample);
    console_write(ConsoleStream::out, line);

    show_status(state.hooks, sample_status_text(sample.is_real));
    if (state.hooks.refresh_views) state.hooks.refresh_views();
}

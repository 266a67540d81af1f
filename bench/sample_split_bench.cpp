// Where one sample's time goes, phase by phase, in the client and in the X
// server: reading the probes, refresh_views without its redraw, drawing the
// window's frame (whole, or where a sample changed it), the snapshot copy,
// and the flush. Each phase runs
// alone in a loop on the application window with a full history; the
// server's share is its CPU time over the loop, from /proc/PID/schedstat of
// the server named by $OHM_XSERVER_PID (run it on a private Xvfb, as
// bench/idle_cpu.sh does). $OHM_BENCH_THEME picks a theme (the rounded look);
// unset, the plain look.
#include "bench/app_window.h"

#include "app/probes.h"
#include "toolkit/render/render_pipeline.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// CPU time of a process or thread in nanoseconds, from its schedstat.
long long schedstat_ns(const std::string& path) {
    std::ifstream in(path);
    long long ns = -1;
    in >> ns;
    return ns;
}

long long server_ns() {
    static const char* pid = std::getenv("OHM_XSERVER_PID");
    return pid ? schedstat_ns(std::string("/proc/") + pid + "/schedstat") : -1;
}

long long client_ns() { return schedstat_ns("/proc/thread-self/schedstat"); }

Display* split_window() { return bench_app_window(std::getenv("OHM_BENCH_THEME")); }

// Runs `phase` in the benchmark loop, each time followed by a round trip so
// the server has done its part, and reports both shares per iteration in
// microseconds (the round trip's own cost is in both).
template <typename Phase>
void measure(benchmark::State& state, Phase phase) {
    Display* display = split_window();
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    QuietStdout quiet;
    XSync(display, True);
    const long long server0 = server_ns(), client0 = client_ns();
    for (auto _ : state) {
        phase(display);
        XSync(display, True);
    }
    const long long server1 = server_ns(), client1 = client_ns();
    const double n = static_cast<double>(state.iterations());
    state.counters["client_us"] = static_cast<double>(client1 - client0) / 1000.0 / n;
    if (server0 >= 0) state.counters["server_us"] = static_cast<double>(server1 - server0) / 1000.0 / n;
}

// The round trip alone, to subtract from the others.
void BM_split_round_trip(benchmark::State& state) {
    measure(state, [](Display*) {});
}
BENCHMARK(BM_split_round_trip)->Unit(benchmark::kMicrosecond);

void BM_split_probes(benchmark::State& state) {
    measure(state, [](Display*) {
        const std::string& root = sampling_state().probe_root;
        benchmark::DoNotOptimize(read_cpu_counters(root));
        benchmark::DoNotOptimize(read_battery_watts(root));
    });
}
BENCHMARK(BM_split_probes)->Unit(benchmark::kMicrosecond);

// refresh_views with its render_all cut off: the chart, list and summary
// rebuilt from the history.
void BM_split_refresh_views(benchmark::State& state) {
    Display* display = split_window();
    if (display) set_render_target(nullptr, 0, nullptr);
    measure(state, [](Display*) { refresh_views(); });
    if (display) {
        const WindowContents& c = window_contents();
        set_render_target(c.styles.display, c.styles.window, draw_contents);
    }
}
BENCHMARK(BM_split_refresh_views)->Unit(benchmark::kMicrosecond);

// The frames of the phases below, drawn on the application window.
Frame& split_frame() {
    static Frame frame;
    return frame;
}

std::vector<Rect> draw_split_frame(bool whole) {
    const WindowContents& c = window_contents();
    return draw_frame(split_frame(), c.styles.display, c.styles.window, 960, 680, draw_contents,
                      whole);
}

void BM_split_drawing(benchmark::State& state) {
    measure(state, [](Display*) { draw_split_frame(true); });
}
BENCHMARK(BM_split_drawing)->Unit(benchmark::kMicrosecond);

// What a sample draws since the window redraws only what changed: a new
// sample rebuilt into the views (as BM_split_refresh_views) and the widgets
// that changed drawn; subtract BM_split_refresh_views for the drawing alone.
// The damage feeds BM_split_changed_snapshot.
std::vector<Rect>& sample_painted() {
    static std::vector<Rect> painted;
    return painted;
}

void BM_split_changed_drawing(benchmark::State& state) {
    Display* display = split_window();
    if (display) {
        set_render_target(nullptr, 0, nullptr);
        draw_split_frame(true);
    }
    measure(state, [](Display*) {
        // A new sample: the oldest leaves, one 80 s later comes in.
        SamplingState& s = sampling_state();
        Sample next = s.history.back();
        next.time_s += 2;
        next.watts = s.history.front().watts;
        s.history.pop_front();
        s.history.push_back(next);
        refresh_views();
        sample_painted() = draw_split_frame(false);
    });
    if (display) {
        const WindowContents& c = window_contents();
        set_render_target(c.styles.display, c.styles.window, draw_contents);
    }
}
BENCHMARK(BM_split_changed_drawing)->Unit(benchmark::kMicrosecond);

// The snapshot copy of what a sample painted.
void BM_split_changed_snapshot(benchmark::State& state) {
    measure(state, [](Display*) { refresh_snapshot(sample_painted()); });
}
BENCHMARK(BM_split_changed_snapshot)->Unit(benchmark::kMicrosecond);

void BM_split_snapshot(benchmark::State& state) {
    measure(state, [](Display*) { refresh_snapshot(); });
}
BENCHMARK(BM_split_snapshot)->Unit(benchmark::kMicrosecond);

void BM_split_flush(benchmark::State& state) {
    measure(state, [](Display* display) { XFlush(display); });
}
BENCHMARK(BM_split_flush)->Unit(benchmark::kMicrosecond);

// One whole sample as the main loop takes it.
void BM_split_whole_sample(benchmark::State& state) {
    measure(state, [](Display*) { take_sample(); });
}
BENCHMARK(BM_split_whole_sample)->Unit(benchmark::kMicrosecond);

}  // namespace

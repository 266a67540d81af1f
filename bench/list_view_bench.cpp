// The sample list's full report draw: 40 rows of 4 columns on a 920 x 220
// list, plain look, on $DISPLAY.
#include "bench/bench_canvas.h"
#include "toolkit/widgets/list_view.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// The base is built first, so &styles already holds the default style when the list is made.
struct Scene : BenchCanvas {
    ListView list;

    Scene() : BenchCanvas(960, 260) {
        if (!display) return;
        const int screen = DefaultScreen(display);
        list = ListView(display, screen, window, styles.gc, &styles, 20, 20, 920, 220);
        list.columns.clear();
        list.add_column("TIME (s)", 140);
        list.add_column("CPU%", 170);
        list.add_column("WATTS", 170);
        list.add_column("SOURCE", 400);
        list.rows.clear();
        for (int i = 0; i < 40; ++i) {
            char time[32], cpu[32], watts[32];
            std::snprintf(time, sizeof time, "%.1f", i * 2.0);
            // In row 13, 13 * 7 % 90 is 1, giving 4.0 for CPU% and 5.60 for WATTS.
            std::snprintf(cpu, sizeof cpu, "%.1f", 3.0 + (i * 7) % 90);
            std::snprintf(watts, sizeof watts, "%.2f", 5.0 + 0.6 * ((i * 7) % 90));
            list.rows.push_back({time, cpu, watts, "estimated from CPU (5 W idle, 65 W full)"});
        }
        list.selected = 4;
    }
    ~Scene() {
        if (display) XCloseDisplay(display);
    }
};

// Built on first use and shared by both benchmarks and their repeated runs, so window setup stays
// outside the timing; the connection closes at exit.
Scene& scene() {
    static Scene s;
    return s;
}

// One draw as the render pipeline issues it, through to the server's answer.
void BM_ListReportDraw(benchmark::State& state) {
    Scene& s = scene();
    if (!s.display) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    unsigned long requests = 0;
    for (auto _ : state) {
        const unsigned long before = NextRequest(s.display);
        s.list.draw();
        XSync(s.display, False);
        // Serial numbers after and before: the difference counts the draw's requests plus the one
        // XSync itself sends, so a draw of 200 reports 201.
        requests += NextRequest(s.display) - before;
    }
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListReportDraw);

// The client side alone: building and queueing the requests.
void BM_ListReportDrawQueued(benchmark::State& state) {
    Scene& s = scene();
    if (!s.display) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        s.list.draw();
        // Every 64th draw empties the backlog with the clock paused; left to grow, it could fill
        // the connection and make the client wait on the server.
        if (++n % 64 == 0) {
            state.PauseTiming();
            XSync(s.display, False);
            state.ResumeTiming();
        }
    }
    // Leaves nothing queued for the next benchmark on this connection.
    XSync(s.display, False);
}
BENCHMARK(BM_ListReportDrawQueued);

}  // namespace

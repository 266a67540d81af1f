// The chart's draw on a 920 x 200 graph, plain look, on $DISPLAY: the
// application's one "W" series of 40 samples, and the 48-candle demo.
#include "bench/bench_canvas.h"
#include "toolkit/widgets/graph.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Scene : BenchCanvas {
    Graph watts;
    Graph demo;

    Scene() : BenchCanvas(960, 300) {
        if (!display) return;
        const int screen = DefaultScreen(display);

        watts = Graph(display, screen, window, styles.gc, &styles, 20, 70, 920, 200);
        watts.series.clear();
        std::vector<double> values;
        std::vector<std::string> labels;
        for (int i = 0; i < 40; ++i) {
            values.push_back(5.0 + 30.0 * (1.0 + std::sin(i * 0.4)));
            labels.push_back(std::to_string(2 * i) + "s");
        }
        watts.add_series("W", {40, 120, 200}, values);
        watts.x_labels = labels;
        // The pointer over the plot, as during a mouse move: crosshair and readout.
        watts.pointer_moved(500, 150);

        demo = Graph(display, screen, window, styles.gc, &styles, 20, 70, 920, 200);
    }
    ~Scene() {
        if (display) XCloseDisplay(display);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// One draw through to the server's answer, as the render pipeline issues it.
void run_draw(benchmark::State& state, Graph Scene::*graph) {
    Scene& s = scene();
    if (!s.display) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    Graph& g = s.*graph;
    unsigned long requests = 0;
    for (auto _ : state) {
        const unsigned long before = NextRequest(s.display);
        g.draw();
        XSync(s.display, False);
        requests += NextRequest(s.display) - before;
    }
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}

void BM_GraphDrawWatts40(benchmark::State& state) { run_draw(state, &Scene::watts); }
BENCHMARK(BM_GraphDrawWatts40);

void BM_GraphDrawDemo48(benchmark::State& state) { run_draw(state, &Scene::demo); }
BENCHMARK(BM_GraphDrawDemo48);

}  // namespace

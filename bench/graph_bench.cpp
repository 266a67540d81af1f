// The chart's draw on a 920 x 200 graph, plain look, on $DISPLAY: the
// application's one "W" series of 40 samples, and the 48-candle demo.
#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "toolkit/widgets/graph.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Scene {
    Display* display = nullptr;
    Window window = 0;
    StyleSet styles;
    Graph watts;
    Graph demo;

    Scene() {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        const int screen = DefaultScreen(display);
        rounded_look().look_enabled = false;
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 960, 300, 0, 0,
                                     WhitePixel(display, screen));
        XMapWindow(display, window);
        XSync(display, False);
        styles.display = display;
        styles.window = window;
        styles.screen = screen;
        styles.gc = DefaultGC(display, screen);
        register_style(styles, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60},
                       {20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");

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

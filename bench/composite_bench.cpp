// The shape rasteriser, warm composites of the window's boxes and the window model's layers.
#include "toolkit/render/composite.h"
#include "toolkit/render/window_model.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The colours of every box below: gradient top and bottom, outline.
constexpr RgbTriple top_rgb{40, 44, 52}, bottom_rgb{33, 37, 43}, border_rgb{90, 96, 110};

// The shape composite_box draws for a w x h box.
ShapeParams shape(int w, int h, int r) {
    // The 1.0 and std::nullopt match the composite_box calls below, so the rasteriser figures and
    // the composite figures concern the same kind of shape.
    return box_shape(w, h, r, top_rgb, bottom_rgb, border_rgb, 1.0, std::nullopt);
}

void render_argb(benchmark::State& state, int w, int h, int r) {
    // Built outside the loop, so that only the rasterising is timed.
    const ShapeParams p = shape(w, h, r);
    for (auto _ : state) {
        RenderedShape s = render_shape_argb(p);
        // Stops the compiler from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(s.pixels.data());
    }
    // Computed from the box size plus 48 each way, not taken from the rendered shape: the 920 x
    // 200 panel gives 968 * 248 = 240064.
    state.counters["pixels"] = static_cast<double>((w + 48) * (h + 48));
}

// The size of the chart in the application's window; the button below has the size of its Refresh
// button.
void BM_render_shape_argb_chart_panel(benchmark::State& state) { render_argb(state, 920, 200, 18); }
BENCHMARK(BM_render_shape_argb_chart_panel)->Unit(benchmark::kMicrosecond);

void BM_render_shape_argb_button(benchmark::State& state) { render_argb(state, 160, 34, 8); }
BENCHMARK(BM_render_shape_argb_button)->Unit(benchmark::kMicrosecond);

// Uses the same shape as the ARGB chart panel benchmark, so the two times can be compared
// directly.
void BM_render_shape_opaque_chart_panel(benchmark::State& state) {
    const ShapeParams p = shape(920, 200, 18);
    for (auto _ : state) {
        RenderedShape s = render_shape_opaque(p);
        benchmark::DoNotOptimize(s.pixels.data());
    }
}
BENCHMARK(BM_render_shape_opaque_chart_panel)->Unit(benchmark::kMicrosecond);

// A 960 x 680 window on $DISPLAY, mapped and exposed.
struct TestWindow {
    Display* display = nullptr;
    Window window = 0;

    TestWindow() {
        const char* name = std::getenv("DISPLAY");
        // On an unset or empty DISPLAY, or a failed open, display stays null; each benchmark must
        // test it before using the window.
        if (!name || !*name || !(display = XOpenDisplay(name))) return;
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 960, 680, 0,
                                     BlackPixel(display, screen), 0x0D1117);
        // Exposures must be selected before mapping, or the first Expose could be missed and the
        // loop below would block forever.
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent e;
        // Drops other events until the window is exposed, since drawing done before that may be
        // lost.
        do XNextEvent(display, &e);
        while (e.type != Expose);
    }
    ~TestWindow() {
        if (display) XCloseDisplay(display);
    }
};

// The chart panel redrawn with its shape cached: geometry, read-back, blend
// and write, waited for with XSync.
void BM_composite_box_chart_panel_warm(benchmark::State& state) {
    TestWindow t;
    if (!t.display) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    GC gc = DefaultGC(t.display, DefaultScreen(t.display));
    // The corners (20, 70) and (940, 270) give the 920 x 200 panel with radius 18.
    auto draw = [&] {
        return composite_box(t.display, t.window, gc, 20, 70, 940, 270, 18, top_rgb,
                             bottom_rgb, border_rgb, 1.0, std::nullopt);
    };
    // This untimed draw fills the shape cache and also shows whether the display is supported at
    // all.
    if (!draw()) {
        state.SkipWithError(
            "composite_box refused (needs a TrueColor display of depth 24 or more)");
        return;
    }
    // Finishes the untimed draw, so the server's work on it is not charged to the first iteration.
    XSync(t.display, False);
    for (auto _ : state) {
        benchmark::DoNotOptimize(draw());
        // Xlib only queues requests; waiting here puts the server's share of the drawing into each
        // iteration. False keeps pending events in the queue.
        XSync(t.display, False);
    }
    if (const WindowModel* m = existing_window_model(t.display, t.window))
        state.counters["model_bytes_per_pixel"] = model_bytes_per_pixel(*m);
}
BENCHMARK(BM_composite_box_chart_panel_warm)->Unit(benchmark::kMicrosecond);

// The composited boxes of the application's window in drawing order: chart
// panel, four list headers, three buttons.
void BM_composite_box_window_boxes_warm(benchmark::State& state) {
    TestWindow t;
    if (!t.display) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    GC gc = DefaultGC(t.display, DefaultScreen(t.display));
    // Boxes are given by corners, not sizes. The headers start at x 22 and are 140, 170, 170 and
    // 400 wide like the list's columns, so they end at 902.
    struct Box {
        int x0, y0, x1, y1, r;
    } boxes[] = {{20, 70, 940, 270, 18},  {22, 281, 162, 300, 8},   {162, 281, 332, 300, 8},
                 {332, 281, 502, 300, 8}, {502, 281, 902, 300, 18}, {20, 520, 180, 554, 8},
                 {200, 520, 360, 554, 8}, {380, 520, 560, 554, 8}};
    for (auto _ : state) {
        for (const Box& b : boxes)
            composite_box(t.display, t.window, gc, b.x0, b.y0, b.x1, b.y1, b.r, top_rgb,
                          bottom_rgb, border_rgb, 1.0, std::nullopt);
        // One wait follows all eight boxes, so an iteration is the time of the whole set with a
        // single round trip.
        XSync(t.display, False);
    }
    // The counter is left out when the window has no model.
    if (const WindowModel* m = existing_window_model(t.display, t.window))
        state.counters["model_bytes_per_pixel"] = model_bytes_per_pixel(*m);
}
BENCHMARK(BM_composite_box_window_boxes_warm)->Unit(benchmark::kMicrosecond);

}  // namespace

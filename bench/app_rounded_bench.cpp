#include "bench/app_window.h"

#include "toolkit/render/composite.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/window_model.h"

namespace {

void BM_motion_redraw_rounded_warm(benchmark::State& state) {
    bench_motion_redraw(state, bench_app_window("github-dark"));
}
BENCHMARK(BM_motion_redraw_rounded_warm)->Unit(benchmark::kMicrosecond);

// A real Expose of the whole window in the immediate render mode, as the
// server sends one when a cover goes away: read from the queue and
// dispatched as the event loop does, one full redraw each.
void BM_expose_redraw_rounded(benchmark::State& state) {
    Display* display = bench_app_window("github-dark");
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    const Window window = window_contents().styles.window;
    const RenderMode saved = active_render_mode();
    active_render_mode() = RenderMode::immediate;
    for (auto _ : state) {
        XClearArea(display, window, 0, 0, 0, 0, True);
        XEvent e;
        XWindowEvent(display, window, ExposureMask, &e);
        dispatch_event(e);
        XSync(display, True);  // the server has drawn the frame before the next one
    }
    active_render_mode() = saved;
    state.SetItemsProcessed(state.iterations());
    if (const WindowModel* m = existing_window_model(display, window))
        state.counters["model_bytes_per_pixel"] = model_bytes_per_pixel(*m);
}
BENCHMARK(BM_expose_redraw_rounded)->Unit(benchmark::kMicrosecond);

}  // namespace

/*
 * Times a pointer-motion redraw and a take_sample call on the application window built without a
 * theme; each timed iteration ends in XSync, so the server's drawing is counted too.
 */
#include "bench/app_window.h"

namespace {

void BM_motion_redraw_plain(benchmark::State& state) {
    bench_motion_redraw(state, bench_app_window(nullptr));
}
BENCHMARK(BM_motion_redraw_plain)->Unit(benchmark::kMicrosecond);

void BM_take_sample_with_redraw_plain(benchmark::State& state) {
    Display* display = bench_app_window(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    QuietStdout quiet;
    for (auto _ : state) {
        take_sample();
        XSync(display, True);
    }
}
BENCHMARK(BM_take_sample_with_redraw_plain)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "bench/app_window.h"

#include "toolkit/render/composite.h"

namespace {

void BM_motion_redraw_rounded_warm(benchmark::State& state) {
    bench_motion_redraw(state, bench_app_window("github-dark"));
}
BENCHMARK(BM_motion_redraw_rounded_warm)->Unit(benchmark::kMicrosecond);

}  // namespace

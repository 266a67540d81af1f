// Costs of the rendering core's caches and text services.
#include <benchmark/benchmark.h>

#include "toolkit/render/color_cache.h"
#include "toolkit/render/styles.h"
#include "toolkit/render/text.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* fixed13 = "-misc-fixed-medium-r-normal--13-*";

// $DISPLAY, opened once for every benchmark (nullptr when there is none).
Display* bench_display() {
    static Display* display = [] {
        const char* name = std::getenv("DISPLAY");
        return (name && *name) ? XOpenDisplay(name) : nullptr;
    }();
    return display;
}

XFontStruct* bench_font(benchmark::State& state) {
    Display* display = bench_display();
    if (!display) {
        state.SkipWithError("no X display");
        return nullptr;
    }
    XFontStruct* font = load_font(display, fixed13);
    if (!font) state.SkipWithError("font does not load");
    return font;
}

void BM_text_width_hit(benchmark::State& state) {
    XFontStruct* font = bench_font(state);
    if (!font) return;
    const std::string text = "TIME (s)  CPU%  WATTS  SOURCE";
    text_width(font, text);
    for (auto _ : state) benchmark::DoNotOptimize(text_width(font, text));
}
BENCHMARK(BM_text_width_hit);

void BM_text_width_miss(benchmark::State& state) {
    XFontStruct* font = bench_font(state);
    if (!font) return;
    // Twice the cache's bound, cycled: every text has been flushed out again
    // before it comes round, so each call measures and stores.
    std::vector<std::string> texts;
    for (int i = 0; i < 16384; ++i) texts.push_back("  " + std::to_string(i) + ".0  12.5 W");
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text_width(font, texts[i]));
        if (++i == texts.size()) i = 0;
    }
}
BENCHMARK(BM_text_width_miss);

void BM_style_for(benchmark::State& state) {
    Display* display = bench_display();
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    StyleSet set;
    set.display = display;
    set.screen = DefaultScreen(display);
    register_style(set, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
                   1, fixed13);
    register_style(set, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6,
                   1, fixed13);
    const std::string_view name = state.range(0) ? "dark" : "";
    for (auto _ : state) benchmark::DoNotOptimize(style_for(set, name));
}
BENCHMARK(BM_style_for)->Arg(0)->Arg(1)->ArgName("named");

void BM_alloc_color_hit(benchmark::State& state) {
    Display* display = bench_display();
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    const int screen = DefaultScreen(display);
    alloc_color(display, screen, 45, 45, 48);
    for (auto _ : state) benchmark::DoNotOptimize(alloc_color(display, screen, 45, 45, 48));
}
BENCHMARK(BM_alloc_color_hit);

// A 200-byte text into 100 pixels: the cut is found one byte at a time.
void BM_elide_text_200_into_100(benchmark::State& state) {
    XFontStruct* font = bench_font(state);
    if (!font) return;
    Style style;
    style.font = font;
    std::string text;
    while (text.size() < 200) text += "battery BAT0 discharging, ";
    text.resize(200);
    for (auto _ : state) benchmark::DoNotOptimize(elide_text(style, text, 100));
}
BENCHMARK(BM_elide_text_200_into_100);

// The same without a font (8 pixels a byte, no cache): the eliding alone.
void BM_elide_text_200_into_100_no_font(benchmark::State& state) {
    const Style style;
    const std::string text(200, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(elide_text(style, text, 100));
}
BENCHMARK(BM_elide_text_200_into_100_no_font);

}  // namespace

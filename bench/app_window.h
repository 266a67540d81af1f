// The whole application window on $DISPLAY, for the redraw benchmarks.
#pragma once

#include "tests/support/app_window_build.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

// Opens $DISPLAY once and builds the window (with `theme`, or plain when
// null); nullptr when there is no display.
inline Display* bench_app_window(const char* theme_name) {
    static Display* display = [&]() -> Display* {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return nullptr;
        if (theme_name) {
            current_theme() = find_theme(theme_name);
            setup_rounded_look(current_theme());
        }
        build_app_window(d);
        return d;
    }();
    return display;
}

// One MotionNotify over the chart, dispatched: one full redraw.
inline void bench_motion_redraw(benchmark::State& state, Display* display) {
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    XEvent e{};
    e.type = MotionNotify;
    e.xmotion.display = display;
    e.xmotion.window = window_contents().styles.window;
    int i = 0;
    for (auto _ : state) {
        e.xmotion.x = 100 + (i++ % 700);
        e.xmotion.y = 150;
        dispatch_event(e);
        XSync(display, True);  // the server has drawn the frame before the next one
    }
    state.SetItemsProcessed(state.iterations());
}

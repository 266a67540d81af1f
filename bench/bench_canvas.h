// A mapped window on $DISPLAY with the application's "default" style, plain
// look: the stage the widget benchmarks draw on.
#pragma once

#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>

struct BenchCanvas {
    Display* display = nullptr;  // nullptr when there is no display
    Window window = 0;
    StyleSet styles;

    BenchCanvas(int width, int height) {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        const int screen = DefaultScreen(display);
        rounded_look().look_enabled = false;
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     0, 0, WhitePixel(display, screen));
        XMapWindow(display, window);
        XSync(display, False);
        styles.display = display;
        styles.window = window;
        styles.screen = screen;
        styles.gc = DefaultGC(display, screen);
        register_style(styles, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60},
                       {20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");
    }
};

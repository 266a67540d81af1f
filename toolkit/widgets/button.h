// A push button with a caption, pressed/hover/focus looks and a click action.
#pragma once

#include "toolkit/widgets/widget.h"

#include <functional>

struct Button : Widget {
    bool pressed = false;     // button 1 went down on it and is not released yet
    bool hovered = false;     // draws an inner outline (set by the owner)
    int response = 0;         // reported by activate; 0 = none
    RgbTriple disabled_rgb{140, 140, 140};  // caption colour while disabled
    std::function<void()> on_click;         // run by activate; may be empty
    bool responded = false;   // activate ran with a non-zero response
    int last_response = 0;    // that response

    Button() = default;
    Button(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
           int width, int height);

    // Draws into the window now, then XFlush.
    void draw();
    // Records the draw into `list`.
    void draw(DrawList& list);

    // Response bookkeeping, then on_click when set.
    void activate();
};

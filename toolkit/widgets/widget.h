// The record every widget starts with.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>

#include <string>

// Where a widget draws, with which styles, its rectangle and state flags.
// Widgets own no X resources; the handles belong to the application.
struct Widget {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    StyleSet* styles = nullptr;
    int left = 0, top = 0, right = 0, bottom = 0;  // right = left + width, bottom = top + height
    std::string class_name;
    std::string text;
    std::string style_name;  // empty selects the registry's current style
    bool visible = true;     // drawn and takes pointer input
    bool enabled = true;     // reacts to input
    bool focused = false;    // has keyboard focus

    Widget() = default;
    Widget(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
           int width, int height, std::string class_name, std::string text);

    int width() const { return right - left; }
    int height() const { return bottom - top; }

    // Closed-rectangle hit test: the right column and bottom row are inside.
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The widget's resolved style (by style_name, else the current style).
Style resolve_style(const Widget& widget);

// `style` with its text colour replaced by `rgb` (allocated on the style
// set's display and screen) and rgb_known set: the disabled caption colour.
Style with_text_color(const Widget& widget, Style style, RgbTriple rgb);

// The record every widget starts with.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/frame.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>

#include <string>
#include <string_view>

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

// Keeps one draw of a widget within the widget's w x h pixels, clipping only
// when something would fall outside: tell it each box or text before drawing
// it. The first one that leaves the rectangle puts a clip on the widget's GC
// in the draw's list; the destructor takes it off again, so what is drawn
// later is not clipped. Draws that stay inside need no clip.
class WidgetClip {
public:
    WidgetClip(const Widget& widget, DrawList& list) : widget_(widget), list_(list) {}
    ~WidgetClip();
    WidgetClip(const WidgetClip&) = delete;
    WidgetClip& operator=(const WidgetClip&) = delete;

    // Pixels x0..x1-1 by y0..y1-1 are about to be drawn.
    void cover(long long x0, long long y0, long long x1, long long y1);
    // `text` is about to be drawn in `font` at pen x and baseline y.
    void cover_text(XFontStruct* font, long long x, long long y, std::string_view text);
    // Takes the clip off now rather than at destruction.
    void release();

private:
    const Widget& widget_;
    DrawList& list_;
    bool clipped_ = false;
};

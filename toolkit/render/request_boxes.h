// Where Xlib drawing requests can paint: boxes around what they draw, for
// the window model (paint.h) and a frame's damage (frame.h).
#pragma once

#include "toolkit/render/rect.h"

#include <X11/Xlib.h>

#include <functional>
#include <string_view>

// A GC's line width and joins as they widen a line's pixels.
struct LineStyle {
    long long width = 1;  // 0 (thin lines) counts as 1
    bool miter = false;
};

// The GC's line style (a huge width when the GC cannot be read).
LineStyle line_style(Display* display, GC gc);

// How far past its path a line's pixels may reach, joins aside.
long long body_reach(const LineStyle& s);

// `a` grown by `by` pixels on every side.
Rect grown(Rect a, long long by);

// The pixels of the segment (x0, y0)-(x1, y1), ends included, grown by `reach`.
Rect segment_box(long long x0, long long y0, long long x1, long long y1, long long reach);

// Calls note(box) for each segment of a polyline drawn through the GC, and
// for each mitred join.
void polyline_boxes(Display* display, GC gc, const XPoint* p, int n, int mode,
                    const std::function<void(Rect)>& note);

// Where a text in `font` drawn at (x, y) can paint: its glyphs' extents,
// anywhere without a font.
Rect string_box(XFontStruct* font, int x, int y, std::string_view text);

// The box around the arcs' rectangles, their closing column and row included.
Rect arcs_box(const XArc* arcs, int n);

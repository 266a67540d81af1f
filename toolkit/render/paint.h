// The painters: every request the toolkit sends that paints a window goes
// through one of these, which send it and tell the window model
// (window_model.h) what it painted, as a tight bounding box within any clip
// rectangles set through paint_set_clip. What is drawn is recorded first
// (frame.h); the painters only send.
//
// Sections: clips; fills; lines and outlines; text; clears, copies and
// images.
#pragma once

#include "toolkit/render/rect.h"

#include <X11/Xlib.h>

#include <string_view>
#include <vector>

// ---- clips ----

// XSetClipRectangles, remembered for the painters' boxes.
void paint_set_clip(Display* display, GC gc, int x_origin, int y_origin, XRectangle* rects, int n,
                    int ordering);
// XSetClipMask(None): the GC paints everywhere again.
void paint_clear_clip(Display* display, GC gc);
// Whether a clip set through paint_set_clip is in force on the GC.
bool paint_clipped(Display* display, GC gc);
// Whether the GC's clip is exactly these rectangles (window coordinates).
bool paint_clip_is(Display* display, GC gc, const std::vector<Rect>& rects);

// ---- fills ----

// XFillRectangle; a known colour when the GC fills solid, copies and
// writes all planes.
void paint_fill_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w,
                          unsigned h);
// XFillRectangles (unknown pixels).
void paint_fill_rectangles(Display* display, Drawable d, GC gc, XRectangle* rects, int n);
// XFillArcs.
void paint_fill_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n);
// ---- lines and outlines ----

// XDrawRectangle; a thin solid outline through such a GC paints known pixels.
void paint_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w, unsigned h);
// XDrawLine; likewise a thin solid line drawn rightwards or downwards.
void paint_line(Display* display, Drawable d, GC gc, int x0, int y0, int x1, int y1);
// XDrawLines.
void paint_lines(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode);
// XDrawSegments.
void paint_segments(Display* display, Drawable d, GC gc, XSegment* segments, int n);
// XDrawArcs.
void paint_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n);
// ---- text ----

// XDrawString in `font` (the GC's font), boxed by the glyphs' extents.
void paint_string(Display* display, Drawable d, GC gc, XFontStruct* font, int x, int y,
                  std::string_view text);
// ---- clears, copies and images ----

// XClearArea without exposures: the background where it is known.
void paint_clear_area(Display* display, Window w, int x, int y, unsigned width, unsigned height);
// XCopyArea into a window (unknown pixels).
void paint_copy_area(Display* display, Drawable src, Drawable dst, GC gc, int src_x, int src_y,
                     unsigned w, unsigned h, int dst_x, int dst_y);
// XPutImage of the image's w x h pixels at (src_x, src_y) to (dst_x,
// dst_y). `from_model`: the image holds the window model's own words for
// those pixels (the compositor blends in them), which are then known where
// the GC copies them unchanged; otherwise the pixels are unknown.
void paint_put_image(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                     int dst_x, int dst_y, unsigned w, unsigned h, bool from_model);

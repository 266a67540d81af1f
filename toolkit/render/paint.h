// The painters: every request the toolkit sends that paints a window goes
// through one of these, which send it and tell the window model
// (window_model.h) what it painted, as a tight bounding box within any clip
// rectangles set through paint_set_clip.
//
// The painters can also record instead of send: a redraw recorded again can
// be compared with its last recording, and only the areas where the two may
// differ painted again.
//
// Sections: clips; fills; lines and outlines; text; clears, copies and
// images; recording; the recording's contents.
#pragma once

#include "toolkit/render/rect.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- clips ----

// XSetClipRectangles, remembered for the painters' boxes.
void paint_set_clip(Display* display, GC gc, int x_origin, int y_origin, XRectangle* rects, int n,
                    int ordering);
// XSetClipMask(None): the GC paints everywhere again.
void paint_clear_clip(Display* display, GC gc);
// Whether a clip set through paint_set_clip is in force on the GC.
bool paint_clipped(Display* display, GC gc);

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
// ---- recording ----

struct PaintRecording;

// Until paint_stop_recording, the painters on `display` note their requests
// instead of sending them; clips still go out as they are set. With
// `defer_composites` the composited boxes are noted as well, not drawn.
void paint_start_recording(Display* display, bool defer_composites = false);
// Whether a recording on `display` notes composited boxes instead of drawing.
bool paint_defers_composites(Display* display);
// Notes a composited box the recording defers: its parameters and the box
// it can paint. A replay sends nothing for it.
void paint_note_composite(Display* display, Window window, std::initializer_list<int> params,
                          const Rect& ink);
// Ends the recording and hands it over.
PaintRecording paint_stop_recording();
// XFlush, but not while recording: the replay goes out with the frame.
void paint_flush(Display* display);
// Sends the recorded requests in order, each with the GC values and clip it
// was recorded with; given `within`, only those that can paint there, clipped
// to it. Leaves each GC as the recording left it.
void paint_replay(const PaintRecording& recording, const std::vector<Rect>* within);
// The areas where the requests of `after` may leave other pixels than those
// of `before` did, drawn over the same pixels; nullopt when either was not
// recorded whole.
std::optional<std::vector<Rect>> paint_changes(const PaintRecording& before,
                                               const PaintRecording& after);
// Whether a replay within `areas` leaves alone what the composited boxes
// the recording deferred show: wherever an area meets a box's ink, an
// opaque fill recorded after the box covers it.
bool paint_keeps_composites(const PaintRecording& recording, const std::vector<Rect>& areas);

// ---- the recording's contents ----

// The GC values a recorded request was made with, and the GC's clip then.
struct PaintGcState {
    XGCValues values{};      // those in `mask`
    unsigned long mask = 0;  // the recorded values (the font only when one was set)
    bool clipped = false;
    std::vector<Rect> clip;  // window coordinates
};

// One recorded request; its numbers, text and boxes lie in its recording's
// pools.
struct PaintRequest {
    enum class Kind : unsigned char {
        fill_rectangle,
        fill_rectangles,
        fill_arcs,
        rectangle,
        line,
        lines,
        segments,
        arcs,
        string,
        clear_area,
        composite  // a deferred composited box
    };
    Kind kind = Kind::fill_rectangle;
    Drawable drawable = 0;
    GC gc = nullptr;              // null for a clear and a composite
    XFontStruct* font = nullptr;  // a string's
    int mode = 0;                 // a polyline's coordinate mode
    std::uint32_t args_at = 0, args_n = 0;    // the request's numbers, in its call's order
    std::uint32_t text_at = 0, text_n = 0;    // a string's text
    std::uint32_t boxes_at = 0, boxes_n = 0;  // where it can paint
    std::size_t state = 0;  // index into the recording's states (none for a clear)
    std::size_t hash = 0;
};

// What the painters noted while recording.
struct PaintRecording {
    Display* display = nullptr;
    // False once a request that cannot be recorded (a copy or an image)
    // came: the requests before it were sent then.
    bool whole = true;
    std::vector<PaintGcState> states;
    std::vector<PaintRequest> requests;
    std::vector<int> args;  // the requests' pools
    std::string text;
    std::vector<Rect> boxes;
    // Each GC's state when the recording ended.
    std::vector<std::pair<GC, PaintGcState>> ends;
};

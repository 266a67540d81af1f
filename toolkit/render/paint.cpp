// Sections: clips; solid colours and thin lines; the painters.
#include "toolkit/render/paint.h"

#include "toolkit/render/request_boxes.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

// ---- clips ---------------------------------------------------------------------

namespace {

// A GC's clip: its rectangles in window coordinates.
struct Clip {
    Display* display = nullptr;
    GC gc = nullptr;
    // Kept in the order paint_set_clip was given them, because set_clip and same_state compare
    // clips element by element.
    std::vector<Rect> rects;
    // The rectangles by their tops, and the tallest one's height: those a
    // box meets start at most that far above it.
    std::vector<Rect> by_top;
    long long tallest = 0;
};

// Holds at most one entry for a display and GC, since paint_set_clip drops the old entry before
// adding the new. A GC without an entry counts as unclipped, while an entry with no rectangles
// lets nothing through; the two cases must stay apart.
std::vector<Clip>& clips() {
    static std::vector<Clip> all;
    return all;
}

// The result points into the vector behind clips(), so setting or clearing a clip can leave it
// dangling. Use it, or copy what is needed from it, before the clips change.
const Clip* clip_of(Display* display, GC gc) {
    for (const Clip& c : clips()) {
        if (c.display == display && c.gc == gc) return &c;
    }
    return nullptr;
}

// Calls f with the parts of `box` the GC's clip lets through.
template <class F>
void within_clip(Display* display, GC gc, Rect box, F f) {
    // f may run several times for one box, once per clip rectangle it meets, and not at all when
    // it meets none. An empty box reaches f in neither branch.
    const Clip* clip = clip_of(display, gc);
    if (!clip) {
        if (!box.empty()) f(box);
        return;
    }
    const auto& rects = clip->by_top;
    // Skips the rectangles that end above the box. With box.y0 at 100 and the tallest rectangle 30
    // high, the search starts at the first top of 70 or more: one that starts at 69 ends at 99 at
    // the latest. The loop stops at the first top at or past box.y1, which the sorting by y0 makes
    // final for those after it too.
    auto r = std::lower_bound(rects.begin(), rects.end(), box.y0 - clip->tallest,
                              [](const Rect& a, long long top) { return a.y0 < top; });
    for (; r != rects.end() && r->y0 < box.y1; ++r) {
        const Rect part = intersect(box, *r);
        if (!part.empty()) f(part);
    }
}

// Marks the box painted with unknown pixels, within the GC's clip.
void unknown(Display* display, Drawable d, GC gc, Rect box) {
    // Looked up first so that a window without a model costs no walk through the clip. known() has
    // no such test; its callers return early when there is no model.
    if (!existing_window_model(display, d)) return;
    within_clip(display, gc, box, [&](Rect part) { model_painted_unknown(display, d, part); });
}

// Marks the box painted with `pixel`, within the GC's clip.
void known(Display* display, Drawable d, GC gc, Rect box, std::uint32_t pixel) {
    within_clip(display, gc, box, [&](Rect part) { model_filled(display, d, part, pixel); });
}

// ---- solid colours and thin lines ------------------------------------------------

// The pixel a request through the GC paints where it paints at all, when
// that is certain: the GC fills solid, copies and writes every plane of the
// window. Also the GC values asked for in `more`.
std::optional<std::uint32_t> solid_pixel(Display* display, Drawable d, GC gc, unsigned long more,
                                         XGCValues& v) {
    // The window's depth tells which bits of the plane mask matter, so without a followed state
    // nothing can be said for certain.
    const WindowState* state = followed_state(display, d);
    if (!state) return std::nullopt;
    // A depth of 24 gives 0xFFFFFF. Depth 32 has a case of its own because shifting a 32-bit long
    // by 32 is undefined.
    const unsigned long planes = state->depth >= 32 ? 0xFFFFFFFFul : (1ul << state->depth) - 1;
    // Bits of the plane mask above the window's depth are ignored, so a mask of 0xFFFFFF passes at
    // depth 24. The values asked for in `more` come back in v through this same call, and
    // thin_line_pixels reads them from there.
    if (!XGetGCValues(display, gc, GCForeground | GCFunction | GCPlaneMask | GCFillStyle | more,
                      &v) ||
        v.function != GXcopy || v.fill_style != FillSolid || (v.plane_mask & planes) != planes)
        return std::nullopt;
    return static_cast<std::uint32_t>(v.foreground & planes);
}

// The pixels of a thin (width 0 or 1) solid line from (x0, y0) rightwards
// or downwards to (x1, y1), as the server draws them: a width of 0 takes
// both ends unless the cap style is CapNotLast, a width of 1 leaves the
// last one out for CapButt and CapNotLast. Empty when not such a line.
Rect thin_line_pixels(const XGCValues& v, long long x0, long long y0, long long x1,
                           long long y1) {
    if (v.line_width > 1 || v.line_style != LineSolid) return {};
    // Sloped lines, lines running left or up, and single points are turned away here. paint_line
    // then marks the whole reach of the segment unknown, which is coarser but still right.
    if ((x0 != x1 && y0 != y1) || x1 < x0 || y1 < y0 || (x0 == x1 && y0 == y1)) return {};
    const bool last = v.line_width == 0 ? v.cap_style != CapNotLast
                                        : v.cap_style == CapRound || v.cap_style == CapProjecting;
    // A line of width 1 with CapButt from (2, 5) to (6, 5) gives (2, 5)-(6, 6), four pixels; with
    // CapProjecting it gives (2, 5)-(7, 6), five.
    const long long end = last ? 1 : 0;
    return x0 == x1 ? Rect{x0, y0, x0 + 1, y1 + end} : Rect{x0, y0, x1 + end, y0 + 1};
}

// What thin_line_pixels and the outline case of paint_rectangle read from v. They pass it to
// solid_pixel as `more`, so a new test on a line value needs its bit here.
constexpr unsigned long kLineValues = GCLineWidth | GCLineStyle | GCCapStyle;

}  // namespace

// ---- the painters ------------------------------------------------------------------

void paint_set_clip(Display* display, GC gc, int x_origin, int y_origin, XRectangle* rects, int n,
                    int ordering) {
    // Goes to the server at once, even during a recording. The recorded requests copy the clip
    // from the table through gc_state, so a clip set past this function would be missed both there
    // and in the window model.
    XSetClipRectangles(display, gc, x_origin, y_origin, rects, n, ordering);
    std::erase_if(clips(), [&](const Clip& c) { return c.display == display && c.gc == gc; });
    Clip clip;
    clip.display = display;
    clip.gc = gc;
    for (int i = 0; i < n; ++i) {
        // The origin is added here, so the table holds window coordinates and a replay can set the
        // same clip with an origin of 0, 0.
        const long long x = static_cast<long long>(rects[i].x) + x_origin;
        const long long y = static_cast<long long>(rects[i].y) + y_origin;
        clip.rects.push_back({x, y, x + rects[i].width, y + rects[i].height});
        clip.tallest = std::max<long long>(clip.tallest, rects[i].height);
    }
    // A second copy, since sorting `rects` itself would break the comparisons that rely on its
    // order.
    clip.by_top = clip.rects;
    std::stable_sort(clip.by_top.begin(), clip.by_top.end(),
                     [](const Rect& a, const Rect& b) { return a.y0 < b.y0; });
    clips().push_back(std::move(clip));
}

// The server's clip and the table change together; an entry left behind would make the model skip
// pixels that are in fact painted.
void paint_clear_clip(Display* display, GC gc) {
    XSetClipMask(display, gc, None);
    std::erase_if(clips(), [&](const Clip& c) { return c.display == display && c.gc == gc; });
}

bool paint_clipped(Display* display, GC gc) { return clip_of(display, gc) != nullptr; }

bool paint_clip_is(Display* display, GC gc, const std::vector<Rect>& rects) {
    const Clip* clip = clip_of(display, gc);
    return clip && clip->rects == rects;
}

void paint_fill_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w,
                          unsigned h) {
    XFillRectangle(display, d, gc, x, y, w, h);
    if (!existing_window_model(display, d)) return;
    const Rect box{x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h};
    XGCValues v{};
    if (const auto pixel = solid_pixel(display, d, gc, 0, v)) {
        known(display, d, gc, box, *pixel);
    } else {
        unknown(display, d, gc, box);
    }
}

void paint_fill_rectangles(Display* display, Drawable d, GC gc, XRectangle* rects, int n) {
    XFillRectangles(display, d, gc, rects, n);
    for (int i = 0; i < n; ++i) {
        unknown(display, d, gc,
                {rects[i].x, rects[i].y, static_cast<long long>(rects[i].x) + rects[i].width,
                 static_cast<long long>(rects[i].y) + rects[i].height});
    }
}

void paint_fill_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n) {
    XFillArcs(display, d, gc, arcs, n);
    if (n > 0) unknown(display, d, gc, arcs_box(arcs, n));
}

void paint_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w, unsigned h) {
    XDrawRectangle(display, d, gc, x, y, w, h);
    if (!existing_window_model(display, d)) return;
    const long long x1 = static_cast<long long>(x) + w, y1 = static_cast<long long>(y) + h;
    // A thin solid outline is its four sides' pixel rows and columns, ends
    // included.
    XGCValues v{};
    const auto pixel = solid_pixel(display, d, gc, kLineValues, v);
    if (pixel && v.line_width <= 1 && v.line_style == LineSolid && w > 0 && h > 0) {
        for (const Rect side :
             {Rect{x, y, x1 + 1, y + 1LL}, Rect{x, y1, x1 + 1, y1 + 1},
              Rect{x, y, x + 1LL, y1 + 1}, Rect{x1, y, x1 + 1, y1 + 1}})
            known(display, d, gc, side, *pixel);
        return;
    }
    // Its joins are right angles: a mitre reaches the half width times the
    // square root of 2, less than the width.
    const Rect outer =
        grown({x, y, x1 + 1, y1 + 1}, std::max<long long>(v.line_width, 1) + 1);
    unknown(display, d, gc, outer);
}

void paint_line(Display* display, Drawable d, GC gc, int x0, int y0, int x1, int y1) {
    XDrawLine(display, d, gc, x0, y0, x1, y1);
    if (!existing_window_model(display, d)) return;
    XGCValues v{};
    if (const auto pixel = solid_pixel(display, d, gc, kLineValues, v)) {
        const Rect line = thin_line_pixels(v, x0, y0, x1, y1);
        if (!line.empty()) {
            known(display, d, gc, line, *pixel);
            return;
        }
    }
    unknown(display, d, gc, segment_box(x0, y0, x1, y1, body_reach(line_style(display, gc))));
}

void paint_lines(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode) {
    XDrawLines(display, d, gc, points, n, mode);
    if (n <= 0 || !existing_window_model(display, d)) return;
    polyline_boxes(display, gc, points, n, mode, [&](Rect b) { unknown(display, d, gc, b); });
}

void paint_segments(Display* display, Drawable d, GC gc, XSegment* segments, int n) {
    XDrawSegments(display, d, gc, segments, n);
    if (n <= 0 || !existing_window_model(display, d)) return;
    const long long reach = body_reach(line_style(display, gc));
    for (int i = 0; i < n; ++i) {
        const XSegment& s = segments[i];
        unknown(display, d, gc, segment_box(s.x1, s.y1, s.x2, s.y2, reach));
    }
}

void paint_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n) {
    XDrawArcs(display, d, gc, arcs, n);
    if (n <= 0 || !existing_window_model(display, d)) return;
    unknown(display, d, gc, grown(arcs_box(arcs, n), body_reach(line_style(display, gc))));
}

void paint_string(Display* display, Drawable d, GC gc, XFontStruct* font, int x, int y,
                  std::string_view text) {
    XDrawString(display, d, gc, x, y, text.data(), static_cast<int>(text.size()));
    if (!existing_window_model(display, d)) return;
    unknown(display, d, gc, string_box(font, x, y, text));
}

void paint_clear_area(Display* display, Window w, int x, int y, unsigned width, unsigned height) {
    XClearArea(display, w, x, y, width, height, False);
    WindowModel* m = existing_window_model(display, w);
    if (!m) return;
    // A zero size reaches the window's edge.
    const long long x1 = width == 0 ? m->width : static_cast<long long>(x) + width;
    const long long y1 = height == 0 ? m->height : static_cast<long long>(y) + height;
    model_cleared(display, w, {x, y, x1, y1});
}

void paint_copy_area(Display* display, Drawable src, Drawable dst, GC gc, int src_x, int src_y,
                     unsigned w, unsigned h, int dst_x, int dst_y) {
    XCopyArea(display, src, dst, gc, src_x, src_y, w, h, dst_x, dst_y);
    unknown(display, dst, gc,
            {dst_x, dst_y, static_cast<long long>(dst_x) + w, static_cast<long long>(dst_y) + h});
}

void paint_put_image(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                     int dst_x, int dst_y, unsigned w, unsigned h, bool from_model) {
    XPutImage(display, d, gc, image, src_x, src_y, dst_x, dst_y, w, h);
    WindowModel* m = existing_window_model(display, d);
    if (!m) return;
    const Rect box{dst_x, dst_y, static_cast<long long>(dst_x) + w,
                   static_cast<long long>(dst_y) + h};
    // The model's own words reach the window unchanged through a GC that
    // copies every plane and is not clipped.
    const WindowState* state = followed_state(display, d);
    XGCValues v{};
    if (from_model && state && !clip_of(display, gc) &&
        XGetGCValues(display, gc, GCFunction | GCPlaneMask, &v) && v.function == GXcopy) {
        const unsigned long planes = state->depth >= 32 ? 0xFFFFFFFFul : (1ul << state->depth) - 1;
        if ((v.plane_mask & planes) == planes) {
            note_stored(*m, box, static_cast<std::uint32_t>(NextRequest(display) - 1));
            return;
        }
    }
    unknown(display, d, gc, box);
}

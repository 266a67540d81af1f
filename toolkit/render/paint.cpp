// Sections: clips; the boxes requests paint; solid colours and thin lines;
// noting requests; the painters; recording, replaying and comparing.
#include "toolkit/render/paint.h"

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

// ---- the boxes requests paint ---------------------------------------------------

struct LineStyle {
    long long width = 1;  // 0 (thin lines) counts as 1
    bool miter = false;
};

// When the GC cannot be read, the line is taken to be 32768 wide, so the boxes derived from it
// come out far too large rather than too small. Too large a box costs extra redrawing, too small a
// one would leave changed pixels unnoticed.
LineStyle line_style(Display* display, GC gc) {
    XGCValues v{};
    if (!XGetGCValues(display, gc, GCLineWidth | GCJoinStyle, &v)) return {1 << 15, false};
    return {std::max(v.line_width, 1), v.join_style == JoinMiter};
}

// How far past its path a line's pixels may reach, joins aside.
long long body_reach(const LineStyle& s) { return s.width / 2 + 1; }

// The sums are not guarded against overflow, so an edge at the very end of the range of long long
// must not come here. That is why callers skip arcs_box when there are no arcs.
Rect grown(Rect a, long long by) { return {a.x0 - by, a.y0 - by, a.x1 + by, a.y1 + by}; }

// Takes the ends in either order. The 1 is added because a Rect leaves out its right and bottom
// edges: the single point (3, 4) with a reach of 1 gives (2, 3)-(5, 6), three pixels each way.
Rect segment_box(long long x0, long long y0, long long x1, long long y1, long long reach) {
    return grown({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1},
                 reach);
}

// Notes a polyline segment by segment; a mitred join reaches out to its
// tip, on the bisector outside the angle, half the width over the sine of
// half the angle from the joint (the server bevels joins sharper than 11
// degrees instead, which stay within the half width).
template <class Note>
void note_polyline(Display* display, GC gc, const XPoint* p, int n, int mode, Note note) {
    const LineStyle style = line_style(display, gc);
    const long long reach = body_reach(style);
    std::vector<std::pair<long long, long long>> pts;
    pts.reserve(static_cast<std::size_t>(n));
    long long x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        // In this mode a point after the first is an offset from the one before it. The running
        // sum is kept in long long, so a long chain of offsets does not wrap the way the 16-bit
        // fields of XPoint would.
        if (mode == CoordModePrevious && i > 0) {
            x += p[i].x;
            y += p[i].y;
        } else {
            x = p[i].x;
            y = p[i].y;
        }
        pts.emplace_back(x, y);
    }
    // A lone point has no segment, so the loop below would note nothing for it. Its box is that of
    // a segment which starts and ends at the same place.
    if (pts.size() == 1) note(segment_box(x, y, x, y, reach));
    for (std::size_t i = 1; i < pts.size(); ++i)
        note(segment_box(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, reach));
    // Other joins stay within half the width of the joint, which the boxes of the segments cover
    // already.
    if (!style.miter) return;
    const double half = static_cast<double>(style.width) / 2;
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const double px = static_cast<double>(pts[i].first), py = static_cast<double>(pts[i].second);
        double ux = static_cast<double>(pts[i - 1].first) - px;
        double uy = static_cast<double>(pts[i - 1].second) - py;
        double vx = static_cast<double>(pts[i + 1].first) - px;
        double vy = static_cast<double>(pts[i + 1].second) - py;
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        // Dividing by a zero length would spoil the directions below, so this case takes a square
        // around the joint instead. The factor 10.5 is just above 1 / 0.0958, about 10.44, the
        // longest mitre in half widths that the limit further down lets through.
        if (lu == 0 || lv == 0) {
            // A repeated point: its join's direction is not worth working out.
            note(segment_box(pts[i].first, pts[i].second, pts[i].first, pts[i].second,
                             static_cast<long long>(std::ceil(10.5 * half)) + 2));
            continue;
        }
        ux /= lu;
        uy /= lu;
        vx /= lv;
        vy /= lv;
        // Rounding can push the dot product of two unit vectors slightly past 1, which would put a
        // negative number under the square root on the next line.
        const double cosine = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
        const double s = std::sqrt((1 - cosine) / 2);  // sine of half the angle
        // The unit vectors u and v run from the joint to its neighbours, so their sum points into
        // the angle and its negative points to the tip. On a straight run the two cancel and leave
        // no direction, which the test of lb catches before the division.
        const double bx = -(ux + vx), by = -(uy + vy), lb = std::hypot(bx, by);
        // 0.0958 is the sine of 5.5 degrees, half of the 11 degrees at which the server turns from
        // a mitre to a bevel.
        if (s < 0.0958 || lb < 1e-9) continue;  // bevelled, or straight on
        // For the path (0, 0), (10, 0), (10, 10) with a width of 10, half is 5 and the sine of 45
        // degrees is about 0.707, so ext is about 7.07. The bisector (1, -1) then puts the tip
        // near (15, -5).
        const double ext = half / s;
        const double tx = px + bx / lb * ext, ty = py + by / lb * ext;
        note({static_cast<long long>(std::floor(std::min(px, tx))) - 2,
              static_cast<long long>(std::floor(std::min(py, ty))) - 2,
              static_cast<long long>(std::ceil(std::max(px, tx))) + 3,
              static_cast<long long>(std::ceil(std::max(py, ty))) + 3});
    }
}

// Where a text in `font` drawn at (x, y) can paint: its glyphs' extents,
// anywhere without a font.
Rect string_box(XFontStruct* font, int x, int y, std::string_view text) {
    // A quarter of the range stands for "anywhere": the width of such a box, and the box grown by
    // a line's reach, still fit in a long long, which the full limits would not allow.
    if (!font) return {LLONG_MIN / 4, LLONG_MIN / 4, LLONG_MAX / 4, LLONG_MAX / 4};
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    // Worked out from the metrics in the font structure on the client's side, so measuring a text
    // needs no answer from the server.
    XTextExtents(font, text.data(), static_cast<int>(text.size()), &direction, &ascent, &descent,
                 &overall);
    // y is the baseline, so the ascent goes up from it and the descent down. lbearing can be
    // negative, for a glyph that starts left of x.
    return {
        static_cast<long long>(x) + overall.lbearing, static_cast<long long>(y) - overall.ascent,
        static_cast<long long>(x) + overall.rbearing, static_cast<long long>(y) + overall.descent};
}

// The four sides of an outline, as wide as its lines reach.
std::vector<Rect> outline_boxes(long long x, long long y, long long x1, long long y1,
                                long long reach) {
    // Four strips rather than one large box, so that a changed outline does not count whatever
    // lies inside it as changed. x1 and y1 are the last column and row of the outline itself,
    // hence the 1 added to them.
    return {grown({x, y, x1 + 1, y + 1}, reach), grown({x, y1, x1 + 1, y1 + 1}, reach),
            grown({x, y, x + 1, y1 + 1}, reach), grown({x1, y, x1 + 1, y1 + 1}, reach)};
}

Rect arcs_box(const XArc* arcs, int n) {
    // Starts inside out so that the first arc replaces all four edges. With n at 0 this inverted
    // box would be returned as it is, so callers ask for it with n above 0.
    Rect box{LLONG_MAX, LLONG_MAX, LLONG_MIN, LLONG_MIN};
    for (int i = 0; i < n; ++i) {
        const XArc& a = arcs[i];
        // The 1 is there because an arc's outline touches the column x + width and the row y +
        // height.
        box = {std::min<long long>(box.x0, a.x), std::min<long long>(box.y0, a.y),
               std::max<long long>(box.x1, static_cast<long long>(a.x) + a.width + 1),
               std::max<long long>(box.y1, static_cast<long long>(a.y) + a.height + 1)};
    }
    return box;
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

// ---- noting requests -------------------------------------------------------------

// The GC values a recorded request keeps (all a client can read back but
// the tile and the stipple, which the toolkit never sets).
constexpr unsigned long kRecordedValues =
    GCFunction | GCPlaneMask | GCForeground | GCBackground | GCLineWidth | GCLineStyle |
    GCCapStyle | GCJoinStyle | GCFillStyle | GCFillRule | GCFont | GCSubwindowMode |
    GCGraphicsExposures | GCDashOffset | GCArcMode | GCTileStipXOrigin | GCTileStipYOrigin;

// The values that decide what a request of this kind paints.
unsigned long values_used(PaintRequest::Kind kind) {
    // A value listed for a kind is compared and replayed with it. One too many makes unchanged
    // requests look changed; one too few would let a replay paint with whatever the GC held at
    // that moment.
    constexpr unsigned long fills = GCFunction | GCPlaneMask | GCForeground | GCBackground |
                                    GCFillStyle | GCSubwindowMode | GCTileStipXOrigin |
                                    GCTileStipYOrigin;
    constexpr unsigned long lines =
        fills | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCDashOffset;
    using Kind = PaintRequest::Kind;
    switch (kind) {
    case Kind::fill_rectangle:
    case Kind::fill_rectangles: return fills;
    case Kind::fill_arcs: return fills | GCArcMode;
    case Kind::string: return fills | GCFont;
    // These two carry no GC, so there is nothing to keep for them.
    case Kind::clear_area:
    case Kind::composite: return 0;
    // Outlines, lines, polylines, segments and arcs: the kinds drawn with a line.
    default: return lines;
    }
}

// One recording at a time for the whole process. state_hashes runs parallel to recording.states,
// and last_states holds indexes into it, so the three must be filled and cleared together.
struct Recorder {
    bool on = false;
    // Merely reported through paint_defers_composites; the painters here record the same way
    // whichever value it has.
    bool defer_composites = false;
    PaintRecording recording;
    std::vector<std::size_t> state_hashes;                // per recorded state
    std::vector<std::pair<GC, std::size_t>> last_states;  // each GC's latest state
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

// A recording belongs to one display. Painting on another display meanwhile goes straight to its
// server.
bool recording(Display* display) {
    const Recorder& r = recorder();
    return r.on && r.recording.display == display;
}

// Looks at just the values whose bit is in the mask, as the others were not asked for and say
// nothing about the GC.
bool same_values(const XGCValues& a, const XGCValues& b, unsigned long mask) {
    auto differs = [&](unsigned long bit, auto x, auto y) { return (mask & bit) && x != y; };
    return !(differs(GCFunction, a.function, b.function) ||
             differs(GCPlaneMask, a.plane_mask, b.plane_mask) ||
             differs(GCForeground, a.foreground, b.foreground) ||
             differs(GCBackground, a.background, b.background) ||
             differs(GCLineWidth, a.line_width, b.line_width) ||
             differs(GCLineStyle, a.line_style, b.line_style) ||
             differs(GCCapStyle, a.cap_style, b.cap_style) ||
             differs(GCJoinStyle, a.join_style, b.join_style) ||
             differs(GCFillStyle, a.fill_style, b.fill_style) ||
             differs(GCFillRule, a.fill_rule, b.fill_rule) || differs(GCFont, a.font, b.font) ||
             differs(GCSubwindowMode, a.subwindow_mode, b.subwindow_mode) ||
             differs(GCGraphicsExposures, a.graphics_exposures, b.graphics_exposures) ||
             differs(GCDashOffset, a.dash_offset, b.dash_offset) ||
             differs(GCArcMode, a.arc_mode, b.arc_mode) ||
             differs(GCTileStipXOrigin, a.ts_x_origin, b.ts_x_origin) ||
             differs(GCTileStipYOrigin, a.ts_y_origin, b.ts_y_origin));
}

// Equal masks come first, so that a.mask can stand for both in same_values. Clips with the same
// rectangles in another order count as different, which can cost a needless redraw but does not
// hide a change.
bool same_state(const PaintGcState& a, const PaintGcState& b) {
    return a.mask == b.mask && same_values(a.values, b.values, a.mask) && a.clipped == b.clipped &&
           a.clip == b.clip;
}

// The GC's values in `wanted` and its clip.
PaintGcState gc_state(Display* display, GC gc, unsigned long wanted) {
    PaintGcState state;
    // If the values cannot be read the mask is 0. A replay then changes nothing on the GC, and
    // paint_changes, which wants GCFunction in each state's mask, declines to compare.
    state.mask = XGetGCValues(display, gc, wanted, &state.values) ? wanted : 0;
    // A font never set reads back as an id with one of its top three bits set.
    if (state.values.font & 0xE0000000ul) state.mask &= ~static_cast<unsigned long>(GCFont);
    if (const Clip* c = clip_of(display, gc)) {
        state.clipped = true;
        // Copied, because the entry in clips() may be replaced or erased long before the recording
        // is replayed.
        state.clip = c->rects;
    }
    return state;
}

// Mixes values a word at a time.
struct Hasher {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    Hasher& word(std::uint64_t v) {
        // The multiplication spreads the word upwards and the shift brings high bits back down, so
        // the order of the words counts. Equal hashes are a hint and no proof: paint_changes goes
        // on to compare the requests themselves.
        h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        return *this;
    }
    template <class T>
    Hasher& add(T value) {
        // Pointers go in by address, so a hash means something just within the process that made
        // it.
        if constexpr (std::is_pointer_v<T>) {
            return word(reinterpret_cast<std::uintptr_t>(value));
        } else {
            return word(static_cast<std::uint64_t>(value));
        }
    }
    Hasher& add_text(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); i += 8) {
            // The last group of fewer than 8 bytes is filled up with zero bytes. The length added
            // at the end keeps such a text apart from one that really ends in zero bytes.
            std::uint64_t w = 0;
            std::memcpy(&w, text.data() + i, std::min<std::size_t>(8, text.size() - i));
            word(w);
        }
        return word(text.size());
    }
};

// Not every value goes in; the join and cap styles, for example, are left out. States that differ
// in those alone share a hash and are told apart by same_state.
std::size_t state_hash(const PaintGcState& s) {
    Hasher h;
    const XGCValues& v = s.values;
    h.add(s.mask);
    for (const unsigned long value :
         {static_cast<unsigned long>(v.function), v.plane_mask, v.foreground, v.background,
          static_cast<unsigned long>(v.line_width), static_cast<unsigned long>(v.line_style),
          static_cast<unsigned long>(v.fill_style), static_cast<unsigned long>(v.font)})
        h.add(value);
    h.add(s.clipped);
    for (const Rect& r : s.clip) h.add(r.x0).add(r.y0).add(r.x1).add(r.y1);
    return h.h;
}

// Starts noting a request; its numbers, text and boxes follow, then
// finish_request.
PaintRequest& begin_request(PaintRequest::Kind kind, Drawable d, GC gc, int mode = 0,
                            XFontStruct* font = nullptr) {
    PaintRecording& rec = recorder().recording;
    // Numbers, texts and boxes of all requests lie in shared arrays, and a request keeps offsets
    // because the arrays move as they grow. The add_ functions append to the last request, so one
    // must be finished before the next begins. The returned reference holds until then.
    PaintRequest& q = rec.requests.emplace_back();
    q.kind = kind;
    q.drawable = d;
    q.gc = gc;
    q.font = font;
    q.mode = mode;
    q.args_at = static_cast<std::uint32_t>(rec.args.size());
    q.text_at = static_cast<std::uint32_t>(rec.text.size());
    q.boxes_at = static_cast<std::uint32_t>(rec.boxes.size());
    return q;
}

// Adds to the request begun last. Its numbers stay contiguous because nothing else is begun
// between begin_request and finish_request.
void add_args(std::initializer_list<int> values) {
    PaintRecording& rec = recorder().recording;
    rec.args.insert(rec.args.end(), values);
    rec.requests.back().args_n += static_cast<std::uint32_t>(values.size());
}

void add_box(const Rect& box) {
    PaintRecording& rec = recorder().recording;
    rec.boxes.push_back(box);
    ++rec.requests.back().boxes_n;
}

void add_text(std::string_view text) {
    PaintRecording& rec = recorder().recording;
    rec.text += text;
    rec.requests.back().text_n += static_cast<std::uint32_t>(text.size());
}

// Notes arcs' numbers.
void add_arcs(const XArc* arcs, int n) {
    for (int i = 0; i < n; ++i) {
        const XArc& a = arcs[i];
        // Six numbers an arc, in the order in which send puts them back into an XArc.
        add_args({a.x, a.y, a.width, a.height, a.angle1, a.angle2});
    }
}

// The GC's state for the request begun last, its boxes cut to its clip, and
// its hash.
void finish_request(Display* display) {
    Recorder& r = recorder();
    PaintRecording& rec = r.recording;
    PaintRequest& request = rec.requests.back();
    std::size_t state_h = 0;
    Rect bound{LLONG_MIN, LLONG_MIN, LLONG_MAX, LLONG_MAX};
    if (request.gc) {
        // Read now rather than at replay, since the caller may change the GC between one request
        // and the next.
        PaintGcState state = gc_state(display, request.gc, values_used(request.kind));
        // The GC's last state, if this is it again.
        auto last = std::find_if(r.last_states.begin(), r.last_states.end(),
                                 [&](const auto& l) { return l.first == request.gc; });
        // An index equal to the number of states means "not stored yet". Just the latest state of
        // this GC is tried: one that goes from A to B and back to A is stored three times, which
        // costs space but changes no result, as states are compared by value.
        std::size_t index = rec.states.size();
        if (last != r.last_states.end() && same_state(rec.states[last->second], state))
            index = last->second;
        if (index == rec.states.size()) {
            r.state_hashes.push_back(state_hash(state));
            rec.states.push_back(std::move(state));
            if (last != r.last_states.end()) {
                last->second = index;
            } else {
                r.last_states.emplace_back(request.gc, index);
            }
        }
        request.state = index;
        state_h = r.state_hashes[index];
        // Nothing outside the clip is painted.
        const PaintGcState& s = rec.states[index];
        if (s.clipped) {
            // Starts empty, so a clip without rectangles drops all the boxes of the request. With
            // several rectangles the bound also spans the gaps between them: (0, 0)-(10, 10) and
            // (90, 0)-(100, 10) give (0, 0)-(100, 10). The boxes may therefore claim more than is
            // painted, but not less.
            bound = {};
            for (const Rect& c : s.clip) bound = bounding(bound, c);
        }
    }
    // Packs the remaining boxes towards the front in place. kept does not overtake i, so no box is
    // overwritten before it is read, and the resize is valid because this request's boxes are the
    // last in the array.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < request.boxes_n; ++i) {
        const Rect b = intersect(rec.boxes[request.boxes_at + i], bound);
        if (!b.empty()) rec.boxes[request.boxes_at + kept++] = b;
    }
    rec.boxes.resize(request.boxes_at + kept);
    request.boxes_n = kept;
    // Comes last, as it needs the finished numbers and text as well as the hash of the state.
    // paint_changes looks for partners by this value, so whatever its comparison treats as equal
    // must hash alike.
    Hasher h;
    h.add(request.kind).add(request.drawable).add(request.gc).add(request.font).add(request.mode);
    for (std::uint32_t i = 0; i < request.args_n; ++i) h.add(rec.args[request.args_at + i]);
    h.add_text(std::string_view(rec.text).substr(request.text_at, request.text_n)).add(state_h);
    request.hash = h.h;
}

// Each GC's state as the recording ends.
void note_ends(PaintRecording& rec) {
    // Takes one full set of values for each GC used. Requests keep just the values their kind
    // needs, whereas paint_replay has to leave the GC as its owner last set it. Reading the GC
    // here is right because nothing has replayed on it yet.
    for (const PaintRequest& q : rec.requests) {
        if (!q.gc) continue;
        const bool seen = std::any_of(rec.ends.begin(), rec.ends.end(),
                                      [&](const auto& end) { return end.first == q.gc; });
        if (!seen) rec.ends.emplace_back(q.gc, gc_state(rec.display, q.gc, kRecordedValues));
    }
}

// A request that cannot wait for a replay: what was recorded goes out first,
// and the recording carries on without them, no longer whole.
void send_recorded_so_far(Display* display) {
    if (!recording(display)) return;
    Recorder& r = recorder();
    // Read before stopping, which resets it.
    const bool defer_composites = r.defer_composites;
    // The order matters: paint_replay goes through the painters, and with recording still on they
    // would note the requests again instead of sending them.
    PaintRecording so_far = paint_stop_recording();
    paint_replay(so_far, nullptr);
    paint_start_recording(display, defer_composites);
    // Set after the restart, which begins with a fresh recording. paint_changes refuses recordings
    // that are not whole, because the requests already sent are absent from them.
    r.recording.whole = false;
}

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

void paint_fill_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w,
                          unsigned h) {
    // While recording, a painter notes the request and returns: nothing is sent and the window
    // model stays untouched. Both happen when send calls the same painter during a replay.
    if (recording(display)) {
        begin_request(PaintRequest::Kind::fill_rectangle, d, gc);
        add_args({x, y, static_cast<int>(w), static_cast<int>(h)});
        // x is widened before the addition. Adding an unsigned w to a negative int would convert x
        // to unsigned, so x = -5 and w = 3 would give a huge number instead of -2.
        add_box({x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h});
        finish_request(display);
        return;
    }
    XFillRectangle(display, d, gc, x, y, w, h);
    if (!existing_window_model(display, d)) return;
    const Rect box{x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h};
    XGCValues v{};
    // The model learns the colour just when the GC makes it certain; otherwise the area becomes
    // unknown, so that stale pixels are not taken for current ones.
    if (const auto pixel = solid_pixel(display, d, gc, 0, v)) {
        known(display, d, gc, box, *pixel);
    } else {
        unknown(display, d, gc, box);
    }
}

void paint_fill_rectangles(Display* display, Drawable d, GC gc, XRectangle* rects, int n) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::fill_rectangles, d, gc);
        for (int i = 0; i < n; ++i) {
            add_args({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
            add_box({rects[i].x, rects[i].y, static_cast<long long>(rects[i].x) + rects[i].width,
                     static_cast<long long>(rects[i].y) + rects[i].height});
        }
        finish_request(display);
        return;
    }
    XFillRectangles(display, d, gc, rects, n);
    // Marked unknown whatever the GC holds. For a fill whose colour the model should keep,
    // paint_fill_rectangle is the one that works it out.
    for (int i = 0; i < n; ++i) {
        unknown(display, d, gc,
                {rects[i].x, rects[i].y, static_cast<long long>(rects[i].x) + rects[i].width,
                 static_cast<long long>(rects[i].y) + rects[i].height});
    }
}

void paint_fill_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::fill_arcs, d, gc);
        add_arcs(arcs, n);
        if (n > 0) add_box(arcs_box(arcs, n));
        finish_request(display);
        return;
    }
    XFillArcs(display, d, gc, arcs, n);
    if (n > 0) unknown(display, d, gc, arcs_box(arcs, n));
}

void paint_rectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned w, unsigned h) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::rectangle, d, gc);
        add_args({x, y, static_cast<int>(w), static_cast<int>(h)});
        // The reach is the full width plus 1, which also takes in the mitred corners.
        for (const Rect& side :
             outline_boxes(x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h,
                           line_style(display, gc).width + 1))
            add_box(side);
        finish_request(display);
        return;
    }
    XDrawRectangle(display, d, gc, x, y, w, h);
    if (!existing_window_model(display, d)) return;
    const long long x1 = static_cast<long long>(x) + w, y1 = static_cast<long long>(y) + h;
    // A thin solid outline is its four sides' pixel rows and columns, ends
    // included.
    XGCValues v{};
    const auto pixel = solid_pixel(display, d, gc, kLineValues, v);
    // Outlines without width or height are left to the unknown case below. The four sides share
    // their corner pixels, which are then noted twice with the same colour.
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
    if (recording(display)) {
        begin_request(PaintRequest::Kind::line, d, gc);
        add_args({x0, y0, x1, y1});
        add_box(segment_box(x0, y0, x1, y1, body_reach(line_style(display, gc))));
        finish_request(display);
        return;
    }
    XDrawLine(display, d, gc, x0, y0, x1, y1);
    if (!existing_window_model(display, d)) return;
    XGCValues v{};
    if (const auto pixel = solid_pixel(display, d, gc, kLineValues, v)) {
        // Comes back empty for lines whose exact pixels it does not work out; those drop through
        // to the box around the segment.
        const Rect line = thin_line_pixels(v, x0, y0, x1, y1);
        if (!line.empty()) {
            known(display, d, gc, line, *pixel);
            return;
        }
    }
    unknown(display, d, gc, segment_box(x0, y0, x1, y1, body_reach(line_style(display, gc))));
}

void paint_lines(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::lines, d, gc, mode);
        for (int i = 0; i < n; ++i) add_args({points[i].x, points[i].y});
        // The same walk over the points serves both uses: here it stores the boxes with the
        // request, below it marks them unknown in the model.
        if (n > 0) note_polyline(display, gc, points, n, mode, add_box);
        finish_request(display);
        return;
    }
    XDrawLines(display, d, gc, points, n, mode);
    if (n <= 0 || !existing_window_model(display, d)) return;
    note_polyline(display, gc, points, n, mode, [&](Rect b) { unknown(display, d, gc, b); });
}

void paint_segments(Display* display, Drawable d, GC gc, XSegment* segments, int n) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::segments, d, gc);
        const long long reach = body_reach(line_style(display, gc));
        for (int i = 0; i < n; ++i) {
            const XSegment& g = segments[i];
            add_args({g.x1, g.y1, g.x2, g.y2});
            add_box(segment_box(g.x1, g.y1, g.x2, g.y2, reach));
        }
        finish_request(display);
        return;
    }
    XDrawSegments(display, d, gc, segments, n);
    if (n <= 0 || !existing_window_model(display, d)) return;
    const long long reach = body_reach(line_style(display, gc));
    for (int i = 0; i < n; ++i) {
        const XSegment& s = segments[i];
        unknown(display, d, gc, segment_box(s.x1, s.y1, s.x2, s.y2, reach));
    }
}

void paint_arcs(Display* display, Drawable d, GC gc, XArc* arcs, int n) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::arcs, d, gc);
        add_arcs(arcs, n);
        // The check on n comes first, since growing the inverted box of no arcs would overflow.
        if (n > 0) add_box(grown(arcs_box(arcs, n), body_reach(line_style(display, gc))));
        finish_request(display);
        return;
    }
    XDrawArcs(display, d, gc, arcs, n);
    if (n <= 0 || !existing_window_model(display, d)) return;
    unknown(display, d, gc, grown(arcs_box(arcs, n), body_reach(line_style(display, gc))));
}

void paint_string(Display* display, Drawable d, GC gc, XFontStruct* font, int x, int y,
                  std::string_view text) {
    if (recording(display)) {
        begin_request(PaintRequest::Kind::string, d, gc, 0, font);
        add_args({x, y});
        add_text(text);
        // `font` serves to measure; the server draws with the font in the GC. The box therefore
        // fits when the GC holds the same font.
        add_box(string_box(font, x, y, text));
        finish_request(display);
        return;
    }
    XDrawString(display, d, gc, x, y, text.data(), static_cast<int>(text.size()));
    if (!existing_window_model(display, d)) return;
    unknown(display, d, gc, string_box(font, x, y, text));
}

void paint_clear_area(Display* display, Window w, int x, int y, unsigned width, unsigned height) {
    if (recording(display)) {
        // A zero size reaches the window's edge.
        const WindowState* state = followed_state(display, w);
        const long long edge = LLONG_MAX / 4;
        const long long x1 = width   ? static_cast<long long>(x) + width
                             : state ? state->width
                                     : edge;
        const long long y1 = height  ? static_cast<long long>(y) + height
                             : state ? state->height
                                     : edge;
        begin_request(PaintRequest::Kind::clear_area, w, nullptr);
        // The sizes are kept as given, a zero included, so a full replay clears up to the edge the
        // window has at that time.
        add_args({x, y, static_cast<int>(width), static_cast<int>(height)});
        add_box({x, y, x1, y1});
        finish_request(display);
        return;
    }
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
    // The source may be a drawable that recorded requests paint to, so they have to arrive before
    // its pixels are copied.
    send_recorded_so_far(display);
    XCopyArea(display, src, dst, gc, src_x, src_y, w, h, dst_x, dst_y);
    // The copied pixels are not looked up in the source's model, so the target area is unknown
    // from here on.
    unknown(display, dst, gc,
            {dst_x, dst_y, static_cast<long long>(dst_x) + w, static_cast<long long>(dst_y) + h});
}

void paint_put_image(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                     int dst_x, int dst_y, unsigned w, unsigned h, bool from_model) {
    // None of the kinds that send replays carries an image's pixels, so the image cannot be put
    // off. What was recorded before goes first to keep the order of painting.
    send_recorded_so_far(display);
    XPutImage(display, d, gc, image, src_x, src_y, dst_x, dst_y, w, h);
    WindowModel* m = existing_window_model(display, d);
    if (!m) return;
    const Rect box{dst_x, dst_y, static_cast<long long>(dst_x) + w,
                   static_cast<long long>(dst_y) + h};
    // The model's own words reach the window unchanged through a GC that
    // copies every plane and is not clipped.
    const WindowState* state = followed_state(display, d);
    XGCValues v{};
    // Each condition guards the claim that the server now holds the model's words: a clip, another
    // function or a missing plane would leave some pixels different. When one fails, the box is
    // marked unknown instead.
    if (from_model && state && !clip_of(display, gc) &&
        XGetGCValues(display, gc, GCFunction | GCPlaneMask, &v) && v.function == GXcopy) {
        const unsigned long planes = state->depth >= 32 ? 0xFFFFFFFFul : (1ul << state->depth) - 1;
        if ((v.plane_mask & planes) == planes) {
            // NextRequest is the number the following request will get, so one less is the last
            // request sent, the XPutImage above. Anything that sends a request in between would
            // make this the wrong number.
            note_stored(*m, box, static_cast<std::uint32_t>(NextRequest(display) - 1));
            return;
        }
    }
    unknown(display, d, gc, box);
}

// ---- recording, replaying and comparing ---------------------------------------------

void paint_start_recording(Display* display, bool defer_composites) {
    // Drops whatever an earlier recording left behind. The hashes and last states must go with it,
    // as they refer to positions in its list of states.
    Recorder& r = recorder();
    r.on = true;
    r.defer_composites = defer_composites;
    r.recording = PaintRecording{};
    r.recording.display = display;
    r.state_hashes.clear();
    r.last_states.clear();
}

bool paint_defers_composites(Display* display) {
    return recording(display) && recorder().defer_composites;
}

// Does nothing outside a recording. The request takes part in comparisons through its numbers and
// in paint_keeps_composites through its box, while paint_replay passes it over.
void paint_note_composite(Display* display, Window window, std::initializer_list<int> params,
                          const Rect& ink) {
    if (!recording(display)) return;
    begin_request(PaintRequest::Kind::composite, window, nullptr);
    add_args(params);
    add_box(ink);
    finish_request(display);
}

PaintRecording paint_stop_recording() {
    Recorder& r = recorder();
    r.on = false;
    r.defer_composites = false;
    // Must run before the recording is moved out, and before the caller changes the GCs again.
    // Until the next start the recorder holds a moved-from recording, which recording() hides by
    // testing `on`.
    note_ends(r.recording);
    return std::move(r.recording);
}

void paint_flush(Display* display) {
    // Recorded requests have not been sent, so a flush would not bring them to the screen.
    if (!recording(display)) XFlush(display);
}

namespace {

// Which 8-pixel tiles of an area some rectangles reach: a quick test of
// whether a box meets them.
class TileMask {
public:
    TileMask(const std::vector<Rect>& rects) {
        // The grid starts at the corner of the rectangles' common bounds, not at the window's
        // origin, so the bits cover no more than that area.
        for (const Rect& r : rects) box_ = bounding(box_, r);
        if (box_.empty()) return;
        // x1 is not part of the box, hence the 1 taken off: a box 16 wide has its last pixel at
        // offset 15, tile 1, so it takes 2 columns.
        columns_ = tile(box_.x1 - 1 - box_.x0) + 1;
        rows_ = tile(box_.y1 - 1 - box_.y0) + 1;
        // A row is a whole number of 64-bit words, so a run of columns can be set or tested a word
        // at a time.
        words_ = (columns_ + 63) / 64;
        bits_.assign(static_cast<std::size_t>(words_ * rows_), 0);
        for (const Rect& r : rects) {
            if (r.empty()) continue;
            for (long long row = tile(r.y0 - box_.y0); row <= tile(r.y1 - 1 - box_.y0); ++row)
                set_run(row, tile(r.x0 - box_.x0), tile(r.x1 - 1 - box_.x0));
        }
    }
    // Whether `b` may meet the rectangles: it meets a tile they reach.
    bool meets(const Rect& b) const {
        // Cutting to the common bounds keeps the offsets from going negative and the word indexes
        // inside bits_. A yes can be wrong, when box and rectangle share a tile but no pixel; a no
        // is certain. A needless yes costs a request that the clip then swallows.
        const Rect part = intersect(b, box_);
        if (part.empty()) return false;
        const long long c0 = tile(part.x0 - box_.x0), c1 = tile(part.x1 - 1 - box_.x0);
        for (long long row = tile(part.y0 - box_.y0); row <= tile(part.y1 - 1 - box_.y0); ++row) {
            for (long long w = c0 / 64; w <= c1 / 64; ++w) {
                if (bits_[static_cast<std::size_t>(row * words_ + w)] & run_bits(w, c0, c1))
                    return true;
            }
        }
        return false;
    }

private:
    static long long tile(long long offset) { return offset >> 3; }
    // The bits of word w for columns c0..c1.
    static std::uint64_t run_bits(long long w, long long c0, long long c1) {
        // For columns 60 to 70, word 0 gets lo 60 and hi 63, word 1 gets lo 0 and hi 6. Valid for
        // words the run touches, which is what both callers loop over.
        const long long lo = std::max(c0 - w * 64, 0LL), hi = std::min(c1 - w * 64, 63LL);
        // With hi at 63 the shift would be by 64, which is undefined, so the full word is written
        // out.
        const std::uint64_t upto = hi == 63 ? ~0ull : (1ull << (hi + 1)) - 1;
        return upto & ~((1ull << lo) - 1);
    }
    void set_run(long long row, long long c0, long long c1) {
        for (long long w = c0 / 64; w <= c1 / 64; ++w)
            bits_[static_cast<std::size_t>(row * words_ + w)] |= run_bits(w, c0, c1);
    }

    Rect box_{};
    long long columns_ = 0, rows_ = 0, words_ = 0;
    std::vector<std::uint64_t> bits_;
};

// Gives the GC this clip, unless it has it already.
void set_clip(Display* display, GC gc, bool clipped, const std::vector<Rect>& clip) {
    const Clip* now = clip_of(display, gc);
    if (!clipped) {
        if (now) paint_clear_clip(display, gc);
        return;
    }
    // Saves a request when the clip is already in place. A clip that had to be clamped below is
    // stored clamped, so it does not match here and is simply sent again.
    if (now && now->rects == clip) return;
    auto coord = [](long long v) {
        return static_cast<short>(std::clamp<long long>(v, SHRT_MIN, SHRT_MAX));
    };
    std::vector<XRectangle> rects;
    rects.reserve(clip.size());
    for (const Rect& c : clip) {
        const short x = coord(c.x0), y = coord(c.y0);
        // The size is measured from the clamped corner, so the far edge stays put: x from -40000
        // to 100 becomes x = -32768 with a width of 32868, which still ends at 100.
        rects.push_back(
            {x, y, static_cast<unsigned short>(std::clamp<long long>(c.x1 - x, 0, USHRT_MAX)),
             static_cast<unsigned short>(std::clamp<long long>(c.y1 - y, 0, USHRT_MAX))});
    }
    // Declared Unsorted because recorded clips, and the pieces paint_replay cuts from them, come
    // in no promised order.
    paint_set_clip(display, gc, 0, 0, rects.data(), static_cast<int>(rects.size()), Unsorted);
}

// The request's numbers, `per` at a time, made into Xlib's records.
template <class T, class Make>
std::vector<T>& unpacked(const int* a, std::size_t n, std::size_t per, Make make) {
    // Reused from call to call to save allocations. The reference is good until the same place in
    // send unpacks again, so it must not be kept.
    static std::vector<T> records;
    records.clear();
    for (std::size_t i = 0; i + per <= n; i += per) records.push_back(make(a + i));
    return records;
}

// Goes through the painters so that the window model follows the replay. The GC must already hold
// the request's state and clip, which paint_replay sees to.
void send(const PaintRecording& rec, const PaintRequest& q) {
    Display* display = rec.display;
    const int* a = rec.args.data() + q.args_at;
    const std::size_t n = q.args_n;
    // The numbers came from 16-bit fields of Xlib's records, so narrowing them again gives back
    // the same values.
    auto s16 = [](int v) { return static_cast<short>(v); };
    auto u16 = [](int v) { return static_cast<unsigned short>(v); };
    using Kind = PaintRequest::Kind;
    switch (q.kind) {
    case Kind::fill_rectangle:
        paint_fill_rectangle(display, q.drawable, q.gc, a[0], a[1], static_cast<unsigned>(a[2]),
                             static_cast<unsigned>(a[3]));
        break;
    case Kind::rectangle:
        paint_rectangle(display, q.drawable, q.gc, a[0], a[1], static_cast<unsigned>(a[2]),
                        static_cast<unsigned>(a[3]));
        break;
    case Kind::fill_rectangles: {
        auto& rects = unpacked<XRectangle>(a, n, 4, [&](const int* v) {
            return XRectangle{s16(v[0]), s16(v[1]), u16(v[2]), u16(v[3])};
        });
        paint_fill_rectangles(display, q.drawable, q.gc, rects.data(),
                              static_cast<int>(rects.size()));
        break;
    }
    case Kind::fill_arcs:
    case Kind::arcs: {
        auto& arcs = unpacked<XArc>(a, n, 6, [&](const int* v) {
            return XArc{s16(v[0]), s16(v[1]), u16(v[2]), u16(v[3]), s16(v[4]), s16(v[5])};
        });
        if (q.kind == Kind::arcs)
            paint_arcs(display, q.drawable, q.gc, arcs.data(), static_cast<int>(arcs.size()));
        else
            paint_fill_arcs(display, q.drawable, q.gc, arcs.data(), static_cast<int>(arcs.size()));
        break;
    }
    case Kind::line: paint_line(display, q.drawable, q.gc, a[0], a[1], a[2], a[3]); break;
    case Kind::lines: {
        auto& points = unpacked<XPoint>(
            a, n, 2, [&](const int* v) { return XPoint{s16(v[0]), s16(v[1])}; });
        paint_lines(display, q.drawable, q.gc, points.data(), static_cast<int>(points.size()),
                    q.mode);
        break;
    }
    case Kind::segments: {
        auto& segments = unpacked<XSegment>(a, n, 4, [&](const int* v) {
            return XSegment{s16(v[0]), s16(v[1]), s16(v[2]), s16(v[3])};
        });
        paint_segments(display, q.drawable, q.gc, segments.data(),
                       static_cast<int>(segments.size()));
        break;
    }
    case Kind::string:
        paint_string(display, q.drawable, q.gc, q.font, a[0], a[1],
                     std::string_view(rec.text).substr(q.text_at, q.text_n));
        break;
    case Kind::clear_area:
        paint_clear_area(display, q.drawable, a[0], a[1], static_cast<unsigned>(a[2]),
                         static_cast<unsigned>(a[3]));
        break;
    case Kind::composite: break;  // drawn by the draw that recorded it, if at all
    }
}

// A clear's part within `area`, as a clear of its own.
void send_clear_within(const PaintRecording& rec, const PaintRequest& q, const Rect& area) {
    // A clear has no GC and so obeys no clip; the limit has to be put into its geometry instead. A
    // clear whose box is gone becomes an empty part and is dropped.
    const Rect part = intersect(q.boxes_n ? rec.boxes[q.boxes_at] : Rect{}, area);
    if (part.empty()) return;
    // part is not empty, so neither size is 0. That matters, since a zero would clear all the way
    // to the window's edge.
    paint_clear_area(rec.display, q.drawable, static_cast<int>(part.x0), static_cast<int>(part.y0),
                     static_cast<unsigned>(part.width()), static_cast<unsigned>(part.height()));
}

}  // namespace

void paint_replay(const PaintRecording& recording, const std::vector<Rect>* within) {
    Display* display = recording.display;
    if (!display) return;
    // Within `within`, the clip of the last state sent, kept while the
    // requests share that state, or another with the same clip on that GC.
    std::size_t clip_state = SIZE_MAX;
    GC clip_gc = nullptr;
    std::vector<Rect> clip;
    const TileMask tiles(within ? *within : std::vector<Rect>{});
    for (const PaintRequest& q : recording.requests) {
        // Skipped before its boxes are looked at, as a replay does not draw composites.
        if (q.kind == PaintRequest::Kind::composite) continue;
        if (within) {
            // One that meets nothing within paints nothing through the clip.
            bool meets = false;
            for (std::uint32_t i = 0; i < q.boxes_n && !meets; ++i)
                meets = tiles.meets(recording.boxes[q.boxes_at + i]);
            if (!meets) continue;
        }
        if (!q.gc) {
            if (!within) {
                send(recording, q);
            } else {
                for (const Rect& area : *within) send_clear_within(recording, q, area);
            }
            continue;
        }
        const PaintGcState& state = recording.states[q.state];
        // Done before the clip is considered, as two states can share a clip and still differ in
        // colour or font.
        XChangeGC(display, q.gc, state.mask, const_cast<XGCValues*>(&state.values));
        if (!within) {
            set_clip(display, q.gc, state.clipped, state.clip);
        } else {
            // The GC has this state's clip from the request before.
            const bool same_clip =
                q.state == clip_state || (clip_state != SIZE_MAX && q.gc == clip_gc &&
                                          state.clipped == recording.states[clip_state].clipped &&
                                          state.clip == recording.states[clip_state].clip);
            clip_state = q.state;
            if (same_clip) {
                // An empty clip here means the previous state left nothing to paint within the
                // areas. It was not sent to the GC, so sending the request would paint through an
                // older clip.
                if (!clip.empty()) send(recording, q);
                continue;
            }
            clip_gc = q.gc;
            clip.clear();
            // Pairs the areas with the state's own clip rectangles: 3 areas and 2 rectangles give
            // at most 6 pieces. An unclipped state takes the areas as they are.
            for (const Rect& area : *within) {
                if (!state.clipped) {
                    clip.push_back(area);
                    continue;
                }
                for (const Rect& c : state.clip) {
                    const Rect part = intersect(area, c);
                    if (!part.empty()) clip.push_back(part);
                }
            }
            // clip_state and clip_gc are already updated, so the following requests with the same
            // clip are skipped without working it out again.
            if (clip.empty()) continue;
            set_clip(display, q.gc, true, clip);
        }
        send(recording, q);
    }
    // Puts the GCs back to how they were when the recording ended, clip included, since the
    // requests above left them with older values or a narrowed clip. It runs even if no request
    // met the areas.
    for (const auto& [gc, state] : recording.ends) {
        XChangeGC(display, gc, state.mask, const_cast<XGCValues*>(&state.values));
        set_clip(display, gc, state.clipped, state.clip);
    }
}

bool paint_keeps_composites(const PaintRecording& recording, const std::vector<Rect>& areas) {
    using Kind = PaintRequest::Kind;
    // Opaque: a solid fill of every plane, its boxes exactly what it paints
    // (no clip, or one rectangle its boxes were cut to).
    auto opaque = [&](const PaintRequest& q) {
        if (q.kind != Kind::fill_rectangle && q.kind != Kind::fill_rectangles) return false;
        // The mask is tested along with the values, as a value that could not be read proves
        // nothing. With several clip rectangles the boxes were cut to their common bounds and may
        // include gaps that were not painted, so such a fill does not count.
        const PaintGcState& s = recording.states[q.state];
        const unsigned long needed = GCFunction | GCPlaneMask | GCFillStyle;
        return (s.mask & needed) == needed && s.values.function == GXcopy &&
               s.values.fill_style == FillSolid && s.values.plane_mask == AllPlanes &&
               (!s.clipped || s.clip.size() == 1);
    };
    const std::vector<PaintRequest>& requests = recording.requests;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].kind != Kind::composite) continue;
        const PaintRequest& box = requests[i];
        // The parts of the composite within the areas that no later opaque fill has covered so
        // far. The answer is yes when this list runs empty for each composite recorded.
        std::vector<Rect> open;
        for (std::uint32_t b = 0; b < box.boxes_n; ++b) {
            for (const Rect& a : areas) {
                const Rect part = intersect(recording.boxes[box.boxes_at + b], a);
                if (!part.empty()) open.push_back(part);
            }
        }
        // Starts after the composite, because a fill from before it lies underneath. Text, lines
        // and arcs are passed over, which can turn a yes into a no but not the other way round.
        for (std::size_t j = i + 1; j < requests.size() && !open.empty(); ++j) {
            const PaintRequest& q = requests[j];
            if (!opaque(q)) continue;
            const std::vector<Rect> fills(recording.boxes.begin() + q.boxes_at,
                                          recording.boxes.begin() + q.boxes_at + q.boxes_n);
            // Each open piece is replaced by what the fill leaves of it. A composite at (0,
            // 0)-(10, 10) under a fill of (0, 0)-(10, 6) keeps (0, 6)-(10, 10) open, and a later
            // fill of that strip closes it.
            std::vector<Rect> left;
            for (const Rect& r : open) {
                for (const Rect& piece : areas_outside(r, fills)) left.push_back(piece);
            }
            open = std::move(left);
        }
        if (!open.empty()) return false;
    }
    return true;
}

std::optional<std::vector<Rect>> paint_changes(const PaintRecording& before,
                                               const PaintRecording& after) {
    // No value means "cannot tell" and is not the same as an empty list, which says that nothing
    // changed. The caller has to treat the two differently.
    if (!before.whole || !after.whole || before.display != after.display) return std::nullopt;
    auto numbers = [](const PaintRecording& r, const PaintRequest& q) {
        return std::span<const int>(r.args.data() + q.args_at, q.args_n);
    };
    auto text = [](const PaintRecording& r, const PaintRequest& q) {
        return std::string_view(r.text).substr(q.text_at, q.text_n);
    };
    auto same = [&](const PaintRequest& a, const PaintRequest& b) {
        // The hash goes first as the cheap test; the rest makes sure, since different requests can
        // share one. States are compared by value, because their indexes belong to separate
        // recordings.
        if (a.hash != b.hash || a.kind != b.kind || a.drawable != b.drawable || a.gc != b.gc ||
            a.font != b.font || a.mode != b.mode || text(before, a) != text(after, b) ||
            !std::ranges::equal(numbers(before, a), numbers(after, b)))
            return false;
        return !a.gc || same_state(before.states[a.state], after.states[b.state]);
    };
    // Requests of `after` are matched in order to equal ones of `before`,
    // each later than the last one matched. Where no unmatched request can
    // paint, both recordings send the same requests in the same order; as
    // each request sets the pixels it paints to its own colours, whatever
    // was there, sending them again leaves those pixels as they were.
    for (const PaintRecording* r : {&before, &after}) {
        for (const PaintGcState& state : r->states) {
            // With a function such as GXxor the result depends on the pixels already there, so
            // painting a request again would not leave them as they were. A state whose function
            // could not be read is refused too.
            if ((state.mask & GCFunction) == 0 || state.values.function != GXcopy)
                return std::nullopt;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> by_hash;  // (hash, index in before)
    by_hash.reserve(before.requests.size());
    for (std::size_t i = 0; i < before.requests.size(); ++i)
        by_hash.emplace_back(before.requests[i].hash, i);
    // Sorted by hash and then by position, so that the requests sharing a hash stand together in
    // the order they were sent.
    std::sort(by_hash.begin(), by_hash.end());
    std::vector<bool> matched(before.requests.size(), false);
    std::vector<Rect> changed;
    auto add_boxes = [&](const PaintRecording& r, const PaintRequest& q) {
        changed.insert(changed.end(), r.boxes.begin() + q.boxes_at,
                       r.boxes.begin() + q.boxes_at + q.boxes_n);
    };
    std::size_t next = 0;  // the earliest request of `before` still to match
    for (const PaintRequest& q : after.requests) {
        bool found = false;
        // The pair (hash, next) leads straight to the first candidate not before `next`. From A,
        // B, C to A, C: A takes 0, C takes 2, and B stays unmatched. From A, B to B, A: B takes 1,
        // nothing is left for A, so both copies of A count as changed.
        for (auto c = std::lower_bound(by_hash.begin(), by_hash.end(), std::pair{q.hash, next});
             c != by_hash.end() && c->first == q.hash; ++c) {
            if (!same(before.requests[c->second], q)) continue;
            matched[c->second] = true;
            next = c->second + 1;
            found = true;
            break;
        }
        // New requests count where they will paint, and the unmatched old ones in the loop below
        // where they painted, as what they left there has to go.
        if (!found) add_boxes(after, q);
    }
    for (std::size_t i = 0; i < before.requests.size(); ++i) {
        if (!matched[i]) add_boxes(before, before.requests[i]);
    }
    // On the wire, coordinates are 16 bits. Widened to a grid of 8 pixels,
    // the areas share their edges and merge into few rectangles.
    constexpr long long grid = 8;
    auto down = [](long long v) {
        // Rounds towards minus infinity, which plain division does not do below zero: 13 gives 8,
        // -8 stays -8 and -3 gives -8.
        return v >= 0 ? v / grid * grid : -((-v + grid - 1) / grid) * grid;
    };
    for (Rect& r : changed) {
        // Also brings in the boxes that stand for "anywhere", which would otherwise be far too
        // large for the protocol's coordinates.
        r = intersect(r, {SHRT_MIN, SHRT_MIN, SHRT_MAX, SHRT_MAX});
        if (r.empty()) continue;
        // The left and top edges go down to the grid, the right and bottom ones up: x from 13 to
        // 17 becomes 8 to 24, while an edge at 16 stays where it is. The areas grow but do not
        // lose a pixel.
        r = {down(r.x0), down(r.y0), down(r.x1 + grid - 1), down(r.y1 + grid - 1)};
    }
    return union_areas(changed);
}

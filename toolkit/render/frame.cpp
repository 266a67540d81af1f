// Sections: recording; replaying; comparing; frames.
#include "toolkit/render/frame.h"

#include "toolkit/render/composite.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/request_boxes.h"
#include "toolkit/render/rounded.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>

namespace {

// ---- recording ---------------------------------------------------------------------

// The values that decide what a request of this kind paints (all a client
// can read back of them; the toolkit sets no tile and no stipple).
unsigned long values_used(DrawEntry::Kind kind) {
    // Keeping this mask narrow limits damage: a line width changed between two frames does not
    // make a recorded fill count as different, because fills never read it.
    constexpr unsigned long fills = GCFunction | GCPlaneMask | GCForeground | GCBackground |
                                    GCFillStyle | GCSubwindowMode | GCTileStipXOrigin |
                                    GCTileStipYOrigin;
    // Line requests read the fill values too, since a line's pixels are painted through the same
    // fill style and colours.
    constexpr unsigned long lines =
        fills | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCDashOffset;
    using Kind = DrawEntry::Kind;
    switch (kind) {
    case Kind::fill_rectangle:
    case Kind::fill_rectangles: return fills;
    case Kind::fill_arcs: return fills | GCArcMode | GCFillRule;
    case Kind::string: return fills | GCFont;
    // A clear takes no GC, and a composited box is recorded without GC values, so neither has a
    // mask.
    case Kind::clear_area:
    case Kind::composite: return 0;
    case Kind::rectangle:
    case Kind::line:
    case Kind::lines:
    case Kind::segments:
    case Kind::arcs: return lines;
    }
    return lines;
}

// The values a draw's end leaves a GC with: all a client can read back but
// the tile, the stipple and graphics exposures (the snapshot copies rely on
// the default GC's, which no draw changes).
constexpr unsigned long kEndValues =
    GCFunction | GCPlaneMask | GCForeground | GCBackground | GCLineWidth | GCLineStyle |
    GCCapStyle | GCJoinStyle | GCFillStyle | GCFillRule | GCFont | GCSubwindowMode |
    GCDashOffset | GCArcMode | GCTileStipXOrigin | GCTileStipYOrigin;

// Compares only the fields whose bit is in `mask`. The other fields may hold anything without
// making the states differ.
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
             differs(GCDashOffset, a.dash_offset, b.dash_offset) ||
             differs(GCArcMode, a.arc_mode, b.arc_mode) ||
             differs(GCTileStipXOrigin, a.ts_x_origin, b.ts_x_origin) ||
             differs(GCTileStipYOrigin, a.ts_y_origin, b.ts_y_origin));
}

// The masks must match before the values are compared, since `a.mask` alone then picks the fields.
// Clips compare rectangle by rectangle, so the same area cut up differently counts as another
// state.
bool same_state(const DrawState& a, const DrawState& b) {
    return a.mask == b.mask && same_values(a.values, b.values, a.mask) && a.clipped == b.clipped &&
           a.clip == b.clip;
}

// Mixes values a word at a time.
struct Hasher {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    Hasher& word(std::uint64_t v) {
        // The result depends on the order of the words. The multiplication carries differences
        // upwards, and the shift below folds the high bits back into the low ones.
        h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        return *this;
    }
    template <class T>
    Hasher& add(T value) {
        // Pointers are hashed by address, so a hash means something only within the running
        // process. Numbers, enums and bools go through the cast instead, where a negative int is
        // sign-extended.
        if constexpr (std::is_pointer_v<T>) {
            return word(reinterpret_cast<std::uintptr_t>(value));
        } else {
            return word(static_cast<std::uint64_t>(value));
        }
    }
    Hasher& add_text(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); i += 8) {
            // The word starts at zero so that a short last piece is padded: a text of 11 bytes
            // gives one full word and one with 3 bytes of text and 5 zero bytes.
            std::uint64_t w = 0;
            std::memcpy(&w, text.data() + i, std::min<std::size_t>(8, text.size() - i));
            word(w);
        }
        // The length tells apart texts that differ only in trailing zero bytes, which pad to the
        // same words.
        return word(text.size());
    }
};

// Leaves out some values that same_state compares, such as the cap and join styles. Two states
// differing only there share a hash, so an equal hash is a hint that same_state has to confirm.
std::size_t state_hash(const DrawState& s) {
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

// Writes six numbers per arc straight into the pool. The order and the count must match what send
// unpacks for both arc kinds.
void add_arcs_args(std::vector<int>& args, const XArc* arcs, int n) {
    for (int i = 0; i < n; ++i) {
        const XArc& a = arcs[i];
        args.insert(args.end(), {a.x, a.y, a.width, a.height, a.angle1, a.angle2});
    }
}

}  // namespace

// Opens an entry at the current ends of the pools. Everything appended until finish belongs to it,
// so entries cannot be nested. The reference returned holds only until the next begin, which may
// move the vector's storage.
DrawEntry& DrawList::begin(DrawEntry::Kind kind, GC gc, int mode, XFontStruct* font) {
    DrawEntry& q = entries_.emplace_back();
    q.kind = kind;
    q.gc = gc;
    q.font = font;
    q.mode = mode;
    q.args_at = static_cast<std::uint32_t>(args_.size());
    q.text_at = static_cast<std::uint32_t>(text_.size());
    q.boxes_at = static_cast<std::uint32_t>(boxes_.size());
    return q;
}

void DrawList::add_args(std::initializer_list<int> values) {
    args_.insert(args_.end(), values);
    entries_.back().args_n += static_cast<std::uint32_t>(values.size());
}

void DrawList::add_box(const Rect& box) {
    boxes_.push_back(box);
    ++entries_.back().boxes_n;
}

// The pointer is into `clips_` and does not survive a later set_clip or clear_clip.
const DrawList::GcClip* DrawList::clip_of(GC gc) const {
    for (const GcClip& c : clips_) {
        if (c.gc == gc) return &c;
    }
    return nullptr;
}

// The GC's state for the entry begun last, its boxes cut to its clip, and
// its hash.
void DrawList::finish() {
    DrawEntry& entry = entries_.back();
    // Counted from the pool itself, because several recorders append to `args_` directly and
    // bypass add_args. Two filled rectangles, for instance, give 8 here.
    entry.args_n = static_cast<std::uint32_t>(args_.size()) - entry.args_at;
    std::size_t state_h = 0;
    // An unclipped entry keeps its boxes whole, as cutting to this bound changes nothing.
    Rect bound{LLONG_MIN, LLONG_MIN, LLONG_MAX, LLONG_MAX};
    if (entry.gc && entry.kind != DrawEntry::Kind::composite) {
        DrawState state;
        const unsigned long wanted = values_used(entry.kind);
        // If the values cannot be read the mask stays 0, and replaying the entry then changes no
        // GC value.
        state.mask = XGetGCValues(display_, entry.gc, wanted, &state.values) ? wanted : 0;
        // A font never set reads back as an id with one of its top three bits set.
        if (state.values.font & 0xE0000000ul) state.mask &= ~static_cast<unsigned long>(GCFont);
        if (const GcClip* c = clip_of(entry.gc)) {
            state.clipped = true;
            state.clip = c->rects;
        }
        // The GC's last state, if this is it again.
        auto last = std::find_if(last_states_.begin(), last_states_.end(),
                                 [&](const auto& l) { return l.first == entry.gc; });
        // An index equal to the size means that no recorded state has been found to share.
        std::size_t index = states_.size();
        // Only the GC's latest state is tried, so a run of requests with unchanged values shares
        // one state, while values going A, B, A give three. Replay uses equal indices as its quick
        // test for an unchanged clip.
        if (last != last_states_.end() && same_state(states_[last->second], state))
            index = last->second;
        if (index == states_.size()) {
            state_hashes_.push_back(state_hash(state));
            states_.push_back(std::move(state));
            if (last != last_states_.end()) {
                last->second = index;
            } else {
                last_states_.emplace_back(entry.gc, index);
            }
        }
        entry.state = index;
        state_h = state_hashes_[index];
        // Nothing outside the clip is painted.
        const DrawState& s = states_[index];
        if (s.clipped) {
            // The bound is one box around all clip rectangles, so it may take in gaps between
            // them. Clips {0,0,10,10} and {20,0,30,10} give {0,0,30,10}. A clip without rectangles
            // leaves it empty, and the entry then loses all its boxes.
            bound = {};
            for (const Rect& c : s.clip) bound = bounding(bound, c);
        }
    }
    std::uint32_t kept = 0;
    // Moves the surviving boxes down in place; `kept` never passes `i`, so no box is overwritten
    // before it is read. An entry left with no boxes adds no damage and is skipped when only part
    // of the window is replayed, but a whole replay still sends it.
    for (std::uint32_t i = 0; i < entry.boxes_n; ++i) {
        const Rect b = intersect(boxes_[entry.boxes_at + i], bound);
        if (!b.empty()) boxes_[entry.boxes_at + kept++] = b;
    }
    // This relies on the entry's boxes being the last ones in the pool.
    boxes_.resize(entry.boxes_at + kept);
    entry.boxes_n = kept;
    Hasher h;
    // The boxes are not part of the hash. What is hashed is the request itself and, through
    // `state_h`, the state it was made with.
    h.add(entry.kind).add(entry.gc).add(entry.font).add(entry.mode);
    for (std::uint32_t i = 0; i < entry.args_n; ++i) h.add(args_[entry.args_at + i]);
    h.add_text(std::string_view(text_).substr(entry.text_at, entry.text_n)).add(state_h);
    entry.hash = h.h;
}

// Has to run while the GCs still hold what the draw left in them, before any replay changes them.
// Each GC used is noted once, including those used only for composited boxes.
void DrawList::close() {
    ends_.clear();
    for (const DrawEntry& q : entries_) {
        if (!q.gc) continue;
        const bool seen = std::any_of(ends_.begin(), ends_.end(),
                                      [&](const auto& end) { return end.first == q.gc; });
        if (seen) continue;
        DrawState state;
        state.mask = XGetGCValues(display_, q.gc, kEndValues, &state.values) ? kEndValues : 0;
        // The font bit is dropped because replay passes this mask to XChangeGC, where an id that
        // names no font would raise a BadFont error.
        if (state.values.font & 0xE0000000ul) state.mask &= ~static_cast<unsigned long>(GCFont);
        ends_.emplace_back(q.gc, std::move(state));
    }
}

// Only capacity changes; nothing recorded in either list is touched.
void DrawList::reserve_as(const DrawList& other) {
    entries_.reserve(other.entries_.size());
    states_.reserve(other.states_.size());
    state_hashes_.reserve(other.state_hashes_.size());
    args_.reserve(other.args_.size());
    text_.reserve(other.text_.size());
    boxes_.reserve(other.boxes_.size());
}

void DrawList::set_clip(GC gc, const XRectangle* rects, int n) {
    // Dropping the old clip first keeps at most one per GC, which clip_of relies on when it stops
    // at the first match.
    clear_clip(gc);
    GcClip clip{gc, {}};
    // With `n` of 0 the GC is still clipped, to nothing, which is the opposite of clear_clip. The
    // right and bottom edges are exclusive: x 10 with width 5 gives 10 to 15.
    for (int i = 0; i < n; ++i) {
        clip.rects.push_back({rects[i].x, rects[i].y,
                              static_cast<long long>(rects[i].x) + rects[i].width,
                              static_cast<long long>(rects[i].y) + rects[i].height});
    }
    clips_.push_back(std::move(clip));
}

void DrawList::clear_clip(GC gc) {
    std::erase_if(clips_, [&](const GcClip& c) { return c.gc == gc; });
}

bool DrawList::clipped(GC gc) const { return clip_of(gc) != nullptr; }

void DrawList::fill_rectangle(GC gc, int x, int y, unsigned w, unsigned h) {
    begin(DrawEntry::Kind::fill_rectangle, gc);
    add_args({x, y, static_cast<int>(w), static_cast<int>(h)});
    // The sum is made in long long, as `x + w` could wrap in int or unsigned arithmetic.
    add_box({x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h});
    finish();
}

void DrawList::fill_rectangles(GC gc, const XRectangle* rects, int n) {
    begin(DrawEntry::Kind::fill_rectangles, gc);
    for (int i = 0; i < n; ++i) {
        args_.insert(args_.end(), {rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        add_box({rects[i].x, rects[i].y, static_cast<long long>(rects[i].x) + rects[i].width,
                 static_cast<long long>(rects[i].y) + rects[i].height});
    }
    finish();
}

void DrawList::fill_arcs(GC gc, const XArc* arcs, int n) {
    begin(DrawEntry::Kind::fill_arcs, gc);
    add_arcs_args(args_, arcs, n);
    // An empty call is still recorded, just without a box, so it takes its place in the matching
    // but adds no damage.
    if (n > 0) add_box(arcs_box(arcs, n));
    finish();
}

void DrawList::rectangle(GC gc, int x, int y, unsigned w, unsigned h) {
    begin(DrawEntry::Kind::rectangle, gc);
    add_args({x, y, static_cast<int>(w), static_cast<int>(h)});
    // The four sides, as wide as their lines reach (a mitred right-angle
    // join stays within the width).
    const long long x1 = static_cast<long long>(x) + w, y1 = static_cast<long long>(y) + h;
    const long long reach = line_style(display_, gc).width + 1;
    // Four boxes instead of one keep the inside out of the damage when an outline changes. X draws
    // the far sides at x + w and y + h, hence the extra 1: x 10 and w 30 paint columns 10 to 40, a
    // side of {10, y, 41, y + 1}. A line width of 2 then makes the reach 3.
    for (const Rect& side : {Rect{x, y, x1 + 1, y + 1LL}, Rect{x, y1, x1 + 1, y1 + 1},
                             Rect{x, y, x + 1LL, y1 + 1}, Rect{x1, y, x1 + 1, y1 + 1}})
        add_box(grown(side, reach));
    finish();
}

void DrawList::line(GC gc, int x0, int y0, int x1, int y1) {
    begin(DrawEntry::Kind::line, gc);
    add_args({x0, y0, x1, y1});
    add_box(segment_box(x0, y0, x1, y1, body_reach(line_style(display_, gc))));
    finish();
}

void DrawList::lines(GC gc, const XPoint* points, int n, int mode) {
    // The points are kept as given, relative ones included, so the mode has to be stored with them
    // to replay the same path.
    begin(DrawEntry::Kind::lines, gc, mode);
    for (int i = 0; i < n; ++i) args_.insert(args_.end(), {points[i].x, points[i].y});
    if (n > 0) polyline_boxes(display_, gc, points, n, mode, [&](Rect b) { add_box(b); });
    finish();
}

void DrawList::segments(GC gc, const XSegment* segments, int n) {
    begin(DrawEntry::Kind::segments, gc);
    // Read once for all the segments, since the GC cannot change during the call.
    const long long reach = body_reach(line_style(display_, gc));
    for (int i = 0; i < n; ++i) {
        const XSegment& g = segments[i];
        args_.insert(args_.end(), {g.x1, g.y1, g.x2, g.y2});
        add_box(segment_box(g.x1, g.y1, g.x2, g.y2, reach));
    }
    finish();
}

void DrawList::arcs(GC gc, const XArc* arcs, int n) {
    begin(DrawEntry::Kind::arcs, gc);
    add_arcs_args(args_, arcs, n);
    if (n > 0) add_box(grown(arcs_box(arcs, n), body_reach(line_style(display_, gc))));
    finish();
}

void DrawList::string(GC gc, XFontStruct* font, int x, int y, std::string_view text) {
    // `q` stays valid here because add_args touches only the number pool, not the entries.
    DrawEntry& q = begin(DrawEntry::Kind::string, gc, 0, font);
    add_args({x, y});
    text_ += text;
    q.text_n = static_cast<std::uint32_t>(text.size());
    add_box(string_box(font, x, y, text));
    finish();
}

void DrawList::clear_area(int x, int y, unsigned w, unsigned h) {
    begin(DrawEntry::Kind::clear_area, nullptr);
    add_args({x, y, static_cast<int>(w), static_cast<int>(h)});
    // A zero size reaches the window's edge, wherever that is when it is sent.
    const long long edge = LLONG_MAX / 4;
    // The arguments keep the zero size while the box gets a far edge. A quarter of the range
    // leaves room for later sums on the edge without overflow.
    add_box({x, y, w ? static_cast<long long>(x) + w : edge, h ? static_cast<long long>(y) + h : edge});
    finish();
}

bool DrawList::composite(GC gc, const CompositeBox& box) {
    Rect ink;
    // Asked before begin, so that a refusal leaves no half-made entry behind.
    if (!composite_ink(display_, window_, box, ink)) return false;
    begin(DrawEntry::Kind::composite, gc);
    std::uint64_t bits = 0;
    // The number pool holds ints, so the opacity travels as the two halves of its bit pattern. 1.0
    // is 0x3FF0000000000000, which gives 0x3FF00000 and 0. Nothing is rounded, so equal numbers in
    // the pool mean bit-identical opacities.
    std::memcpy(&bits, &box.opacity, sizeof bits);
    // composite_of reads these 19 numbers back by position. A field added or moved here must be
    // changed there too.
    add_args({box.x0, box.y0, box.x1, box.y1, box.radius, box.top.r, box.top.g, box.top.b,
              box.bottom.r, box.bottom.g, box.bottom.b, box.border.r, box.border.g,
              box.border.b, box.behind.r, box.behind.g, box.behind.b,
              static_cast<int>(bits >> 32), static_cast<int>(bits & 0xFFFFFFFFu)});
    add_box(ink);
    finish();
    return true;
}

// ---- replaying -----------------------------------------------------------------------

namespace {

// Which 8-pixel tiles of an area some rectangles reach: a quick test of
// whether a box meets them.
class TileMask {
public:
    explicit TileMask(const std::vector<Rect>& rects) {
        for (const Rect& r : rects) box_ = bounding(box_, r);
        // Without any area the box stays empty and meets answers false for everything.
        if (box_.empty()) return;
        // Tiles are counted from the corner of `box_`, not from the window's origin. A box from x
        // 10 to 30 has its last pixel at offset 19, in tile 2, which makes 3 columns.
        columns_ = tile(box_.x1 - 1 - box_.x0) + 1;
        rows_ = tile(box_.y1 - 1 - box_.y0) + 1;
        // Each row starts on a word of its own: 65 columns take 2 words.
        words_ = (columns_ + 63) / 64;
        bits_.assign(static_cast<std::size_t>(words_ * rows_), 0);
        for (const Rect& r : rects) {
            // An empty rectangle covers no pixel, but its last-pixel arithmetic could still mark
            // tiles.
            if (r.empty()) continue;
            for (long long row = tile(r.y0 - box_.y0); row <= tile(r.y1 - 1 - box_.y0); ++row)
                set_run(row, tile(r.x0 - box_.x0), tile(r.x1 - 1 - box_.x0));
        }
    }
    // Whether `b` may meet the rectangles: it meets a tile they reach.
    bool meets(const Rect& b) const {
        // Cutting to `box_` first keeps the tile indices within the bitmap and the offsets
        // non-negative. The answer may be true for a box that only shares a tile with an area; the
        // exact clip settles that later.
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
        // Columns 5 to 70 give bits 5 to 63 in word 0 and bits 0 to 6 in word 1.
        const long long lo = std::max(c0 - w * 64, 0LL), hi = std::min(c1 - w * 64, 63LL);
        // Bit 63 is a case of its own because shifting a 64-bit value by 64 is undefined.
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

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would usually turn it
// negative.
short coord(long long v) { return static_cast<short>(std::clamp<long long>(v, SHRT_MIN, SHRT_MAX)); }

// Gives the GC this clip on the server, unless it has it already.
void set_clip(Display* display, GC gc, bool clipped, const std::vector<Rect>& clip) {
    if (!clipped) {
        // Asking first avoids sending a clip change for a GC that has no clip.
        if (paint_clipped(display, gc)) paint_clear_clip(display, gc);
        return;
    }
    if (paint_clip_is(display, gc, clip)) return;
    std::vector<XRectangle> rects;
    rects.reserve(clip.size());
    for (const Rect& c : clip) {
        const short x = coord(c.x0), y = coord(c.y0);
        // The width is taken from the clamped `x`, so the right edge stays put when the left one
        // is cut: x0 -40000 and x1 100 give x -32768 and width 32868.
        rects.push_back(
            {x, y, static_cast<unsigned short>(std::clamp<long long>(c.x1 - x, 0, USHRT_MAX)),
             static_cast<unsigned short>(std::clamp<long long>(c.y1 - y, 0, USHRT_MAX))});
    }
    // Unsorted promises the server nothing about the order of the rectangles, which holds for any
    // list passed in.
    paint_set_clip(display, gc, 0, 0, rects.data(), static_cast<int>(rects.size()), Unsorted);
}

// The entry's numbers, `per` at a time, made into Xlib's records.
template <class T, class Make>
std::vector<T> unpacked(const int* a, std::size_t n, std::size_t per, Make make) {
    std::vector<T> records;
    records.reserve(n / per);
    // A remainder shorter than `per` is left out, so `make` never reads beyond the entry's
    // numbers.
    for (std::size_t i = 0; i + per <= n; i += per) records.push_back(make(a + i));
    return records;
}

CompositeBox composite_of(const int* a) {
    CompositeBox box;
    box.x0 = a[0];
    box.y0 = a[1];
    box.x1 = a[2];
    box.y1 = a[3];
    box.radius = a[4];
    box.top = {a[5], a[6], a[7]};
    box.bottom = {a[8], a[9], a[10]};
    box.border = {a[11], a[12], a[13]};
    box.behind = {a[14], a[15], a[16]};
    // Both halves pass through uint32_t first. A negative int widened directly would be
    // sign-extended, and the low half would then overwrite the high one with ones.
    const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a[17])) << 32) |
                               static_cast<std::uint32_t>(a[18]);
    std::memcpy(&box.opacity, &bits, sizeof bits);
    return box;
}

// Sends one entry through the painters; `within`: a composite's areas.
void send(const DrawList& list, const DrawEntry& q, const std::vector<Rect>* within) {
    Display* display = list.display();
    const Window w = list.window();
    // Points into the list's pool, so the list must not be recorded into while an entry is being
    // sent.
    const int* a = list.args().data() + q.args_at;
    const std::size_t n = q.args_n;
    // These casts give back what was recorded: the numbers came from 16-bit fields of Xlib's
    // records. Widths and heights were unsigned there, so 40000 must return through `u16`.
    auto s16 = [](int v) { return static_cast<short>(v); };
    auto u16 = [](int v) { return static_cast<unsigned short>(v); };
    using Kind = DrawEntry::Kind;
    switch (q.kind) {
    case Kind::fill_rectangle:
        // The sizes were stored as ints and are turned back to unsigned here, which restores even
        // those beyond INT_MAX.
        paint_fill_rectangle(display, w, q.gc, a[0], a[1], static_cast<unsigned>(a[2]),
                             static_cast<unsigned>(a[3]));
        break;
    case Kind::rectangle:
        paint_rectangle(display, w, q.gc, a[0], a[1], static_cast<unsigned>(a[2]),
                        static_cast<unsigned>(a[3]));
        break;
    case Kind::fill_rectangles: {
        auto rects = unpacked<XRectangle>(a, n, 4, [&](const int* v) {
            return XRectangle{s16(v[0]), s16(v[1]), u16(v[2]), u16(v[3])};
        });
        paint_fill_rectangles(display, w, q.gc, rects.data(), static_cast<int>(rects.size()));
        break;
    }
    case Kind::fill_arcs:
    case Kind::arcs: {
        auto arcs = unpacked<XArc>(a, n, 6, [&](const int* v) {
            return XArc{s16(v[0]), s16(v[1]), u16(v[2]), u16(v[3]), s16(v[4]), s16(v[5])};
        });
        if (q.kind == Kind::arcs)
            paint_arcs(display, w, q.gc, arcs.data(), static_cast<int>(arcs.size()));
        else
            paint_fill_arcs(display, w, q.gc, arcs.data(), static_cast<int>(arcs.size()));
        break;
    }
    case Kind::line: paint_line(display, w, q.gc, a[0], a[1], a[2], a[3]); break;
    case Kind::lines: {
        auto points =
            unpacked<XPoint>(a, n, 2, [&](const int* v) { return XPoint{s16(v[0]), s16(v[1])}; });
        paint_lines(display, w, q.gc, points.data(), static_cast<int>(points.size()), q.mode);
        break;
    }
    case Kind::segments: {
        auto segments = unpacked<XSegment>(a, n, 4, [&](const int* v) {
            return XSegment{s16(v[0]), s16(v[1]), s16(v[2]), s16(v[3])};
        });
        paint_segments(display, w, q.gc, segments.data(), static_cast<int>(segments.size()));
        break;
    }
    case Kind::string:
        paint_string(display, w, q.gc, q.font, a[0], a[1],
                     std::string_view(list.text()).substr(q.text_at, q.text_n));
        break;
    case Kind::clear_area:
        // XClearArea takes no GC, so a clip cannot confine it. A whole replay sends the recorded
        // numbers, where a zero size still means up to the window's edge.
        if (!within) {
            paint_clear_area(display, w, a[0], a[1], static_cast<unsigned>(a[2]),
                             static_cast<unsigned>(a[3]));
            break;
        }
        // Only its parts within the areas, each a clear of its own.
        for (const Rect& area : *within) {
            const Rect part = intersect(q.boxes_n ? list.boxes()[q.boxes_at] : Rect{}, area);
            // An empty part must not be sent: a width or height of 0 would clear to the window's
            // edge instead of clearing nothing.
            if (part.empty()) continue;
            paint_clear_area(display, w, static_cast<int>(part.x0), static_cast<int>(part.y0),
                             static_cast<unsigned>(part.width()),
                             static_cast<unsigned>(part.height()));
        }
        break;
    // The areas are handed on because the box confines its own writes to them; a null pointer
    // means the whole box.
    case Kind::composite: composite_box(display, w, q.gc, composite_of(a), within); break;
    }
}

}  // namespace

namespace {

// replay, with the tile mask of `within` made already.
void replay_through(const DrawList& list, const std::vector<Rect>* within, const TileMask& tiles) {
    Display* display = list.display();
    // A default-constructed list has no display and so nothing to send to.
    if (!display) return;
    // Within `within`: the clip worked out for the last state sent, kept
    // while the entries share its clip.
    std::size_t clip_state = SIZE_MAX;
    // The clip kept belongs to this GC alone. The same state contents on another GC still need
    // that GC's own clip set.
    GC clip_gc = nullptr;
    std::vector<Rect> clip;
    std::vector<GC> used;
    for (const DrawEntry& q : list.entries()) {
        if (within) {
            // One that meets nothing within paints nothing through the clip.
            bool meets = false;
            for (std::uint32_t i = 0; i < q.boxes_n && !meets; ++i)
                meets = tiles.meets(list.boxes()[q.boxes_at + i]);
            // Skipping an entry also skips its GC values. That does no harm to later ones, since
            // each sets the values it depends on before it is sent.
            if (!meets) continue;
        }
        // Collects the GCs that may end up with a clip, for the loop that removes clips at the
        // end.
        if (q.gc && std::find(used.begin(), used.end(), q.gc) == used.end()) used.push_back(q.gc);
        if (!q.gc) {
            send(list, q, within);
            continue;
        }
        if (q.kind == DrawEntry::Kind::composite) {
            // The box keeps itself to the areas; the GC must not clip its writes.
            set_clip(display, q.gc, false, {});
            // The GC's clip has just been removed, so the next entry has to set its own again even
            // if it shares the clip worked out before.
            clip_state = SIZE_MAX;
            send(list, q, within);
            continue;
        }
        const DrawState& state = list.states()[q.state];
        // XChangeGC takes a non-const pointer but only reads the values, which is why the cast
        // does not put the recorded state at risk.
        XChangeGC(display, q.gc, state.mask, const_cast<XGCValues*>(&state.values));
        if (!within) {
            set_clip(display, q.gc, state.clipped, state.clip);
            send(list, q, nullptr);
            continue;
        }
        // Equal indices settle the common case without comparing rectangles. Otherwise states that
        // differ only in other values, such as the colour, still share the clip.
        const bool same_clip =
            clip_state != SIZE_MAX && q.gc == clip_gc &&
            (q.state == clip_state || (state.clipped == list.states()[clip_state].clipped &&
                                       state.clip == list.states()[clip_state].clip));
        if (!same_clip) {
            clip_state = q.state;
            clip_gc = q.gc;
            clip.clear();
            // Every area is cut with every clip rectangle: the area {0,0,32,32} and the clip
            // {20,0,50,10} leave {20,0,32,10}. Without a clip of its own, the entry is confined to
            // the areas as they are.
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
            // An empty result is remembered with its state but not set on the GC. Following
            // entries that share it are then dropped by the test below without working it out
            // again.
            if (!clip.empty()) set_clip(display, q.gc, true, clip);
        }
        if (!clip.empty()) send(list, q, nullptr);
    }
    // Clips set for the replay must not outlast it, or they would cut whatever is drawn next
    // through these GCs.
    for (GC gc : used) set_clip(display, gc, false, {});
    // Runs even for GCs whose entries were all skipped, so a partial replay leaves the same values
    // as a whole one.
    for (const auto& [gc, state] : list.ends())
        XChangeGC(display, gc, state.mask, const_cast<XGCValues*>(&state.values));
}

}  // namespace

void replay(const DrawList& list, const std::vector<Rect>* within) {
    // Without areas the mask is built from an empty list and never asked.
    replay_through(list, within, TileMask(within ? *within : std::vector<Rect>{}));
}

void draw_now(Display* display, Window window, const std::function<void(DrawList&)>& draw) {
    DrawList list(display, window);
    draw(list);
    // Without this call the list has no end values, and the GCs would keep those of the last
    // request sent instead of those the draw left.
    list.close();
    replay(list);
}

// ---- comparing -------------------------------------------------------------------------

namespace {

// The boxes of the entries either list has and the other has not in the
// same order, widened to a grid, added to `changed` (they may overlap).
void add_differences(const DrawList& before, const DrawList& after, std::vector<Rect>& changed) {
    // A view into the list's pool, valid as long as the list is unchanged.
    auto numbers = [](const DrawList& l, const DrawEntry& q) {
        return std::span<const int>(l.args().data() + q.args_at, q.args_n);
    };
    auto text = [](const DrawList& l, const DrawEntry& q) {
        return std::string_view(l.text()).substr(q.text_at, q.text_n);
    };
    // `a` must come from `before` and `b` from `after`, as each is read through its own list's
    // pools. The hash rejects most pairs cheaply; the full comparison behind it keeps a collision
    // from passing as a match.
    auto same = [&](const DrawEntry& a, const DrawEntry& b) {
        if (a.hash != b.hash || a.kind != b.kind || a.gc != b.gc || a.font != b.font ||
            a.mode != b.mode || text(before, a) != text(after, b) ||
            !std::ranges::equal(numbers(before, a), numbers(after, b)))
            return false;
        if (!a.gc || a.kind == DrawEntry::Kind::composite) return true;
        // State indices are local to their list, so the contents are compared instead of the
        // numbers.
        return same_state(before.states()[a.state], after.states()[b.state]);
    };
    // Entries of `after` are matched in order to equal ones of `before`,
    // each later than the last one matched. Where no unmatched entry can
    // paint, both lists send the same requests in the same order over the
    // same pixels, which leaves them as they were.
    std::vector<std::pair<std::size_t, std::size_t>> by_hash;  // (hash, index in before)
    by_hash.reserve(before.entries().size());
    for (std::size_t i = 0; i < before.entries().size(); ++i)
        by_hash.emplace_back(before.entries()[i].hash, i);
    // Sorting by hash and then index puts equal hashes in drawing order, so the lower_bound below
    // lands on the first candidate at or after `next`.
    std::sort(by_hash.begin(), by_hash.end());
    std::vector<bool> matched(before.entries().size(), false);
    // The caller gathers the damage of several parts in one vector. Only what this call adds is
    // widened below.
    const std::size_t first_new = changed.size();
    auto add_boxes = [&](const DrawList& l, const DrawEntry& q) {
        changed.insert(changed.end(), l.boxes().begin() + q.boxes_at,
                       l.boxes().begin() + q.boxes_at + q.boxes_n);
    };
    std::size_t next = 0;  // the earliest entry of `before` still to match
    for (const DrawEntry& q : after.entries()) {
        bool found = false;
        // With before A B C and after A C, A matches 0 and `next` becomes 1; C matches 2, and B is
        // left over and adds its boxes. With before A B and after B A, B matches 1 and `next`
        // becomes 2, so A finds nothing and counts as changed in both lists.
        for (auto c = std::lower_bound(by_hash.begin(), by_hash.end(), std::pair{q.hash, next});
             c != by_hash.end() && c->first == q.hash; ++c) {
            if (!same(before.entries()[c->second], q)) continue;
            matched[c->second] = true;
            // Moving past the match keeps the matched pairs in the same order in both lists. Two
            // entries that swapped places may blend or cover differently, so they cannot both
            // count as unchanged.
            next = c->second + 1;
            found = true;
            break;
        }
        if (!found) add_boxes(after, q);
    }
    // What `before` drew and `after` does not must be damaged too, or its pixels would stay in the
    // window.
    for (std::size_t i = 0; i < before.entries().size(); ++i) {
        if (!matched[i]) add_boxes(before, before.entries()[i]);
    }
    // On the wire, coordinates are 16 bits. Widened to a grid of 8 pixels,
    // the areas share their edges and merge into few rectangles.
    constexpr long long grid = 16;
    // Rounds towards minus infinity, where plain division rounds towards zero: 17 gives 16, and -1
    // gives -16, not 0.
    auto down = [](long long v) {
        return v >= 0 ? v / grid * grid : -((-v + grid - 1) / grid) * grid;
    };
    for (std::size_t i = first_new; i < changed.size(); ++i) {
        Rect& r = changed[i];
        // Also brings the far edge of a zero-sized clear back into range before anything is added
        // to it.
        r = intersect(r, {SHRT_MIN, SHRT_MIN, SHRT_MAX, SHRT_MAX});
        if (r.empty()) continue;
        // The near edges move down and the far ones up: {5,3,20,40} becomes {0,0,32,48}. An edge
        // already on the grid stays, as 16 + 15 rounds down to 16.
        r = {down(r.x0), down(r.y0), down(r.x1 + grid - 1), down(r.y1 + grid - 1)};
    }
}

// The union of the areas, each within `bound`; equal ones (a text and its
// neighbours on one grid cell, as a rule) counted once.
std::vector<Rect> merged(std::vector<Rect> areas, const Rect& bound) {
    // Clipping comes first because it can make areas empty, or equal to one another, which the
    // next steps then remove.
    for (Rect& r : areas) r = intersect(r, bound);
    std::erase_if(areas, [](const Rect& r) { return r.empty(); });
    std::sort(areas.begin(), areas.end(), [](const Rect& a, const Rect& b) {
        return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
    });
    // std::unique drops only neighbouring duplicates, so it depends on the sort above covering all
    // four edges.
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    return union_areas(areas);
}

}  // namespace

std::vector<Rect> differences(const DrawList& before, const DrawList& after) {
    std::vector<Rect> changed;
    add_differences(before, after, changed);
    // The bound matters after widening, which can push an edge past the 16-bit range: 32767
    // becomes 32768 and is cut back here.
    return merged(std::move(changed), {SHRT_MIN, SHRT_MIN, SHRT_MAX, SHRT_MAX});
}

// ---- frames -----------------------------------------------------------------------------

void FrameBuilder::part(const std::function<std::string()>& key,
                        const std::function<void(DrawList&)>& draw) {
    // Parts are matched by position, with the background at 0, so the first widget is part 1.
    // Inserting a widget shifts those after it, and their keys are then compared with those of
    // other parts.
    const std::size_t at = next_.parts.size();
    std::string now = key();
    if (at < last_.parts.size() && last_.parts[at].key == now) {
        // Moving hollows out the part in `last_`. It must not be compared afterwards, which the
        // flag pushed next prevents in draw_frame.
        next_.parts.push_back(std::move(last_.parts[at]));
        reused_.push_back(true);
        return;
    }
    FramePart part{{}, DrawList(next_.display, next_.window)};
    if (at < last_.parts.size()) part.list.reserve_as(last_.parts[at].list);
    draw(part.list);
    // Closing must follow the draw directly, before the key is taken again, so that the end values
    // are those the draw itself left.
    part.list.close();
    part.key = key();
    next_.parts.push_back(std::move(part));
    // One flag goes with each part pushed, so that an index into `next_.parts` also fits
    // `reused_`.
    reused_.push_back(false);
}

std::vector<Rect> draw_frame(Frame& last, Display* display, Window window, int width, int height,
                             const std::function<void(FrameBuilder&)>& contents, bool whole) {
    // The widgets' keys do not say which look drew them.
    const bool rounded = rounded_active();
    // A frame made for another window, size or look cannot be compared with this one. Dropping it
    // leaves the builder no parts to take over, so every widget records anew.
    if (last.display != display || last.window != window || last.width != width ||
        last.height != height || last.rounded != rounded) {
        last = Frame{};
        whole = true;
    }
    Frame next{display, window, width, height, rounded, {}};
    // The window's background, under everything: replayed in the damage, it
    // clears it.
    FramePart background{"background", DrawList(display, window)};
    // Zero sizes reach the window's edges. In a partial replay, send cuts this clear to the
    // damage.
    background.list.clear_area(0, 0, 0, 0);
    next.parts.push_back(std::move(background));
    FrameBuilder builder(last, next);
    // The background is the same clear in each frame, so it counts as reused whenever there is a
    // last frame, though it is recorded anew.
    builder.reused_.push_back(!last.parts.empty());
    if (contents) contents(builder);

    const Rect window_area{0, 0, width, height};
    std::vector<Rect> damage;
    // A whole draw over a matching last frame can still take over parts by key. They are not
    // recorded again, but they are all sent.
    if (whole) {
        damage.push_back(window_area);
    } else {
        // Takes the place of a part that one of the frames lacks. If the last frame had 3 parts
        // and this one has 2, the third is compared with this list and all its boxes become
        // damage.
        const DrawList empty(display, window);
        for (std::size_t i = 0; i < std::max(next.parts.size(), last.parts.size()); ++i) {
            // The size test has to come first, since `reused_` has no flags beyond the parts of
            // the new frame.
            if (i < next.parts.size() && builder.reused_[i]) continue;
            add_differences(i < last.parts.size() ? last.parts[i].list : empty,
                            i < next.parts.size() ? next.parts[i].list : empty, damage);
        }
        // Cutting to the window also removes what the grid added beyond its edges.
        damage = merged(std::move(damage), window_area);
    }
    if (!damage.empty()) {
        // Built once for all the parts, as they share the same damage. A whole draw never consults
        // it.
        const TileMask tiles(whole ? std::vector<Rect>{} : damage);
        // Unchanged parts are replayed as well: the background has just cleared the damage, so
        // whatever they show there must be painted again.
        for (const FramePart& part : next.parts)
            replay_through(part.list, whole ? nullptr : &damage, tiles);
    }
    // Replaced only after the replay, and even when there was no damage, because the parts taken
    // over now live in `next`.
    last = std::move(next);
    return damage;
}

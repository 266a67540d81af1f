// One redraw of a window, from what each widget draws to the requests sent.
//
// 1. A frame is one list for the window: its background first, then one
//    part per widget in drawing order. A part holds what the widget's draw
//    recorded into a DrawList: every request with the GC values and clip it
//    was made with, and each composited rounded box as one entry with its
//    parameters. A part whose key (what the widget's draw depends on) is the
//    same as last frame's is taken over from the last frame, undrawn.
// 2. The frame is compared with the last one: the boxes of the entries that
//    differ, matched in order and widened to the window model's 16-pixel
//    tiles, are the damage. A frame drawn whole (the first one, a resize, a
//    change of look, an Expose the snapshot could not serve) has the whole
//    window as damage.
// 3. Every entry that meets the damage is replayed in order through a clip
//    of the damage. The background comes first, so the damage is cleared
//    and each composited box blends over this frame's colours below it,
//    bottom up: nothing is ever blended over its own earlier output.
//    Outside the damage every entry is the one drawn there last time, over
//    the same pixels, so the window already shows this frame.
//    Each part leaves the GCs with the values its draw left them, so a part
//    drawn after one taken over starts as it would in a frame drawn whole.
// 4. The caller (the render pipeline) flushes and copies the damage into the
//    window's snapshot.
//
// Sections: what a draw records; replaying and comparing; frames.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/rect.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- what a draw records ------------------------------------------------------

// A composited rounded box: its rectangle and what composite_box makes of it.
struct CompositeBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int radius = 0;
    RgbTriple top, bottom, border;  // gradient ends and outline
    double opacity = 1.0;           // scales the drop shadow only
    RgbTriple behind;               // assumed backdrop where the window cannot be read
};

// The GC values a recorded request was made with, and the GC's clip then.
struct DrawState {
    XGCValues values{};      // those in `mask`
    unsigned long mask = 0;  // the values the request depends on (the font only when one was set)
    bool clipped = false;
    std::vector<Rect> clip;  // window coordinates
};

// One recorded request or composited box; its numbers, text and boxes lie
// in its list's pools.
struct DrawEntry {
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
        composite
    };
    Kind kind = Kind::fill_rectangle;
    GC gc = nullptr;              // null for a clear
    XFontStruct* font = nullptr;  // a string's
    int mode = 0;                 // a polyline's coordinate mode
    std::uint32_t args_at = 0, args_n = 0;    // the numbers, in the call's order
    std::uint32_t text_at = 0, text_n = 0;    // a string's text
    std::uint32_t boxes_at = 0, boxes_n = 0;  // where it can paint, window coordinates
    std::size_t state = 0;  // index into the list's states (none for a clear or a box)
    std::size_t hash = 0;
};

// What one draw on a window asks for, in order. The requests mirror Xlib's;
// each takes the GC's values as Xlib holds them for the client when it is
// recorded (setting them sends nothing by itself), and the clip the list
// was given for that GC. Nothing is sent until the list is replayed.
class DrawList {
public:
    DrawList() = default;
    DrawList(Display* display, Window window) : display_(display), window_(window) {}

    Display* display() const { return display_; }
    Window window() const { return window_; }

    // The clip of the GC's later requests: rectangles in window coordinates,
    // or none.
    void set_clip(GC gc, const XRectangle* rects, int n);
    void clear_clip(GC gc);
    bool clipped(GC gc) const;

    void fill_rectangle(GC gc, int x, int y, unsigned w, unsigned h);
    void fill_rectangles(GC gc, const XRectangle* rects, int n);
    void fill_arcs(GC gc, const XArc* arcs, int n);
    void rectangle(GC gc, int x, int y, unsigned w, unsigned h);
    void line(GC gc, int x0, int y0, int x1, int y1);
    void lines(GC gc, const XPoint* points, int n, int mode);
    void segments(GC gc, const XSegment* segments, int n);
    void arcs(GC gc, const XArc* arcs, int n);
    // XDrawString in `font`, the GC's font.
    void string(GC gc, XFontStruct* font, int x, int y, std::string_view text);
    // XClearArea without exposures; a zero size reaches the window's edge.
    void clear_area(int x, int y, unsigned w, unsigned h);
    // A composited box drawn through `gc`. False, with nothing recorded,
    // when the box cannot be composited on this window (too small or large,
    // an unsuitable visual): the caller draws the plain look instead.
    bool composite(GC gc, const CompositeBox& box);

    // Ends the recording: notes each GC's values as the draw leaves them,
    // which a replay leaves them at too.
    void close();

    // Makes room for as much as `other` recorded (a draw recorded again
    // records about as much as the last time).
    void reserve_as(const DrawList& other);

    // The last box a fill composited, which the outline drawn right after
    // it pairs with (the composited shape carries its own outline).
    struct CompositedFill {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool composited = false;
    };
    CompositedFill last_fill;

    // The recorded entries and their pools, for replaying and comparing.
    const std::vector<DrawEntry>& entries() const { return entries_; }
    const std::vector<DrawState>& states() const { return states_; }
    const std::vector<int>& args() const { return args_; }
    const std::string& text() const { return text_; }
    const std::vector<Rect>& boxes() const { return boxes_; }
    // Each GC's values as the draw left them.
    const std::vector<std::pair<GC, DrawState>>& ends() const { return ends_; }

private:
    struct GcClip {
        GC gc;
        std::vector<Rect> rects;
    };
    DrawEntry& begin(DrawEntry::Kind kind, GC gc, int mode = 0, XFontStruct* font = nullptr);
    void add_args(std::initializer_list<int> values);
    void add_box(const Rect& box);
    void finish();
    const GcClip* clip_of(GC gc) const;

    Display* display_ = nullptr;
    Window window_ = 0;
    std::vector<DrawEntry> entries_;
    std::vector<DrawState> states_;
    std::vector<std::size_t> state_hashes_;
    std::vector<std::pair<GC, std::size_t>> last_states_;  // each GC's latest state
    std::vector<int> args_;
    std::string text_;
    std::vector<Rect> boxes_;
    std::vector<GcClip> clips_;
    std::vector<std::pair<GC, DrawState>> ends_;
};

// ---- replaying and comparing -----------------------------------------------------

// Sends the list's entries in order, each with the GC values and clip it was
// recorded with; given `within`, only those that can paint there, clipped
// to it. Leaves every GC with the values the draw left it with (so a draw
// recorded after it starts from the same values as after the draw itself),
// and unclipped.
void replay(const DrawList& list, const std::vector<Rect>* within = nullptr);

// Records a draw and sends it whole: what drawing straight into the window
// does. `draw` records into the list it is given.
void draw_now(Display* display, Window window, const std::function<void(DrawList&)>& draw);

// The areas where `after` may leave other pixels than `before`, both drawn
// over the same pixels: the boxes of the entries of either that the other
// does not have in the same order. Widened to a grid of 8 pixels, merged
// into bands.
std::vector<Rect> differences(const DrawList& before, const DrawList& after);

// ---- frames -------------------------------------------------------------------------

// One part of a frame: a widget's drawing, and the key it was drawn for.
struct FramePart {
    std::string key;
    DrawList list;
};

// A window's frame as last drawn.
struct Frame {
    Display* display = nullptr;
    Window window = 0;
    int width = 0, height = 0;
    bool rounded = false;  // drawn in the rounded look
    std::vector<FramePart> parts;  // the background first
};

// What the application hands a frame: its parts, in drawing order.
class FrameBuilder {
public:
    // Adds the next part. `key()` says what the draw depends on; when it is
    // the key of the last frame's part at this place, that part is taken
    // over undrawn. Otherwise `draw` records into a fresh list and the key
    // is taken again after it (a draw may settle what it depends on).
    void part(const std::function<std::string()>& key,
              const std::function<void(DrawList&)>& draw);

private:
    friend std::vector<Rect> draw_frame(Frame&, Display*, Window, int, int,
                                        const std::function<void(FrameBuilder&)>&, bool);
    FrameBuilder(Frame& last, Frame& next) : last_(last), next_(next) {}
    Frame& last_;
    Frame& next_;
    std::vector<bool> reused_;  // by part, background included
};

// Draws the next frame of a width x height window over `last`, which it
// then replaces: `contents` adds the parts; `whole` draws all of it (else
// only where it differs from `last`, which must be the window's frame as
// it shows). Returns the damage, the window areas it painted.
std::vector<Rect> draw_frame(Frame& last, Display* display, Window window, int width, int height,
                             const std::function<void(FrameBuilder&)>& contents, bool whole);

// The full redraw and the window snapshot that answers Expose events.
//
// The snapshot is a server-side pixmap copied from the window after every
// full redraw. A copy from a window cannot fetch what another window covers
// or what lies off screen: the server answers such a copy with GraphicsExpose
// events for the pixmap instead of a NoExpose. The event loop hands those
// events to note_snapshot_event, which then takes the snapshot out of service
// until a complete copy has been made, so a restore never puts back pixels
// the window did not draw.
//
// A redraw of only what changed (render_changes) copies only the damage it
// painted, onto a snapshot that held the window before it. The answers to
// any copy since the last whole one count then, as that whole copy is the
// one that last refilled every pixel. Every copy is made with the default
// GC, whose answers are the price of knowing: two wakes per frame.
//
// The window's size, depth and mapping come from its followed state
// (window_state.h), so neither a redraw nor a restore waits on the server.
// The state does not see a window manager unmapping only its frame; a copy
// made then misses the whole window, and its GraphicsExpose answers retire
// the snapshot just as above.
#include "toolkit/render/render_pipeline.h"

#include "toolkit/render/frame.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <algorithm>
#include <utility>

namespace {

// What the redraws draw on, set once by the application, and its frame as
// last drawn.
struct RenderTarget {
    Display* display = nullptr;
    Window window = 0;
    DrawContents draw_contents;
    Frame frame;
};

RenderTarget& render_target() {
    static RenderTarget target;
    return target;
}

// Facts about the snapshot pixmap the public record does not carry.
struct SnapshotOrigin {
    Display* display = nullptr;  // connection the pixmap belongs to
    int depth = 0;               // depth it was created with
    // Serial of the latest whole copy into the pixmap; the server stamps
    // its GraphicsExpose answers with it, so answers to older copies (whose
    // holes that copy has refilled) can be told apart.
    unsigned long copy_serial = 0;
    // The latest copies, whole or not, by serial and box: an Expose the
    // server sent before it took one of them may have cleared pixels that
    // copy took. Those before `forgotten` are no longer listed.
    struct Copy {
        unsigned long serial;
        Rect area;
    };
    std::vector<Copy> copies;
    unsigned long forgotten = 0;
    // Notes a copy about to be sent.
    void note_copy(unsigned long serial, Rect area) {
        if (copies.size() >= 32) {
            forgotten = copies.front().serial;
            copies.erase(copies.begin());
        }
        copies.push_back({serial, area});
    }
    // Whether a copy the server took after request `serial` took pixels of `area`.
    bool copied_after(unsigned long serial, const Rect& area) const {
        if (serial < forgotten) return true;
        for (const Copy& c : copies) {
            if (c.serial > serial && !intersect(c.area, area).empty()) return true;
        }
        return false;
    }
};

SnapshotOrigin& snapshot_origin() {
    static SnapshotOrigin origin;
    return origin;
}

// The GC of every copy: the default GC, whose graphics exposures are on.
GC copy_gc(Display* display) { return DefaultGC(display, DefaultScreen(display)); }

void copy_window_into_snapshot(Display* display, Window window) {
    WindowSnapshot& snapshot = window_snapshot();
    GC gc = copy_gc(display);
    SnapshotOrigin& origin = snapshot_origin();
    origin.copy_serial = NextRequest(display);
    origin.note_copy(origin.copy_serial, {0, 0, snapshot.width, snapshot.height});
    XCopyArea(display, window, snapshot.pixmap, gc, 0, 0, static_cast<unsigned>(snapshot.width),
              static_cast<unsigned>(snapshot.height), 0, 0);
    model_copied_to_snapshot(display, window, {0, 0, snapshot.width, snapshot.height});
    snapshot.valid = true;
}

// Copies the painted areas, clipped to the pixmap, in one request: the copy
// of the box around them goes through a clip of just those areas. The
// server answers a copy with one NoExpose (or its GraphicsExpose events),
// and several copies' answers may come back in separate writes, each waking
// the program once more.
void copy_rectangles_into_snapshot(Display* display, Window window,
                                   const std::vector<Rect>& painted) {
    const WindowSnapshot& snapshot = window_snapshot();
    int left = snapshot.width, top = snapshot.height, right = 0, bottom = 0;
    std::vector<XRectangle> parts;
    for (const Rect& r : painted) {
        const int x0 = static_cast<int>(std::max<long long>(r.x0, 0));
        const int y0 = static_cast<int>(std::max<long long>(r.y0, 0));
        const int x1 = static_cast<int>(std::min<long long>(r.x1, snapshot.width));
        const int y1 = static_cast<int>(std::min<long long>(r.y1, snapshot.height));
        if (x0 >= x1 || y0 >= y1) continue;
        parts.push_back({static_cast<short>(x0), static_cast<short>(y0),
                         static_cast<unsigned short>(x1 - x0),
                         static_cast<unsigned short>(y1 - y0)});
        left = std::min(left, x0);
        top = std::min(top, y0);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
    }
    if (left >= right || top >= bottom) return;
    GC gc = copy_gc(display);
    // The widgets draw through the default GC too; a frame leaves it
    // unclipped, and the clip set here is taken off again the same way.
    const bool clip = parts.size() > 1;
    if (clip) paint_set_clip(display, gc, 0, 0, parts.data(), static_cast<int>(parts.size()), Unsorted);
    snapshot_origin().note_copy(NextRequest(display), {left, top, right, bottom});
    XCopyArea(display, window, snapshot.pixmap, gc, left, top, static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top), left, top);
    if (clip) paint_clear_clip(display, gc);
    for (const XRectangle& p : parts)
        model_copied_to_snapshot(display, window,
                                 {p.x, p.y, static_cast<long long>(p.x) + p.width,
                                  static_cast<long long>(p.y) + p.height});
}

// refresh_snapshot, whole (null) or in the painted areas only.
void refresh_snapshot_in(const std::vector<Rect>* painted);

// Draws the target's next frame, whole or where it changed, and refreshes
// the snapshot there.
void render(bool whole) {
    RenderTarget& target = render_target();
    Display* display = target.display;
    if (!display) return;
    // Structure events already queued bring the window's state up to date
    // for everything this redraw asks of it.
    const WindowState* state = current_window_state(display, target.window);
    int width = 0, height = 0, depth = 0;
    if (state) {
        width = state->width;
        height = state->height;
    } else if (!drawable_geometry(display, target.window, width, height, depth)) {
        return;
    }
    if (whole) model_drawing_whole(display, target.window);
    const std::vector<Rect> painted = draw_frame(target.frame, display, target.window, width,
                                                 height, target.draw_contents, whole);
    // The drawing goes out before the copy: its answer then cannot arrive
    // while Xlib is still writing the frame.
    XFlush(display);
    if (whole) {
        refresh_snapshot();
    } else {
        refresh_snapshot(painted);
    }
}

}  // namespace

WindowSnapshot& window_snapshot() {
    static WindowSnapshot snapshot;
    return snapshot;
}

void set_render_target(Display* display, Window window, DrawContents draw_contents) {
    RenderTarget& target = render_target();
    target.display = display;
    target.window = window;
    target.draw_contents = std::move(draw_contents);
    target.frame = Frame{};
    if (display && window) start_following(display, window);
}

void render_all() { render(true); }

void render_changes() { render(false); }

void refresh_snapshot() { refresh_snapshot_in(nullptr); }

void refresh_snapshot(const std::vector<Rect>& painted) { refresh_snapshot_in(&painted); }

namespace {

void refresh_snapshot_in(const std::vector<Rect>* painted) {
    const RenderTarget& target = render_target();
    Display* display = target.display;
    WindowSnapshot& snapshot = window_snapshot();
    if (!display || active_render_mode() == RenderMode::immediate || !snapshot.exposed_once) {
        return;
    }

    SnapshotOrigin& origin = snapshot_origin();
    if (origin.display != display) {
        // A pixmap of another connection is not ours to copy into or free.
        snapshot.pixmap = 0;
        snapshot.valid = false;
        origin = SnapshotOrigin{};
        origin.display = display;
    }

    const WindowState* window = current_window_state(display, target.window);
    if (!window || !window->mapped) {
        // The redraw just sent never reached the screen, so the copy no
        // longer shows the window as last drawn.
        snapshot.valid = false;
        return;
    }
    if (target.window != snapshot.window) {
        snapshot.valid = false;
        snapshot.window = target.window;
    }

    if (snapshot.pixmap != 0 && snapshot.width == window->width &&
        snapshot.height == window->height && origin.depth == window->depth) {
        if (painted && snapshot.valid) {
            copy_rectangles_into_snapshot(display, target.window, *painted);
        } else {
            copy_window_into_snapshot(display, target.window);
        }
        return;
    }

    if (snapshot.pixmap != 0) XFreePixmap(display, snapshot.pixmap);
    snapshot.width = window->width;
    snapshot.height = window->height;
    snapshot.pixmap = XCreatePixmap(display, target.window, static_cast<unsigned>(window->width),
                                    static_cast<unsigned>(window->height),
                                    static_cast<unsigned>(window->depth));
    origin.depth = window->depth;
    snapshot.valid = false;
    copy_window_into_snapshot(display, target.window);
}

}  // namespace

bool restore_exposed(Display* display, Window window, int x, int y, int width, int height) {
    WindowSnapshot& snapshot = window_snapshot();
    snapshot.exposed_once = true;
    const RenderMode mode = active_render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!snapshot.valid || snapshot.pixmap == 0 || window != snapshot.window ||
        display != snapshot_origin().display) {
        return false;
    }

    const WindowState* state = current_window_state(display, window);
    if (!state) return false;
    if (state->width != snapshot.width || state->height != snapshot.height) {
        snapshot.valid = false;
        return false;
    }

    GC gc = DefaultGC(display, DefaultScreen(display));
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        // Wide arithmetic: an event rectangle near INT_MAX must not wrap.
        const long long left = std::max<long long>(x, 0);
        const long long top = std::max<long long>(y, 0);
        const long long right =
            std::min<long long>(static_cast<long long>(x) + width, snapshot.width);
        const long long bottom =
            std::min<long long>(static_cast<long long>(y) + height, snapshot.height);
        if (left < right && top < bottom) {
            XCopyArea(display, snapshot.pixmap, window, gc, static_cast<int>(left),
                      static_cast<int>(top), static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top), static_cast<int>(left),
                      static_cast<int>(top));
            model_restored_from_snapshot(display, window, {left, top, right, bottom});
        }
    } else {
        XCopyArea(display, snapshot.pixmap, window, gc, 0, 0,
                  static_cast<unsigned>(snapshot.width), static_cast<unsigned>(snapshot.height), 0,
                  0);
        model_restored_from_snapshot(display, window, {0, 0, snapshot.width, snapshot.height});
    }
    XFlush(display);
    return true;
}

bool note_snapshot_event(const XEvent& event) {
    const WindowSnapshot& snapshot = window_snapshot();
    const SnapshotOrigin& origin = snapshot_origin();
    if (snapshot.pixmap == 0 || event.xany.display != origin.display) return false;
    switch (event.type) {
        case Expose:
            // Cleared before the server took a later copy, the exposed area
            // may be in the snapshot as cleared: only a redraw puts it right.
            if (event.xexpose.window == snapshot.window &&
                origin.copied_after(
                    event.xexpose.serial,
                    {event.xexpose.x, event.xexpose.y,
                     static_cast<long long>(event.xexpose.x) + event.xexpose.width,
                     static_cast<long long>(event.xexpose.y) + event.xexpose.height}))
                window_snapshot().valid = false;
            return false;
        case NoExpose: return event.xnoexpose.drawable == snapshot.pixmap;
        case GraphicsExpose:
            if (event.xgraphicsexpose.drawable != snapshot.pixmap) return false;
            if (event.xgraphicsexpose.serial >= origin.copy_serial) window_snapshot().valid = false;
            return true;
        default: return false;
    }
}

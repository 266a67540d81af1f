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
// Those answers cost the program a wake-up per frame, so while the window is
// known to be unobscured (the application selects VisibilityNotify), copies
// are made with a GC that asks for none: an unobscured window lies wholly on
// screen, so its copies miss nothing. Only a spell of not being viewable
// passes without a notice; the notice after it either repeats the state last
// told or leaves the unobscured state, and either then retires a snapshot
// copied without answers since the previous notice.
//
// A redraw of only what changed (render_changes) copies only the rectangles
// it painted, onto a snapshot that held the window before them. The
// answers to any copy since the last whole one count then, as that whole
// copy is the one that last refilled every pixel.
//
// The window's size, depth and mapping come from its followed state
// (window_state.h), so neither a redraw nor a restore waits on the server.
// The state does not see a window manager unmapping only its frame; a copy
// made then misses the whole window, and its GraphicsExpose answers retire
// the snapshot just as above.
#include "toolkit/render/render_pipeline.h"

#include "toolkit/render/paint.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <algorithm>
#include <utility>

namespace {

// What render_all draws on; set once by the application.
struct RenderTarget {
    Display* display = nullptr;
    Window window = 0;
    std::function<void()> draw_contents;
    DrawChanges draw_changes;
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
    GC quiet_gc = nullptr;  // copies without GraphicsExpose/NoExpose answers
};

// What the VisibilityNotify events last told of the drawn window.
struct Visibility {
    Display* display = nullptr;
    Window window = 0;
    int state = -1;             // VisibilityUnobscured etc.; -1 = never told
    bool quiet_copied = false;  // a copy without answers since that notice
};

Visibility& visibility() {
    static Visibility seen;
    return seen;
}

SnapshotOrigin& snapshot_origin() {
    static SnapshotOrigin origin;
    return origin;
}

// The GC for a copy from the window: one that asks for no answers while the
// window is known to be unobscured, else the default GC.
GC copy_gc(Display* display, Window window) {
    Visibility& seen = visibility();
    if (seen.display == display && seen.window == window && seen.state == VisibilityUnobscured) {
        SnapshotOrigin& origin = snapshot_origin();
        if (!origin.quiet_gc) {
            XGCValues values{};
            values.graphics_exposures = False;
            origin.quiet_gc = XCreateGC(display, window, GCGraphicsExposures, &values);
        }
        seen.quiet_copied = true;
        return origin.quiet_gc;
    }
    return DefaultGC(display, DefaultScreen(display));
}

void copy_window_into_snapshot(Display* display, Window window) {
    WindowSnapshot& snapshot = window_snapshot();
    GC gc = copy_gc(display, window);
    snapshot_origin().copy_serial = NextRequest(display);
    XCopyArea(display, window, snapshot.pixmap, gc, 0, 0, static_cast<unsigned>(snapshot.width),
              static_cast<unsigned>(snapshot.height), 0, 0);
    snapshot.valid = true;
}

// Copies the painted rectangles, clipped to the pixmap, in one request: the
// copy of the box around them goes through a clip of just those rectangles.
// The server answers a copy with one NoExpose (or its GraphicsExpose events),
// and several copies' answers may come back in separate writes, each waking
// the program once more.
void copy_rectangles_into_snapshot(Display* display, Window window,
                                   const std::vector<XRectangle>& painted) {
    const WindowSnapshot& snapshot = window_snapshot();
    int left = snapshot.width, top = snapshot.height, right = 0, bottom = 0;
    std::vector<XRectangle> parts;
    for (const XRectangle& r : painted) {
        const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
        const int x1 = std::min<int>(r.x + r.width, snapshot.width);
        const int y1 = std::min<int>(r.y + r.height, snapshot.height);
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
    GC gc = copy_gc(display, window);
    // The widgets draw through the default GC too: one that still holds a
    // clip of theirs copies the whole box.
    const bool clip = parts.size() > 1 && !paint_clipped(display, gc);
    if (clip)
        XSetClipRectangles(display, gc, 0, 0, parts.data(), static_cast<int>(parts.size()),
                           Unsorted);
    XCopyArea(display, window, snapshot.pixmap, gc, left, top, static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top), left, top);
    if (clip) XSetClipMask(display, gc, None);
}

// refresh_snapshot, whole (null) or in the painted rectangles only.
void refresh_snapshot_in(const std::vector<XRectangle>* painted);

}  // namespace

WindowSnapshot& window_snapshot() {
    static WindowSnapshot snapshot;
    return snapshot;
}

void set_render_target(Display* display, Window window, std::function<void()> draw_contents) {
    RenderTarget& target = render_target();
    target.display = display;
    target.window = window;
    target.draw_contents = std::move(draw_contents);
    if (display && window) start_following(display, window);
}

void set_change_hook(DrawChanges draw_changes) {
    render_target().draw_changes = std::move(draw_changes);
}

void render_all() {
    RenderTarget& target = render_target();
    // Structure events already queued bring the window's state up to date
    // for everything this redraw asks of it.
    if (target.display) current_window_state(target.display, target.window);
    if (target.draw_contents) target.draw_contents();
    if (!target.display) return;
    XFlush(target.display);
    refresh_snapshot();
}

void render_changes() {
    RenderTarget& target = render_target();
    if (!target.draw_changes) {
        render_all();
        return;
    }
    if (target.display) current_window_state(target.display, target.window);
    std::vector<XRectangle> painted;
    const bool partial = target.draw_changes(painted);
    if (!target.display) return;
    // The drawing goes out before the copies, as in render_all: a copy's
    // answer then cannot arrive while Xlib is still writing the frame.
    XFlush(target.display);
    if (partial) {
        refresh_snapshot(painted);
    } else {
        refresh_snapshot();
    }
}

void refresh_snapshot() { refresh_snapshot_in(nullptr); }

void refresh_snapshot(const std::vector<XRectangle>& painted) { refresh_snapshot_in(&painted); }

namespace {

void refresh_snapshot_in(const std::vector<XRectangle>* painted) {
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
        origin = SnapshotOrigin{display};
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
            paint_copy_area(display, snapshot.pixmap, window, gc, static_cast<int>(left),
                      static_cast<int>(top), static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top), static_cast<int>(left),
                      static_cast<int>(top));
        }
    } else {
        paint_copy_area(display, snapshot.pixmap, window, gc, 0, 0,
                  static_cast<unsigned>(snapshot.width), static_cast<unsigned>(snapshot.height), 0,
                  0);
    }
    XFlush(display);
    return true;
}

bool note_snapshot_event(const XEvent& event) {
    if (event.type == VisibilityNotify) {
        const RenderTarget& target = render_target();
        if (!target.display || event.xvisibility.display != target.display ||
            event.xvisibility.window != target.window) {
            return false;
        }
        Visibility& seen = visibility();
        if (seen.display != target.display || seen.window != target.window) {
            seen = Visibility{target.display, target.window};
        }
        const int state = event.xvisibility.state;
        if (seen.quiet_copied && (state == seen.state || state != VisibilityUnobscured)) {
            window_snapshot().valid = false;
        }
        seen.state = state;
        seen.quiet_copied = false;
        return true;
    }
    const WindowSnapshot& snapshot = window_snapshot();
    const SnapshotOrigin& origin = snapshot_origin();
    if (snapshot.pixmap == 0 || event.xany.display != origin.display) return false;
    switch (event.type) {
        case NoExpose: return event.xnoexpose.drawable == snapshot.pixmap;
        case GraphicsExpose:
            if (event.xgraphicsexpose.drawable != snapshot.pixmap) return false;
            if (event.xgraphicsexpose.serial >= origin.copy_serial) window_snapshot().valid = false;
            return true;
        default: return false;
    }
}

#include "toolkit/render/window_read.h"

#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace {

// The depth of the window's probe pixmap: the smallest its screen allows
// above one bit. Xlib hands every one-bit pixmap it creates to the cursor
// library, whose first look at a connection waits twice for the server;
// the probe only needs its exposures, so any depth serves as well.
unsigned probe_depth(Display* display, Window root) {
    for (int s = 0; s < ScreenCount(display); ++s) {
        const Screen* screen = ScreenOfDisplay(display, s);
        if (RootWindowOfScreen(screen) != root) continue;
        int best = 0;
        for (int i = 0; i < screen->ndepths; ++i) {
            const int depth = screen->depths[i].depth;
            if (depth > 1 && (best == 0 || depth < best)) best = depth;
        }
        if (best > 0) return static_cast<unsigned>(best);
    }
    return 1;
}

// The window's probe pixmap, at least w x h (and at least the window's
// size, so that one mostly serves for good); false when none can be made.
bool make_probe(Display* display, WindowState& state, unsigned w, unsigned h) {
    if (state.probe && w <= state.probe_width && h <= state.probe_height) return true;
    const unsigned pw = std::max({w, state.probe_width, static_cast<unsigned>(std::max(state.width, 1))});
    const unsigned ph =
        std::max({h, state.probe_height, static_cast<unsigned>(std::max(state.height, 1))});
    if (state.probe) XFreePixmap(display, state.probe);
    state.probe = XCreatePixmap(display, state.window, pw, ph, probe_depth(display, state.root));
    if (!state.probe_gc) {
        XGCValues v{};
        v.graphics_exposures = True;
        state.probe_gc = XCreateGC(display, state.probe, GCGraphicsExposures, &v);
    }
    state.probe_width = pw;
    state.probe_height = ph;
    return state.probe != 0 && state.probe_gc != nullptr;
}

struct Answer {
    Pixmap pixmap;
};

Bool is_probe_answer(Display*, XEvent* event, XPointer arg) {
    const Pixmap pixmap = reinterpret_cast<const Answer*>(arg)->pixmap;
    if (event->type == GraphicsExpose) return event->xgraphicsexpose.drawable == pixmap;
    if (event->type == NoExpose) return event->xnoexpose.drawable == pixmap;
    return False;
}


XImage* get_image(Display* display, Window window, Rect a) {
    return XGetImage(display, window, static_cast<int>(a.x0), static_cast<int>(a.y0),
                     static_cast<unsigned>(a.x1 - a.x0), static_cast<unsigned>(a.y1 - a.y0),
                     AllPlanes, ZPixmap);
}

// Takes the probe's answers from the queue: the parts it could not copy,
// in window coordinates; false when no complete answer was there.
bool take_answers(Display* display, Pixmap probe, Rect area, std::vector<Rect>& hidden) {
    Answer answer{probe};
    XEvent event;
    while (XCheckIfEvent(display, &event, is_probe_answer, reinterpret_cast<XPointer>(&answer))) {
        if (event.type == NoExpose) return true;
        const XGraphicsExposeEvent& g = event.xgraphicsexpose;
        hidden.push_back({area.x0 + g.x, area.y0 + g.y, area.x0 + g.x + g.width,
                          area.y0 + g.y + g.height});
        if (g.count == 0) return true;
    }
    return false;
}

}  // namespace

WindowRead read_window(Display* display, Window window, Rect area,
                       const Rect* on_screen) {
    WindowRead read;
    if (area.empty()) return read;
    // Only a followed window is known to be one: a pixmap holds all its
    // pixels, and probing a drawable that may be gone would be an error.
    WindowState* state = window_state_for_probe(display, window);
    const bool probe = state && make_probe(display, *state, static_cast<unsigned>(area.x1 - area.x0),
                                           static_cast<unsigned>(area.y1 - area.y0));
    const Pixmap pixmap = probe ? state->probe : 0;
    if (probe) {
        read.serial = NextRequest(display);
        XCopyPlane(display, window, pixmap, state->probe_gc, static_cast<int>(area.x0),
                   static_cast<int>(area.y0), static_cast<unsigned>(area.x1 - area.x0),
                   static_cast<unsigned>(area.y1 - area.y0), 0, 0, 1);
    }
    const Rect first = on_screen ? intersect(area, *on_screen) : area;
    if (!first.empty()) {
        read.image = get_image(display, window, first);
        read.image_area = first;
    } else if (probe) {
        // Nothing lies on the screen; the probe's answers still say whether
        // the window holds the area, at the price of a round trip.
        XSync(display, False);
    }
    if (probe && !take_answers(display, pixmap, area, read.hidden)) {
        // The copy failed (the window is gone): nothing read is trusted.
        read.hidden.assign(1, area);
    }
    if (first.empty() ? !probe : !read.image) return read;
    if (probe && !(first == area)) {
        // The window holds pixels off the screen too when the probe copied
        // some of them: the whole area can then be read.
        const std::vector<Rect> off = areas_outside(area, {first});
        bool held = false;
        for (const Rect& o : off) held = held || !areas_outside(o, read.hidden).empty();
        if (held) {
            if (XImage* whole = get_image(display, window, area)) {
                if (read.image) XDestroyImage(read.image);
                read.image = whole;
                read.image_area = area;
            }
        }
    }
    read.ok = true;
    if (!read.image) {
        read.image_area = {};
        read.hidden.assign(1, area);
        return read;
    }
    for (const Rect& o : areas_outside(area, {read.image_area})) read.hidden.push_back(o);
    return read;
}

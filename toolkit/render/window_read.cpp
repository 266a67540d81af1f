#include "toolkit/render/window_read.h"

#include "toolkit/render/window_state.h"

#include <algorithm>

namespace {

// The one-bit pixmap the probing copies of a window go to (on the window's
// screen), replaced by a larger one when a larger area is read.
struct Probe {
    Display* display = nullptr;
    Window window = 0;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    unsigned width = 0, height = 0;
};

std::vector<Probe>& probes() {
    static std::vector<Probe> all;
    return all;
}

Probe* probe_for(Display* display, Window window, unsigned w, unsigned h) {
    Probe* found = nullptr;
    for (Probe& p : probes()) {
        if (p.display == display && p.window == window) found = &p;
    }
    if (!found) {
        probes().push_back(Probe{display, window});
        found = &probes().back();
    }
    Probe& p = *found;
    if (p.pixmap && w <= p.width && h <= p.height) return &p;
    // At least the window's size, so that one pixmap mostly serves for good.
    int ww = 0, wh = 0, depth = 0;
    if (!drawable_geometry(display, window, ww, wh, depth)) return nullptr;
    const unsigned pw = std::max({w, p.width, static_cast<unsigned>(std::max(ww, 1))});
    const unsigned ph = std::max({h, p.height, static_cast<unsigned>(std::max(wh, 1))});
    if (p.pixmap) XFreePixmap(display, p.pixmap);
    p.pixmap = XCreatePixmap(display, window, pw, ph, 1);
    if (!p.gc) {
        XGCValues v{};
        v.graphics_exposures = True;
        p.gc = XCreateGC(display, p.pixmap, GCGraphicsExposures, &v);
    }
    p.width = pw;
    p.height = ph;
    return &p;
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

}  // namespace

WindowRead read_window(Display* display, Window window, int x, int y, unsigned w, unsigned h) {
    WindowRead read;
    // Only a followed window is known to be one: a pixmap holds all its
    // pixels, and probing a drawable that may be gone would be an error.
    Probe* probe = followed_window(display, window) ? probe_for(display, window, w, h) : nullptr;
    if (probe) {
        read.serial = NextRequest(display);
        XCopyPlane(display, window, probe->pixmap, probe->gc, x, y, w, h, 0, 0, 1);
    }
    read.image = XGetImage(display, window, x, y, w, h, AllPlanes, ZPixmap);
    if (!probe) return read;
    // The answers precede the read's reply (or error) and are queued by now.
    Answer answer{probe->pixmap};
    XEvent event;
    bool done = false;
    while (!done &&
           XCheckIfEvent(display, &event, is_probe_answer, reinterpret_cast<XPointer>(&answer))) {
        if (event.type == NoExpose) {
            done = true;
            continue;
        }
        const XGraphicsExposeEvent& g = event.xgraphicsexpose;
        read.hidden.push_back({static_cast<long long>(x) + g.x, static_cast<long long>(y) + g.y,
                               static_cast<long long>(x) + g.x + g.width,
                               static_cast<long long>(y) + g.y + g.height});
        done = g.count == 0;
    }
    if (!done) {
        // The copy failed (the window is gone): nothing it read is trusted.
        read.hidden.assign(
            1, {x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h});
    }
    return read;
}

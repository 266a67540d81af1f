// The process-wide X error handler: a failed image read-back returns no image.
#include "toolkit/render/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>

namespace {

// The handler that was in place before ours (Xlib's default one in practice);
// every error that is not ours to swallow goes there unchanged.
std::atomic<XErrorHandler> previous_handler{nullptr};

// A GetImage request fails with BadMatch when the window is not viewable or
// reaches past the screen's edge. Returning 0 makes XGetImage return null, so
// the caller can report the failure instead of the process ending.
// The copy that probes a window before it is read (window_read.h) fails
// the same way when the window has just been destroyed by another client.
int swallow_get_image_errors(Display* display, XErrorEvent* event) {
    if (event->request_code == X_GetImage || event->request_code == X_CopyPlane) return 0;
    const XErrorHandler previous = previous_handler.load();
    return previous ? previous(display, event) : 0;
}

}  // namespace

void install_x_error_handler() {
    // Installing twice would make our handler its own "previous" one and
    // recurse on the first foreign error.
    static std::once_flag installed;
    std::call_once(installed, [] {
        // XSetErrorHandler(nullptr) reinstates Xlib's default and hands back
        // the handler in place, so the previous one is known before ours runs.
        const XErrorHandler current = XSetErrorHandler(nullptr);
        previous_handler.store(current);
        XSetErrorHandler(swallow_get_image_errors);
    });
}

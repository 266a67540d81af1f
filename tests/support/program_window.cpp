/*
 * Finds a window among the root's direct children by its exact name, once or by polling, and posts
 * it a close request, all over the caller's display connection.
 */
#include "tests/support/program_window.h"

#include <chrono>
#include <thread>

Window find_named_window(Display* display, const std::string& name) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        // Windows without a name are passed over. Xlib allocates each name, so it is freed here,
        // as the child list is below.
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (name == window_name) found = children[i];
            XFree(window_name);
        }
    }
    if (children) XFree(children);
    return found;
}

Window wait_for_named_window(Display* display, const std::string& name, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Searching before checking the clock gives one search even for 0 seconds.
        if (const Window window = find_named_window(display, name)) return window;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

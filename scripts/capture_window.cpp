// capture_window FILE.png [TITLE]: writes the top-level window named TITLE
// (default "ohmcurve - util_tilework") on $DISPLAY to FILE.png, through the
// program's own capture code. scripts/screenshots uses it to picture a window
// that has been running for a while, which --screenshot (taken two seconds
// after start) cannot.
#include "framework/screenshot.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The first child of the root window whose WM_NAME is `title`; 0 when none.
Window find_window(Display* display, const char* title) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: capture_window FILE.png [TITLE]\n");
        return 2;
    }
    const char* title = argc == 3 ? argv[2] : "ohmcurve - util_tilework";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "error: cannot open display\n");
        return 1;
    }
    const Window window = find_window(display, title);
    if (!window) {
        std::fprintf(stderr, "error: no window named \"%s\"\n", title);
        return 1;
    }
    std::string error;
    const bool written = capture_window(display, window, argv[1], error);
    if (!written) std::fprintf(stderr, "error: %s\n", error.c_str());
    XCloseDisplay(display);
    return written ? 0 : 1;
}

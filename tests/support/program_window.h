// The program's top-level window as another client sees it: found by name,
// closed as a window manager would close it.
#pragma once

#include <X11/Xlib.h>

#include <string>

// The first child of the root window named `name`; 0 when there is none.
Window find_named_window(Display* display, const std::string& name);

// find_named_window, polled every 10 ms for at most `seconds`.
Window wait_for_named_window(Display* display, const std::string& name, double seconds);

// Sends the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, as a
// window manager does when the user closes the window, and flushes it.
void send_close_request(Display* display, Window window);

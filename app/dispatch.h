// Routing of X input events to the window's widgets.
#pragma once

#include "toolkit/widgets/button.h"

#include <X11/Xlib.h>

// What handling one event came to.
enum class DispatchOutcome {
    ignored,          // nothing visible happened
    redrawn,          // the window was drawn again: render_changes, or render_all for an
                      // Expose the snapshot could not serve
    deferred,         // a motion whose redraw the next, already queued motion makes
    restored,         // an Expose was served from the snapshot
    close_requested,  // the window manager asked to close the window
};

// The WM_DELETE_WINDOW atom the close request carries.
Atom& wm_delete_atom();

// Whether (x, y) hits the visible button, rounded corners included.
bool hit_button(const Button& button, int x, int y);

// Handles one event for the application window. A motion with another
// motion queued right behind it leaves its redraw to that one.
DispatchOutcome dispatch_event(XEvent& event);

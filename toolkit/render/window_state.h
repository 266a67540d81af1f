// What the toolkit knows of the windows it draws on: size, depth, mapping
// and place, followed from their structure events instead of asked from the
// server at every redraw.
#pragma once

#include <X11/Xlib.h>

// One followed window as its structure events (ConfigureNotify, MapNotify,
// UnmapNotify, ReparentNotify, GravityNotify, DestroyNotify) leave it.
struct WindowState {
    Display* display = nullptr;
    Window window = 0;
    Window root = 0;             // root window of the window's screen
    int width = 0, height = 0;   // inside size, pixels
    int border_width = 0;        // pixels
    int depth = 0;               // bits per pixel value
    bool mapped = false;         // mapped by itself; an iconified window is unmapped
    Window parent = 0;           // 0 = not known (followed after it was created)
    int x = 0, y = 0;            // outer top-left corner in the parent, when it is known
    bool root_known = false;     // root_x and root_y are known
    int root_x = 0, root_y = 0;  // inside top-left corner, root coordinates
    // The pixmap (and its GC) that reads of the window are probed through
    // (window_read.h); 0 until the first read.
    Pixmap probe = 0;
    GC probe_gc = nullptr;
    unsigned probe_width = 0, probe_height = 0;
};

// Where a rectangle of a window lies on its screen.
enum class ScreenPlacement { wholly_on_screen, partly_off_screen, unknown };

// Starts following a window the caller has just created as a child of the
// screen's root at (x, y) and selected StructureNotifyMask on before mapping
// it: everything is known, nothing is asked.
void follow_new_window(Display* display, int screen, Window window, int x, int y, int width,
                       int height, int border_width, int depth);

// The pointers handed out below stay valid until the next window is
// followed or a followed one is destroyed.

// Starts following any window, once: one XGetWindowAttributes, and
// StructureNotifyMask added to this client's selection if it is missing
// (the window must keep it selected). The parent, and with it the root
// position, stay unknown until the events tell them. Null when the window
// cannot be asked about.
const WindowState* start_following(Display* display, Window window);

// The followed window as its events applied so far left it (the queue is
// not looked at: window_model.h's current_window_state does that); null
// when it is not followed.
const WindowState* followed_state(Display* display, Window window);

// The same record, for the window's reads to keep their probe in.
WindowState* window_state_for_probe(Display* display, Window window);

// Whether the event is a structure event (ConfigureNotify, MapNotify,
// UnmapNotify, ReparentNotify, GravityNotify, DestroyNotify) of a followed
// window.
bool is_followed_structure_event(const XEvent& event);

// Applies one structure event to the followed window it concerns; any
// other event is ignored.
void apply_structure_event(const XEvent& event);

// Where the rectangle (x0, y0)-(x1, y1) of the window (window coordinates,
// exclusive ends) lies on its screen; unknown while the root position is.
ScreenPlacement screen_placement(const WindowState& state, int x0, int y0, int x1, int y1);

// A drawable's width, height and depth: a followed window's from its state,
// anything else (another window, a pixmap) from XGetGeometry. False when the
// drawable cannot be asked about.
bool drawable_geometry(Display* display, Drawable drawable, int& width, int& height, int& depth);

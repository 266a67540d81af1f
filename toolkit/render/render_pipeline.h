// The full redraw of the application window and its Expose restoration.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <vector>

// The server-side copy of the window as last drawn.
struct WindowSnapshot {
    Pixmap pixmap = 0;          // 0 = none created yet
    int width = 0, height = 0;  // pixmap size
    Window window = 0;          // window the copy was taken from
    bool valid = false;         // the pixmap holds a complete copy
    bool exposed_once = false;  // an Expose was handled; no snapshot before it
};

// The process-wide snapshot (main thread).
WindowSnapshot& window_snapshot();

// Names the window render_all draws and the application's draw hook, and
// starts following the window's state (window_state.h) if nobody does yet.
void set_render_target(Display* display, Window window, std::function<void()> draw_contents);

// The application's hook for a redraw of what changed since the last one:
// it draws, adds the window rectangles it painted to the list and returns
// true; false means it drew the whole window.
using DrawChanges = std::function<bool(std::vector<XRectangle>&)>;
void set_change_hook(DrawChanges draw_changes);

// One full redraw: draw_contents, XFlush, refresh the snapshot.
void render_all();

// A redraw of what changed: the change hook (render_all without one),
// XFlush, and the snapshot refreshed in the painted rectangles only.
void render_changes();

// Copies the window into the snapshot (mode and visibility permitting).
void refresh_snapshot();

// Copies only `painted` when the snapshot holds the window as it was before
// those rectangles were painted; the whole window otherwise.
void refresh_snapshot(const std::vector<XRectangle>& painted);

// Serves an Expose rectangle from the snapshot; false when the caller must
// call render_all instead.
bool restore_exposed(Display* display, Window window, int x, int y, int width, int height);

// Looks at a GraphicsExpose/NoExpose event; a GraphicsExpose on the snapshot
// pixmap means a copy missed part of the window (covered or off screen), so
// the snapshot is marked invalid. A VisibilityNotify on the drawn window
// (when the application selects them) tells whether copies can miss at all:
// while the window is unobscured they are made without these answers. True
// when the event was ours.
bool note_snapshot_event(const XEvent& event);

// The full redraw of the application window and its Expose restoration.
#pragma once

#include <X11/Xlib.h>

#include <functional>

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

// One full redraw: draw_contents, XFlush, refresh the snapshot.
void render_all();

// Copies the window into the snapshot (mode and visibility permitting).
void refresh_snapshot();

// Serves an Expose rectangle from the snapshot; false when the caller must
// call render_all instead.
bool restore_exposed(Display* display, Window window, int x, int y, int width, int height);

// Looks at a GraphicsExpose/NoExpose event; a GraphicsExpose on the snapshot
// pixmap means the last copy missed part of the window (covered or off
// screen), so the snapshot is marked invalid. True when the event was ours.
bool note_snapshot_event(const XEvent& event);

// The redraws of the application window, each one frame (frame.h), and its
// Expose restoration from a snapshot.
#pragma once

#include "toolkit/render/frame.h"
#include "toolkit/render/rect.h"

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

// What the application draws in a frame: its widgets' parts, in order.
using DrawContents = std::function<void(FrameBuilder&)>;

// Names the window the redraws draw and what they draw there, and starts
// following the window's state (window_state.h) if nobody does yet.
void set_render_target(Display* display, Window window, DrawContents draw_contents);

// One full redraw: the frame drawn whole, XFlush, refresh the snapshot.
void render_all();

// A redraw of what changed: the frame drawn where it differs from the last
// one, XFlush, and the snapshot refreshed there only.
void render_changes();

// Copies the window into the snapshot (mode and visibility permitting).
void refresh_snapshot();

// Copies only `painted` when the snapshot holds the window as it was before
// those areas were painted; the whole window otherwise.
void refresh_snapshot(const std::vector<Rect>& painted);

// Serves an Expose rectangle from the snapshot; false when the caller must
// call render_all instead.
bool restore_exposed(Display* display, Window window, int x, int y, int width, int height);

// Looks at a GraphicsExpose/NoExpose event; a GraphicsExpose on the snapshot
// pixmap means a copy missed part of the window (covered or off screen), so
// the snapshot is marked invalid. True when the event was ours. An Expose
// of the window (false: the caller serves it) that the server sent before
// it took the latest copy marks the snapshot invalid too: that copy may
// hold the exposed area cleared.
bool note_snapshot_event(const XEvent& event);

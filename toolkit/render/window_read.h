// Reading a window's pixels back together with which of them the server
// did not have to give. Without a compositor a window keeps no pixels where
// another window covers it or where it lies off the screen; a read returns
// whatever the screen shows there (the cover's pixels), which the window
// must never take for its own.
//
// Each read is preceded by a copy of the same area into a one-bit pixmap
// with graphics exposures on: the server answers that copy with
// GraphicsExpose events for the parts it could not copy, or a NoExpose
// when it copied everything, and both arrive before the read's reply, so
// knowing costs no round trip of its own. A window whose contents are kept
// off the screen (redirected by a compositor) is copied whole wherever it
// lies. Main thread only.
#pragma once

#include "toolkit/render/window_model.h"

#include <X11/Xlib.h>

#include <vector>

// One read: the image (null when the server refused the read) and the
// parts of the area, in window coordinates, that the window did not hold
// when it was read. `serial` is that of the copy: the window's contents
// were judged as the server had them after it.
struct WindowRead {
    XImage* image = nullptr;
    std::vector<ModelArea> hidden;
    unsigned long serial = 0;
};

// Reads the w x h area at (x, y) of `window` (XGetImage, AllPlanes,
// ZPixmap); the caller destroys the image. Only a followed window
// (window_state.h) is probed; any other drawable is read as it is.
WindowRead read_window(Display* display, Window window, int x, int y, unsigned w, unsigned h);

// Reading a window's pixels back together with which of them the server
// did not have to give. Without a compositor a window keeps no pixels where
// another window covers it or where it lies off the screen; a read returns
// whatever the screen shows there (the cover's pixels), which the window
// must never take for its own, and a read reaching off the screen fails.
//
// Each read is preceded by a copy of the same area into a pixmap
// with graphics exposures on: the server answers that copy with
// GraphicsExpose events for the parts it could not copy, or a NoExpose
// when it copied everything, and both arrive before the read's reply, so
// knowing costs no round trip of its own. A window whose contents are kept
// off the screen (redirected by a compositor) is copied whole wherever it
// lies, and can be read whole too. Main thread only.
#pragma once

#include "toolkit/render/window_model.h"

#include <X11/Xlib.h>

#include <vector>

// One read. `image` holds window area `image_area` (null when nothing could
// be read); `hidden` lists the parts of the area asked for, in window
// coordinates, that the window did not hold when it was read, or that were
// not read. `serial` is that of the probing copy: the window's contents
// were judged as the server had them after it.
struct WindowRead {
    XImage* image = nullptr;
    Rect image_area;
    std::vector<Rect> hidden;
    unsigned long serial = 0;
    bool ok = false;  // every read asked for was answered
};

// Reads `area` of `window` (XGetImage, AllPlanes, ZPixmap); the caller
// destroys the image. `on_screen`, when given, is the part of the area the
// window's known place puts on the screen: only that part is read, unless
// the probe finds the window holding the rest as well. Only a followed
// window (window_state.h) is probed; any other drawable is read as it is.
WindowRead read_window(Display* display, Window window, Rect area,
                       const Rect* on_screen = nullptr);

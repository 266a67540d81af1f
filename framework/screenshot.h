// Capture of a window into a PNG file.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Reads the window back (retrying a solid black image) and writes it as PNG.
// The caller holds XLockDisplay. False with a message in `error`.
bool capture_window(Display* display, Window window, const std::string& path, std::string& error);

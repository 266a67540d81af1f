// Capture of a window into a PNG file.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What one read of the window gave.
enum class WindowRead {
    pixels,  // at least one byte of the buffer is not 0
    black,   // every byte of the buffer is 0
    failed,  // XGetImage returned no image
};

// Reads the window back (retrying a solid black image) and writes it as PNG.
// The caller holds XLockDisplay. False with a message in `error`.
bool capture_window(Display* display, Window window, const std::string& path, std::string& error);

// capture_window, calling `after_pause(attempt)` (attempts 0 to 2) after each
// 300 ms pause, just before the read; lets a test change the window between reads.
bool capture_window(Display* display, Window window, const std::string& path, std::string& error,
                    const std::function<void(int attempt)>& after_pause);

// One XGetImage of the window's width x height pixels at 0,0 into `rgb`
// (width * height * 3 bytes, red, green, blue; the pixel value read as 0xRRGGBB).
WindowRead read_window_pixels(Display* display, Window window, int width, int height,
                              std::vector<std::uint8_t>& rgb);

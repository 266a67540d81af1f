// Capture of a window into a PNG file.
#pragma once

#include "toolkit/render/pixel_layout.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What one read of the window gave.
enum class CaptureRead {
    pixels,  // at least one byte of the buffer is not 0
    black,   // every byte of the buffer is 0
    failed,  // XGetImage returned no image
};

// Reads the window back (retrying a solid black image) and writes it as PNG.
// Takes XLockDisplay itself for each exchange with the server and releases
// it for the pauses between reads. False with a message in `error`; a window
// whose visual is not TrueColor fails at once.
bool capture_window(Display* display, Window window, const std::string& path, std::string& error);

// capture_window, calling `after_pause(attempt)` (attempts 0 to 2) after each
// 300 ms pause, just before the read, with the display not held; lets a test
// change the window between reads.
bool capture_window(Display* display, Window window, const std::string& path, std::string& error,
                    const std::function<void(int attempt)>& after_pause);

// The window's pixels as capture_window reads them back, before any file.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, red, green, blue
};

// capture_window's exchange with the X server alone: the read-back with its
// pauses and black retries, into `image`. False with capture_window's
// message in `error`.
bool read_window_image(Display* display, Window window, WindowImage& image, std::string& error,
                       const std::function<void(int attempt)>& after_pause = {});

// The layout of `visual`'s pixels; false when they cannot be converted (not
// TrueColor, or a mask that is not one run of at most 16 bits).
bool readable_layout(const Visual* visual, PixelLayout& layout);

// One XGetImage of the window's width x height pixels at 0,0 into `rgb`
// (width * height * 3 bytes, red, green, blue), each channel taken through
// its mask and scaled to 8 bits.
CaptureRead read_window_pixels(Display* display, Window window, int width, int height,
                              std::vector<std::uint8_t>& rgb, const PixelLayout& layout = {});

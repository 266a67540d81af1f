// RGB triples to X pixels, through a process-wide cache.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <cstddef>

// A colour as three ints 0..255, the form widgets and styles carry.
struct RgbTriple {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const RgbTriple&, const RgbTriple&) = default;
};

// True when PANEKIT_NO_CACHE turned the colour, font and text-width caches off.
// Read from the environment once, on first use.
bool no_cache();

// The tri-state behind no_cache(): -1 not yet read, 0 caches on, 1 caches off.
// Exposed so tests can make the next no_cache() read the environment again.
int& no_cache_state();

// The pixel for (r, g, b) on the screen's default colormap; the black pixel
// when the colour cannot be allocated (and then nothing is remembered).
std::uint32_t alloc_color(Display* display, int screen, int r, int g, int b);

// The pixel XAllocColor gives for the 16-bit channels (red, green, blue) on
// the screen's default colormap. On a TrueColor visual it is computed from
// the visual's masks, without asking the server; otherwise XAllocColor is
// called. False when the colour cannot be allocated.
bool alloc_pixel(Display* display, int screen, unsigned short red, unsigned short green,
                 unsigned short blue, unsigned long& pixel);

// The pixel a TrueColor visual's colormap gives for the 16-bit channels, or
// false when the visual is not one whose answer can be computed (not
// TrueColor, or pixel bits beyond the three colour masks).
bool true_color_pixel(const Visual* visual, int depth, unsigned short red, unsigned short green,
                      unsigned short blue, unsigned long& pixel);

// Number of remembered colours (for tests and benchmarks).
std::size_t color_cache_size();

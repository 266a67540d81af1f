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

// Number of remembered colours (for tests and benchmarks).
std::size_t color_cache_size();

// Client-side composited rounded boxes: gradient, outline and soft shadow.
#pragma once

#include "toolkit/render/color_cache.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Everything that determines a rendered shape; the cache key (no position).
struct ShapeParams {
    int W = 0, H = 0;       // box size, pixels
    int R = 0;              // corner radius, at most min(W, H) / 2
    int BW = 1;             // outline band width
    int SOFF = 6;           // shadow offset downward
    int SBLUR = 16;         // shadow soft-edge width
    double SA = 0.0;        // shadow strength
    RgbTriple TOP, BOTTOM, BORDER, BEHIND;
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

// One rendered shape: IW x IH pixels 0xAARRGGBB (straight alpha) or, from the
// opaque renderer, 0x00RRGGBB; the box sits M pixels in from each side.
struct RenderedShape {
    std::vector<std::uint32_t> pixels;
    int IW = 0, IH = 0, M = 0;
};

// Largest box side composited; X coordinates are 16-bit.
inline constexpr int max_shape_side = 32767;

// Largest rendered image (IW x IH) in pixels, 64 MiB; bigger shapes are refused.
inline constexpr long long max_shape_pixels = 1LL << 24;

// Margin around the box for these parameters.
int shape_margin(const ShapeParams& p);

// Renders the shape with straight alpha over nothing. Empty pixels when W or
// H is negative or the image would exceed the limits above.
RenderedShape render_shape_argb(const ShapeParams& p);

// Renders the shape over the opaque colour BEHIND (same refusals).
RenderedShape render_shape_opaque(const ShapeParams& p);

// The shape for p from the process-wide shape cache, rendered and inserted on
// a miss (the cache is emptied first when it holds more than 1024 entries);
// null when p is refused. Valid until the cache is next emptied.
const RenderedShape* cached_shape(const ShapeParams& p);

// Draws the box (x0, y0)-(x1, y1) composited over the window. False when it
// refuses (small or huge box, unsuitable visual, geometry failure) and the
// caller must draw the plain look. Where the window cannot be read back, the
// pixels the shape or its shadow covers get its rendering over `behind`
// (default: the look's behind_rgb) and the rest are left alone. Redrawing a
// box over content that has not changed gives the same pixels as the first
// drawing, also after drawings that could not read (see backdrop_memory.h).
// Any TrueColor visual of depth 24 or more with channels of 8 to 16 bits.
bool composite_box(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RgbTriple top, RgbTriple bottom, RgbTriple border, double opacity,
                   std::optional<RgbTriple> behind);

// The blend of a straight-alpha pixel s (0xAARRGGBB) over an opaque d
// (0xRRGGBB): each channel (s * A + d * (255 - A)) / 255, rounded down.
std::uint32_t blend_pixel(std::uint32_t s, std::uint32_t d);

// Entries in the shape cache (for tests and benchmarks).
std::size_t shape_cache_size();

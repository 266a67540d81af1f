// Client-side composited rounded boxes: gradient, outline and soft shadow.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/frame.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/shape_raster.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

// Draws the box (x0, y0)-(x1, y1) composited over the window. False when it
// refuses (small or huge box, unsuitable visual, geometry failure) and the
// caller must draw the plain look. The box blends over what the window
// shows (as far as the window model knows it, else read back). Where the
// window cannot be read back, the pixels the shape or its shadow covers get
// its rendering over `behind` (default: the look's behind_rgb) and the rest
// are left alone. Any TrueColor visual of depth 24 or more with channels of
// 8 to 16 bits, on a server that keeps such pixels in 32 bits.
bool composite_box(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RgbTriple top, RgbTriple bottom, RgbTriple border, double opacity,
                   std::optional<RgbTriple> behind);

// The same for a recorded box, drawn only within `within` when given (the
// pixels elsewhere are left as they are).
bool composite_box(Display* display, Window window, GC gc, const CompositeBox& box,
                   const std::vector<Rect>* within);

// Whether composite_box would draw the box on the window rather than
// refuse it, and where its drawing can change pixels (the shape's and
// shadow's alpha, window coordinates, possibly reaching off the window).
bool composite_ink(Display* display, Window window, const CompositeBox& box, Rect& ink);

// The shape composite_box draws for a box of width x height in the current
// rounded look (`behind` as composite_box's).
ShapeParams box_shape(long long width, long long height, int radius, RgbTriple top,
                      RgbTriple bottom, RgbTriple border, double opacity,
                      std::optional<RgbTriple> behind);

// The blend of a straight-alpha pixel s (0xAARRGGBB) over an opaque d
// (0xRRGGBB): each channel (s * A + d * (255 - A)) / 255, rounded down.
std::uint32_t blend_pixel(std::uint32_t s, std::uint32_t d);

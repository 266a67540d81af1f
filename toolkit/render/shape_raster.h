// Rounded-box shapes rasterised on the client (gradient, outline and soft
// shadow) and the process-wide cache of them. No display is involved.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/rect.h"

#include <cstddef>
#include <cstdint>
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

// Entries in the shape cache (for tests and benchmarks).
std::size_t shape_cache_size();

// ---- what the compositor draws from -----------------------------------------

// The colour as a shape pixel, 0xRRGGBB, each channel held to 0..255.
std::uint32_t pack_rgb(RgbTriple c);

// Where a straight-alpha image needs drawing, in image coordinates. Outside
// `ink` no pixel has alpha; each row of `core` is one colour with alpha 255
// (the opaque rendering has the same rows there), so it can be filled.
// `core` lies within `ink`.
struct ShapeLayout {
    Rect ink, core;
    // Rows of the core beside it as far as the outline bands, where every
    // pixel is opaque in its row's core colour (the straight sides between
    // the corners); empty when there are none.
    Rect sides;
};

// The pixels with alpha of one image row as runs of opaque or of
// translucent pixels, in image columns [begin, end); the gaps between them
// have no alpha.
struct AlphaRun {
    int begin = 0, end = 0;
    bool opaque = false;
    // An opaque run of one colour (the straight stretches of the outline):
    // `colour` stands for all of its pixels.
    bool uniform = false;
    std::uint32_t colour = 0;
};

// The alpha runs of every row of an image.
struct AlphaRuns {
    std::vector<AlphaRun> runs;
    std::vector<std::uint32_t> row_start;  // row k's runs: [row_start[k], row_start[k + 1])
};

// A straight-alpha shape's pixels without the interior of its core, whose
// rows are one colour each: most of a large box, kept as one colour a row.
class ShapePixels {
public:
    ShapePixels() = default;
    ShapePixels(const RenderedShape& full, const Rect& core);

    int IW = 0, IH = 0, M = 0;  // as the full rendering's

    // Image pixel (i, k).
    std::uint32_t at(long long i, long long k) const;
    // Image row k from column i on: p[j] is pixel (i + j, k) as long as
    // i + j stays on the same side of the core (left of it, right of it, or
    // anywhere in a row outside it). Column i must not lie within the core.
    const std::uint32_t* from(long long i, long long k) const;
    // The colour of core row k.
    std::uint32_t core_colour(long long k) const {
        return core_colours_[static_cast<std::size_t>(k - core_.y0)];
    }
    std::size_t bytes() const;

private:
    bool in_band(long long k) const { return core_.y0 <= k && k < core_.y1; }
    Rect core_;
    std::vector<std::uint32_t> data_;
    std::vector<std::uint32_t> core_colours_;
    std::vector<std::size_t> row_start_;
};

// One cache value: the straight-alpha shape with its layout and alpha runs
// (split at the core's sides, so that no run crosses them), and, for small
// shapes once a window could not be read back, the opaque rendering too.
struct CachedShape {
    std::uint64_t serial = 0;  // unique over the process: names the pixels
    ShapePixels shape;
    ShapeLayout layout;
    AlphaRuns runs;
    RenderedShape opaque;
};

// The shape for p from the process-wide shape cache, rendered and inserted on
// a miss (the cache is emptied first when it holds more than 1024 entries);
// null when p is refused. Valid until the cache is next emptied.
CachedShape* cached_shape_entry(const ShapeParams& p);

// The opaque rendering of the entry's shape: kept in the entry while it is
// small and the cache has room for it, else rendered into `scratch`. Null
// when refused.
const RenderedShape* opaque_shape(CachedShape& entry, const ShapeParams& p, RenderedShape& scratch);

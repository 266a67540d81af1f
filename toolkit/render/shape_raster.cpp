// Sections: limits and pixel packing; the rasteriser (shared geometry, the
// two renderers); the layout of a rendered shape; the shape cache; public
// operations.
#include "toolkit/render/shape_raster.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxCachedShapes = 1024;
// Only reached with absurd boxes: a handful of the largest shapes allowed.
constexpr std::size_t kMaxCachedBytes = std::size_t{256} << 20;

// ---- limits and pixel packing ----------------------------------------------

struct ImageLayout {
    int M = 0, IW = 0, IH = 0;
};

// The image layout, or false when the shape is refused. Everything in
// 64 bits first: the parameters may be anything.
bool layout_for(const ShapeParams& p, ImageLayout& out) {
    if (p.W < 0 || p.H < 0 || p.W > max_shape_side || p.H > max_shape_side) return false;
    const long long m = shape_margin(p);
    const long long iw = p.W + 2 * m, ih = p.H + 2 * m;
    if (iw > max_shape_pixels || ih > max_shape_pixels || iw * ih > max_shape_pixels) return false;
    out = {static_cast<int>(m), static_cast<int>(iw), static_cast<int>(ih)};
    return true;
}

std::uint32_t channel(long v) { return static_cast<std::uint32_t>(std::clamp(v, 0L, 255L)); }

std::uint32_t pack_rgb(long r, long g, long b) {
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// ---- the rasteriser --------------------------------------------------------

// Signed distance from a pixel centre to the rounded box, negative inside;
// qx and qy are the centre's offsets past the inner (corner-centre) rectangle.
double box_distance(double qx, double qy, int R) {
    const double ax = std::max(qx, 0.0), ay = std::max(qy, 0.0);
    // Beside the straight edges one term is 0, and sqrt(a * a) is exactly a
    // in IEEE arithmetic: the square root is needed at the corners only.
    const double outside = ax == 0.0 ? ay : ay == 0.0 ? ax : std::sqrt(ax * ax + ay * ay);
    return outside + std::min(std::max(qx, qy), 0.0) - R;
}

// Strength of the black drop shadow at a pixel whose centre lies sd from the
// shifted box. Strengths above 1 (an opacity beyond 1) are held at 1 so the
// alpha byte cannot overflow.
double shadow_strength(double sd, double SA, int blur) {
    const double t = 0.5 - sd / blur;
    if (t <= 0) return 0.0;
    const double smooth = t >= 1 ? 1.0 : t * t * (3 - 2 * t);
    return std::min(SA, 1.0) * smooth;
}

// The gradient colour of box row l (image row l + M).
RgbTriple row_colour(const ShapeParams& p, int l) {
    const double f = p.H < 2 ? 0.0 : std::clamp(static_cast<double>(l) / (p.H - 1), 0.0, 1.0);
    return {static_cast<int>(std::lround(p.TOP.r + (p.BOTTOM.r - p.TOP.r) * f)),
            static_cast<int>(std::lround(p.TOP.g + (p.BOTTOM.g - p.TOP.g) * f)),
            static_cast<int>(std::lround(p.TOP.b + (p.BOTTOM.b - p.TOP.b) * f))};
}

// The row colour moved toward the outline colour inside the outline band.
RgbTriple box_colour(const ShapeParams& p, RgbTriple row, double dist) {
    if (p.BW <= 0 || dist <= -p.BW) return row;
    const double u = std::clamp((dist + p.BW) / p.BW, 0.0, 1.0);
    return {static_cast<int>(std::lround(row.r + (p.BORDER.r - row.r) * u)),
            static_cast<int>(std::lround(row.g + (p.BORDER.g - row.g) * u)),
            static_cast<int>(std::lround(row.b + (p.BORDER.b - row.b) * u))};
}

// Walks every image pixel: interior pixels get the row colour with
// `interior_alpha` in the top byte, with no distance computed; the others
// get edge(cov, s, dist, row) with the coverage, the shadow strength and the
// signed distance of the pixel. The distance terms that depend only on the
// column or only on the row are computed once.
template <class Edge>
RenderedShape rasterise(const ShapeParams& p, std::uint32_t interior_alpha, Edge edge) {
    ImageLayout lay;
    if (!layout_for(p, lay)) return {};
    RenderedShape out;
    out.IW = lay.IW;
    out.IH = lay.IH;
    out.M = lay.M;
    out.pixels.assign(static_cast<std::size_t>(lay.IW) * static_cast<std::size_t>(lay.IH), 0u);

    const int M = lay.M;
    const double hw = p.W / 2.0, hh = p.H / 2.0;
    std::vector<double> qx(static_cast<std::size_t>(lay.IW));
    for (int i = 0; i < lay.IW; ++i) qx[i] = std::abs(i - M + 0.5 - hw) - (hw - p.R);

    const bool shadow = p.SA > 0;
    const int blur = p.SBLUR <= 0 ? 1 : p.SBLUR;
    // Interior columns R < m < W - R - 1 and BW < m < W - BW - 1, in image
    // columns [first, end); rows BW < l < H - BW - 1.
    const long long first = std::max<long long>(p.R, p.BW) + 1 + M;
    const long long end = std::min<long long>(static_cast<long long>(p.W) - p.R - 1,
                                              static_cast<long long>(p.W) - p.BW - 1) +
                          M;

    for (int k = 0; k < lay.IH; ++k) {
        const int l = k - M;
        const RgbTriple row = row_colour(p, l);
        const double qy = std::abs(l + 0.5 - hh) - (hh - p.R);
        const double qys = std::abs(static_cast<double>(l) - p.SOFF + 0.5 - hh) - (hh - p.R);
        const bool interior_row = p.BW < l && l < static_cast<long long>(p.H) - p.BW - 1;
        const int lo =
            interior_row ? static_cast<int>(std::clamp<long long>(first, 0, lay.IW)) : lay.IW;
        const int hi =
            interior_row ? static_cast<int>(std::clamp<long long>(end, lo, lay.IW)) : lay.IW;

        std::uint32_t* dst = out.pixels.data() + static_cast<std::size_t>(k) * lay.IW;
        auto edge_pixel = [&](int i) {
            const double dist = box_distance(qx[i], qy, p.R);
            const double s =
                shadow ? shadow_strength(box_distance(qx[i], qys, p.R), p.SA, blur) : 0.0;
            const double cov = std::clamp(0.5 - dist, 0.0, 1.0);
            dst[i] = edge(cov, s, dist, row);
        };
        for (int i = 0; i < lo; ++i) edge_pixel(i);
        const std::uint32_t inside = interior_alpha | pack_rgb(row);
        std::fill(dst + lo, dst + hi, inside);
        for (int i = hi; i < lay.IW; ++i) edge_pixel(i);
    }
    return out;
}

// ---- the layout of a rendered shape ---------------------------------------

// The interior rectangle of the rasteriser, checked against the pixels:
// rows whose pixels are not all alike (or not opaque)
// leave the core empty, and the ring then carries everything.
Rect uniform_core(const ShapeParams& p, const std::vector<std::uint32_t>& pixels, int IW, int IH,
                  int M) {
    const long long first = std::max<long long>(p.R, p.BW) + 1 + M;
    const long long end = std::min<long long>(static_cast<long long>(p.W) - p.R - 1,
                                              static_cast<long long>(p.W) - p.BW - 1) +
                          M;
    const long long lo = std::clamp<long long>(first, 0, IW);
    Rect core{lo, std::clamp<long long>(static_cast<long long>(p.BW) + 1 + M, 0, IH),
              std::clamp<long long>(end, lo, IW),
              std::clamp<long long>(static_cast<long long>(p.H) - p.BW - 1 + M, 0, IH)};
    if (core.empty()) return {};
    for (long long k = core.y0; k < core.y1; ++k) {
        const std::uint32_t* row = pixels.data() + k * IW;
        const std::uint32_t colour = row[core.x0];
        if (colour >> 24 != 255) return {};
        for (long long i = core.x0 + 1; i < core.x1; ++i) {
            if (row[i] != colour) return {};
        }
    }
    return core;
}

// The layout of an image whose background pixels satisfy `blank`.
template <class Blank>
ShapeLayout layout_of(const std::vector<std::uint32_t>& pixels, int IW, int IH, Rect core,
                      Blank blank) {
    Rect ink{IW, IH, 0, 0};
    for (int k = 0; k < IH; ++k) {
        const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(k) * IW;
        int i0 = 0, i1 = IW;
        while (i0 < IW && blank(row[i0])) ++i0;
        if (i0 == IW) continue;
        while (blank(row[i1 - 1])) --i1;
        ink = {std::min<long long>(ink.x0, i0), std::min<long long>(ink.y0, k),
               std::max<long long>(ink.x1, i1), k + 1};
    }
    if (!core.empty()) {
        ink = ink.empty() ? core
                          : Rect{std::min(ink.x0, core.x0), std::min(ink.y0, core.y0),
                                 std::max(ink.x1, core.x1), std::max(ink.y1, core.y1)};
    }
    return {ink.empty() ? Rect{} : ink, core, Rect{}};
}

// The straight sides beside the core: rows below the corners' and above
// them, from the left outline band to the right one; only when each pixel
// there is opaque in its row's core colour.
Rect uniform_sides(const ShapeParams& p, const std::vector<std::uint32_t>& pixels, int IW,
                   const Rect& core, int M) {
    if (core.empty()) return {};
    const Rect sides{std::clamp<long long>(static_cast<long long>(p.BW) + 1 + M, 0, core.x0),
                     std::max<long long>(static_cast<long long>(p.R) + 1 + M, core.y0),
                     std::clamp<long long>(static_cast<long long>(p.W) - p.BW - 1 + M, core.x1,
                                           IW),
                     std::min<long long>(static_cast<long long>(p.H) - p.R - 1 + M, core.y1)};
    if (sides.empty() || (sides.x0 == core.x0 && sides.x1 == core.x1)) return {};
    for (long long k = sides.y0; k < sides.y1; ++k) {
        const std::uint32_t* row = pixels.data() + k * IW;
        const std::uint32_t colour = row[core.x0];
        for (long long i = sides.x0; i < sides.x1; ++i) {
            if (row[i] != colour) return {};
        }
    }
    return sides;
}

ShapeLayout argb_layout(const ShapeParams& p, const RenderedShape& s) {
    ShapeLayout layout = layout_of(s.pixels, s.IW, s.IH, uniform_core(p, s.pixels, s.IW, s.IH, s.M),
                                   [](std::uint32_t px) { return px >> 24 == 0; });
    layout.sides = uniform_sides(p, s.pixels, s.IW, layout.core, s.M);
    return layout;
}

// ---- the shape cache -------------------------------------------------------

struct ShapeParamsHash {
    std::size_t operator()(const ShapeParams& p) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;
        auto mix = [&h](std::uint64_t v) {
            h = (h ^ v) * 0x100000001b3ull;
            h ^= h >> 29;
        };
        for (int v : {p.W, p.H, p.R, p.BW, p.SOFF, p.SBLUR, p.TOP.r, p.TOP.g, p.TOP.b, p.BOTTOM.r,
                      p.BOTTOM.g, p.BOTTOM.b, p.BORDER.r, p.BORDER.g, p.BORDER.b, p.BEHIND.r,
                      p.BEHIND.g, p.BEHIND.b}) {
            mix(static_cast<std::uint32_t>(v));
        }
        // -0.0 equals 0.0, so both must hash alike.
        const double sa = p.SA == 0.0 ? 0.0 : p.SA;
        mix(std::bit_cast<std::uint64_t>(sa));
        return static_cast<std::size_t>(h);
    }
};

AlphaRuns alpha_runs(const RenderedShape& s, const Rect& core) {
    AlphaRuns out;
    out.row_start.reserve(static_cast<std::size_t>(s.IH) + 1);
    for (int k = 0; k < s.IH; ++k) {
        out.row_start.push_back(static_cast<std::uint32_t>(out.runs.size()));
        const std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(k) * s.IW;
        const bool band = core.y0 <= k && k < core.y1;
        // In core rows a run ends at the core's sides.
        auto side = [&](int i) { return !band ? 0 : i < core.x0 ? 0 : i < core.x1 ? 1 : 2; };
        for (int i = 0; i < s.IW;) {
            const std::uint32_t a = row[i] >> 24;
            if (a == 0) {
                ++i;
                continue;
            }
            const bool opaque = a == 255;
            int j = i + 1;
            while (j < s.IW && row[j] >> 24 != 0 && (row[j] >> 24 == 255) == opaque &&
                   side(j) == side(i))
                ++j;
            AlphaRun run{i, j, opaque, false, 0};
            if (opaque) {
                run.colour = row[i] & 0xFFFFFFu;
                run.uniform = std::all_of(row + i, row + j, [&](std::uint32_t px) {
                    return (px & 0xFFFFFFu) == run.colour;
                });
            }
            out.runs.push_back(run);
            i = j;
        }
    }
    out.row_start.push_back(static_cast<std::uint32_t>(out.runs.size()));
    return out;
}

struct ShapeCache {
    std::unordered_map<ShapeParams, CachedShape, ShapeParamsHash> shapes;
    std::size_t bytes = 0;
};

ShapeCache& shape_cache() {
    static ShapeCache cache;
    return cache;
}

std::size_t byte_size(const RenderedShape& s) { return s.pixels.size() * sizeof(std::uint32_t); }

// Opaque renderings larger than this are not kept: blind composites are
// rare, and a large one would cost as much memory as the window's model.
constexpr std::size_t kMaxKeptOpaqueBytes = std::size_t{64} << 10;

}  // namespace

// ---- public operations -----------------------------------------------------

std::uint32_t pack_rgb(RgbTriple c) { return pack_rgb(c.r, c.g, c.b); }

int shape_margin(const ShapeParams& p) {
    if (!(p.SA > 0)) return 2;
    // A negative blur widens nothing: the shadow then has a one-pixel edge.
    const long long m = std::llabs(static_cast<long long>(p.SOFF)) +
                        std::max(static_cast<long long>(p.SBLUR), 0LL) + 2;
    return static_cast<int>(std::min<long long>(m, INT_MAX));
}

RenderedShape render_shape_argb(const ShapeParams& p) {
    return rasterise(p, 0xFF000000u, [&p](double cov, double s, double dist, RgbTriple row) {
        if (cov <= 0) {
            if (s <= 0) return 0u;
            return channel(std::lround(255.0 * s)) << 24;
        }
        const double a = s * (1 - cov) + cov;  // the box over its shadow
        if (a <= 0) return 0u;
        const RgbTriple c = box_colour(p, row, dist);
        return channel(std::lround(255.0 * a)) << 24 |
               pack_rgb(std::lround(c.r * cov / a), std::lround(c.g * cov / a),
                        std::lround(c.b * cov / a));
    });
}

RenderedShape render_shape_opaque(const ShapeParams& p) {
    return rasterise(p, 0u, [&p](double cov, double s, double dist, RgbTriple row) {
        const long gr = std::lround(p.BEHIND.r - p.BEHIND.r * s);
        const long gg = std::lround(p.BEHIND.g - p.BEHIND.g * s);
        const long gb = std::lround(p.BEHIND.b - p.BEHIND.b * s);
        if (cov <= 0) return pack_rgb(gr, gg, gb);
        const RgbTriple c = box_colour(p, row, dist);
        return pack_rgb(std::lround(gr + (c.r - gr) * cov), std::lround(gg + (c.g - gg) * cov),
                        std::lround(gb + (c.b - gb) * cov));
    });
}

CachedShape* cached_shape_entry(const ShapeParams& p) {
    ShapeCache& cache = shape_cache();
    if (auto it = cache.shapes.find(p); it != cache.shapes.end()) return &it->second;
    const RenderedShape shape = render_shape_argb(p);
    if (shape.pixels.empty()) return nullptr;
    static std::uint64_t serials = 0;
    CachedShape entry;
    entry.serial = ++serials;
    entry.layout = argb_layout(p, shape);
    entry.runs = alpha_runs(shape, entry.layout.core);
    entry.shape = ShapePixels(shape, entry.layout.core);
    const std::size_t bytes = entry.shape.bytes();
    if (cache.shapes.size() > kMaxCachedShapes || cache.bytes + bytes > kMaxCachedBytes) {
        cache.shapes.clear();
        cache.bytes = 0;
    }
    cache.bytes += bytes;
    return &cache.shapes.emplace(p, std::move(entry)).first->second;
}

const RenderedShape* opaque_shape(CachedShape& entry, const ShapeParams& p,
                                  RenderedShape& scratch) {
    if (!entry.opaque.pixels.empty()) return &entry.opaque;
    RenderedShape flat = render_shape_opaque(p);
    if (flat.pixels.empty()) return nullptr;
    ShapeCache& cache = shape_cache();
    if (byte_size(flat) <= kMaxKeptOpaqueBytes && cache.bytes + byte_size(flat) <= kMaxCachedBytes) {
        cache.bytes += byte_size(flat);
        entry.opaque = std::move(flat);
        return &entry.opaque;
    }
    scratch = std::move(flat);
    return &scratch;
}

ShapePixels::ShapePixels(const RenderedShape& full, const Rect& core)
    : IW(full.IW), IH(full.IH), M(full.M), core_(core) {
    row_start_.reserve(static_cast<std::size_t>(IH) + 1);
    for (long long k = 0; k < IH; ++k) {
        row_start_.push_back(data_.size());
        const std::uint32_t* row = full.pixels.data() + static_cast<std::size_t>(k) * IW;
        if (in_band(k)) {
            data_.insert(data_.end(), row, row + core.x0);
            data_.insert(data_.end(), row + core.x1, row + IW);
            core_colours_.push_back(row[core.x0]);
        } else {
            data_.insert(data_.end(), row, row + IW);
        }
    }
    row_start_.push_back(data_.size());
    data_.shrink_to_fit();
}

const std::uint32_t* ShapePixels::from(long long i, long long k) const {
    const std::uint32_t* row = data_.data() + row_start_[static_cast<std::size_t>(k)];
    if (in_band(k) && i >= core_.x1) return row + core_.x0 + (i - core_.x1);
    return row + i;
}

std::uint32_t ShapePixels::at(long long i, long long k) const {
    if (in_band(k) && core_.x0 <= i && i < core_.x1) return core_colour(k);
    return *from(i, k);
}

std::size_t ShapePixels::bytes() const {
    return (data_.capacity() + core_colours_.capacity()) * sizeof(std::uint32_t) +
           row_start_.capacity() * sizeof(std::size_t);
}

std::size_t shape_cache_size() { return shape_cache().shapes.size(); }

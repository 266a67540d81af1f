// Sections: limits and pixel packing; the rasteriser (shared geometry, the
// two renderers); the shape cache; writing pixels to the window; composite_box.
#include "toolkit/render/composite.h"

#include "toolkit/render/backdrop_memory.h"
#include "toolkit/render/rounded.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace {

constexpr std::size_t kMaxCachedShapes = 1024;
// Only reached with absurd boxes: a handful of the largest shapes allowed.
constexpr std::size_t kMaxCachedBytes = std::size_t{256} << 20;
// The scratch buffer of the blend is kept between calls up to this size.
constexpr std::size_t kKeptScratchPixels = std::size_t{1} << 22;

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

std::uint32_t pack_rgb(RgbTriple c) { return pack_rgb(c.r, c.g, c.b); }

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

struct ShapeCache {
    std::unordered_map<ShapeParams, RenderedShape, ShapeParamsHash> shapes;
    std::size_t bytes = 0;
};

ShapeCache& shape_cache() {
    static ShapeCache cache;
    return cache;
}

// ---- writing pixels to the window ------------------------------------------

std::uint32_t load_lsb32(const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// Writes the w x h part at (src_x, src_y) of a width x height buffer of
// 0x00RRGGBB pixels to (dst_x, dst_y) of the drawable. False when no image
// could be made. The buffer may be byte-swapped in place.
bool put_pixels(Display* display, Drawable drawable, GC gc, Visual* visual, int depth,
                std::uint32_t* pixels, int width, int height, int src_x, int src_y, int w, int h,
                int dst_x, int dst_y) {
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    image->byte_order = LSBFirst;
    if (image->bits_per_pixel == 32 && image->bytes_per_line == width * 4) {
        if constexpr (std::endian::native == std::endian::big) {
            const std::size_t n =
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            for (std::size_t i = 0; i < n; ++i) pixels[i] = __builtin_bswap32(pixels[i]);
        }
        XPutImage(display, drawable, gc, image, src_x, src_y, dst_x, dst_y,
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
        image->data = nullptr;
        XDestroyImage(image);
        return true;
    }
    // A server that stores this depth in another pixel size: let Xlib pack.
    image->data = nullptr;
    XDestroyImage(image);
    XImage* packed =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!packed) return false;
    std::vector<char> data(static_cast<std::size_t>(packed->bytes_per_line) *
                           static_cast<std::size_t>(h));
    packed->data = data.data();
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(src_y + y) * width + src_x;
        for (int x = 0; x < w; ++x) XPutPixel(packed, x, y, row[x]);
    }
    XPutImage(display, drawable, gc, packed, 0, 0, dst_x, dst_y, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    packed->data = nullptr;
    XDestroyImage(packed);
    return true;
}

std::vector<std::uint32_t>& blend_scratch() {
    static std::vector<std::uint32_t> scratch;
    return scratch;
}

// One channel of s over d with coverage a, rounded down.
std::uint32_t blend_channel(std::uint32_t s, std::uint32_t d, std::uint32_t a, int shift) {
    const std::uint32_t sc = (s >> shift) & 0xFFu, dc = (d >> shift) & 0xFFu;
    return ((sc * a + dc * (255u - a)) / 255u) << shift;
}

}  // namespace

// ---- public operations -----------------------------------------------------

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

const RenderedShape* cached_shape(const ShapeParams& p) {
    ShapeCache& cache = shape_cache();
    if (auto it = cache.shapes.find(p); it != cache.shapes.end()) return &it->second;
    RenderedShape shape = render_shape_argb(p);
    if (shape.pixels.empty()) return nullptr;
    const std::size_t bytes = shape.pixels.size() * sizeof(std::uint32_t);
    if (cache.shapes.size() > kMaxCachedShapes || cache.bytes + bytes > kMaxCachedBytes) {
        cache.shapes.clear();
        cache.bytes = 0;
    }
    cache.bytes += bytes;
    return &cache.shapes.emplace(p, std::move(shape)).first->second;
}

std::size_t shape_cache_size() { return shape_cache().shapes.size(); }

bool composite_box(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RgbTriple top, RgbTriple bottom, RgbTriple border, double opacity,
                   std::optional<RgbTriple> behind) {
    const long long w = static_cast<long long>(x1) - x0, h = static_cast<long long>(y1) - y0;
    if (w <= 2 || h <= 2 || w > max_shape_side || h > max_shape_side) return false;
    if (!display || !std::isfinite(opacity)) return false;

    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (!visual || visual->c_class != TrueColor || depth < 24) return false;

    const RoundedLook& look = rounded_look();
    ShapeParams p;
    p.W = static_cast<int>(w);
    p.H = static_cast<int>(h);
    p.R = std::max(0, std::min(radius, std::min(p.W, p.H) / 2));
    p.BW = look.outline_width;
    p.SOFF = look.shadow_offset;
    p.SBLUR = look.shadow_blur;
    p.SA = opacity * look.shadow_opacity;
    p.TOP = top;
    p.BOTTOM = bottom;
    p.BORDER = border;
    p.BEHIND = behind.value_or(look.behind_rgb);
    if (!std::isfinite(p.SA)) return false;

    const RenderedShape* shape = cached_shape(p);
    if (!shape) return false;

    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gborder = 0, gdepth = 0;
    if (!XGetGeometry(display, window, &root, &gx, &gy, &gw, &gh, &gborder, &gdepth)) return false;
    // Our images have the root depth; writing them elsewhere is a BadMatch.
    if (static_cast<int>(gdepth) != depth) return false;

    // Placement, clipped to the window and to what 16-bit coordinates reach.
    const long long ox = static_cast<long long>(x0) - shape->M;
    const long long oy = static_cast<long long>(y0) - shape->M;
    const long long limit_x = std::min<long long>(gw, max_shape_side);
    const long long limit_y = std::min<long long>(gh, max_shape_side);
    const int sx = static_cast<int>(std::max(ox, 0LL));
    const int sy = static_cast<int>(std::max(oy, 0LL));
    const long long ex = std::min(ox + shape->IW, limit_x);
    const long long ey = std::min(oy + shape->IH, limit_y);
    if (ex <= sx || ey <= sy) return true;
    const int rw = static_cast<int>(ex - sx), rh = static_cast<int>(ey - sy);
    const int col0 = static_cast<int>(sx - ox), row0 = static_cast<int>(sy - oy);

    XImage* under = XGetImage(display, window, sx, sy, static_cast<unsigned>(rw),
                              static_cast<unsigned>(rh), AllPlanes, ZPixmap);
    if (under && (under->width < rw || under->height < rh)) {
        XDestroyImage(under);
        under = nullptr;
    }

    if (!under) {
        // The window cannot be read (unmapped, or partly off the screen):
        // the shape over the assumed backdrop colour instead.
        RenderedShape flat = render_shape_opaque(p);
        if (flat.pixels.empty()) return false;
        return put_pixels(display, window, gc, visual, depth, flat.pixels.data(), flat.IW, flat.IH,
                          col0, row0, rw, rh, sx, sy);
    }

    std::vector<std::uint32_t>& out = blend_scratch();
    out.resize(static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh));
    const bool direct = under->bits_per_pixel == 32 && under->byte_order == LSBFirst;
    BackdropMemory::Pass memory =
        backdrop_memory().begin(display, window, x0, y0, x1, y1, sx, static_cast<int>(ex));

    for (int y = 0; y < rh; ++y) {
        const std::uint32_t* src =
            shape->pixels.data() + static_cast<std::size_t>(row0 + y) * shape->IW + col0;
        const unsigned char* under_row =
            direct ? reinterpret_cast<const unsigned char*>(under->data) +
                         static_cast<std::size_t>(y) * under->bytes_per_line
                   : nullptr;
        std::uint32_t* dst = out.data() + static_cast<std::size_t>(y) * rw;
        for (int x = 0; x < rw; ++x) {
            const std::uint32_t s = src[x];
            const std::uint32_t a = s >> 24;
            if (a == 255) {
                dst[x] = s & 0xFFFFFFu;
                continue;
            }
            const std::uint32_t d =
                (direct ? load_lsb32(under_row + 4 * static_cast<std::size_t>(x))
                        : static_cast<std::uint32_t>(XGetPixel(under, x, y))) &
                0xFFFFFFu;
            if (a == 0) {
                dst[x] = d;
                continue;
            }
            const std::uint32_t back = memory.backdrop(sx + x, sy + y, d);
            const std::uint32_t blended = blend_channel(s, back, a, 16) |
                                          blend_channel(s, back, a, 8) |
                                          blend_channel(s, back, a, 0);
            memory.wrote(blended);
            dst[x] = blended;
        }
    }
    XDestroyImage(under);

    const bool written =
        put_pixels(display, window, gc, visual, depth, out.data(), rw, rh, 0, 0, rw, rh, sx, sy);
    if (out.size() > kKeptScratchPixels) {
        out.clear();
        out.shrink_to_fit();
    }
    return written;
}

// Sections: pixel layout; reading the window into its model; blending and
// writing; preparing a box; public operations (composite_box). The shapes
// drawn and their cache are in shape_raster.h, what the window shows in
// window_model.h.
//
// A composite touches as little of the window as gives the same pixels: the
// opaque core of the box (all interior rows, one colour each) is painted
// with rectangle fills, the image pixels with no alpha are left alone, and
// only the ring between them is read back, blended and written.
#include "toolkit/render/composite.h"

#include "toolkit/render/paint.h"
#include "toolkit/render/pixel_layout.h"
#include "toolkit/render/rect.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_read.h"
#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Reading four strips around the core instead of one rectangle costs three
// more round trips, about as much as reading this many more pixels.
constexpr long long kSplitReadGain = 16384;

// ---- pixel layout -----------------------------------------------------------

// Shapes are blended in 8-bit channels (0xRRGGBB); wider channels are read
// by dropping their low bits and written the way the server answers
// XAllocColor for the colour cache's request c << 8 (PixelLayout's to_rgb
// and to_pixel), so that a composited colour and the same colour allocated
// for a plain fill are one pixel.

// The visual's layout; false when a channel is not 8 to 16 contiguous bits
// (narrower channels could not give back the colour blended into them) or
// two channels share a bit.
bool blendable_layout(const Visual& visual, PixelLayout& out) {
    PixelLayout f;
    if (!pixel_layout_of(&visual, f) || !f.channels_within(8, 16) || !f.disjoint()) return false;
    out = f;
    return true;
}

// ---- reading the window into its model ----------------------------------------

// s over d, as blend_pixel.
inline std::uint32_t blend_over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24, na = 255 - a;
    // Red and blue side by side in 16-bit lanes, each at most 255 * 255, and
    // x / 255 as (x + 1 + (x >> 8)) >> 8, exact for every such x.
    std::uint32_t rb = (s & 0xFF00FFu) * a + (d & 0xFF00FFu) * na;
    rb = ((rb + 0x010001u + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    std::uint32_t g = ((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * na;
    g = (g + 1 + (g >> 8)) >> 8;
    return rb | g << 8;
}

// The window model's pixels as an image of the whole window, the data
// staying the model's: what is blended there is what the model then holds.
class ModelImage {
public:
    ModelImage(Display* display, Visual* visual, int depth, WindowModel& model) {
        image_ = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                              reinterpret_cast<char*>(model.pixels.data()),
                              static_cast<unsigned>(model.width),
                              static_cast<unsigned>(model.height), 32, model.width * 4);
        if (!image_) return;
        if (image_->bits_per_pixel != 32 || image_->bytes_per_line != model.width * 4) {
            release();
            return;
        }
        image_->byte_order = std::endian::native == std::endian::big ? MSBFirst : LSBFirst;
    }
    ModelImage(const ModelImage&) = delete;
    ModelImage& operator=(const ModelImage&) = delete;
    ~ModelImage() { release(); }

    // Null when the visual's pixels are not 32-bit words.
    XImage* image() const { return image_; }

private:
    void release() {
        if (!image_) return;
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
    XImage* image_ = nullptr;
};

// Reads the window area into the model; false when it cannot be read.
// What the window did not hold (another window's pixels, as a rule) stays
// unknown and is added to `hidden`.
bool read_into_model(Display* display, Window window, WindowModel& model, const Rect& a,
                     std::vector<Rect>& hidden, const Rect* on_screen = nullptr) {
    WindowRead got = read_window(display, window, a, on_screen);
    if (!got.ok) {
        if (got.image) XDestroyImage(got.image);
        return false;
    }
    XImage* image = got.image;
    const Rect& at = got.image_area;
    const bool whole = !image || (image->width >= at.width() && image->height >= at.height());
    if (whole) {
        if (image) {
            learn_image(model, image, at, static_cast<std::uint32_t>(NextRequest(display) - 1));
            keep_hidden_unknown(model, at);
        }
        for (const Rect& m : got.hidden) {
            model_hidden_since(model, m, got.serial);
            hidden.push_back(m);
        }
    }
    if (image) XDestroyImage(image);
    return whole;
}

// The box around the pixels of `areas` the model does not know and that
// the shape (placed with its image origin at ox, oy) does not cover
// opaquely: only those need the window's pixels. An opaque pixel takes the
// shape's colour whatever lay there, and blend_area writes it when the
// model does not know it.
Rect unknown_under_translucency(const WindowModel& model, const CachedShape& entry,
                                long long ox, long long oy, const std::vector<Rect>& areas) {
    const ShapePixels& shape = entry.shape;
    Rect box{model.width, model.height, 0, 0};
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const Rect a{std::max<long long>(areas[i].x0, std::max<long long>(0, ox)),
                          std::max<long long>(areas[i].y0, std::max<long long>(0, oy)),
                          std::min<long long>({areas[i].x1, model.width, ox + shape.IW}),
                          std::min<long long>({areas[i].y1, model.height, oy + shape.IH})};
        if (a.empty()) continue;
        for (long long y = a.y0; y < a.y1; ++y) {
            const std::uint8_t* k =
                model.marks.data() + static_cast<std::size_t>(y) * model.width;
            for (long long x = a.x0; x < a.x1; ++x) {
                if ((k[x] & WindowModel::kKnown) != 0 || shape.at(x - ox, y - oy) >> 24 == 255)
                    continue;
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                       std::max(box.y1, y + 1)};
            }
        }
    }
    return box.empty() ? Rect{} : box;
}

// Brings the window model up to date for the given areas, the way the
// window would be read (`state` is null for a window that is not
// followed): where the window's place on the screen is known,
// only the pixels the model does not know are read back, in one request
// (none at all when it knows them all), and a window partly off the screen
// is taken as unreadable without asking; where its mapping or place is not
// known, the areas are read as they would be without a model. False when
// the window cannot be read.
bool update_model(Display* display, Window window, const WindowState* state, WindowModel& model,
                  const CachedShape& entry, long long ox, long long oy, const Rect& clip,
                  const std::vector<Rect>& needed, const std::vector<Rect>& unplaced_reads,
                  std::vector<Rect>& hidden) {
    // The blend works on the model's words of these areas directly.
    for (const Rect& a : needed) spell_out(model, a);
    const ScreenPlacement place =
        state && state->mapped
            ? screen_placement(*state, static_cast<int>(clip.x0), static_cast<int>(clip.y0),
                               static_cast<int>(clip.x1), static_cast<int>(clip.y1))
            : ScreenPlacement::unknown;
    // The window's part of the screen when its inside corner lies at root
    // (x, y): only that can be read, unless the window turns out to hold
    // the rest as well.
    const int screen = DefaultScreen(display);
    auto on_screen = [&](long long x, long long y) {
        return Rect{-x, -y, DisplayWidth(display, screen) - x, DisplayHeight(display, screen) - y};
    };
    auto read_unknown = [&](const Rect* visible) {
        const Rect box = unknown_under_translucency(model, entry, ox, oy, needed);
        return box.empty() ||
               read_into_model(display, window, model, box, hidden, visible);
    };
    if (place == ScreenPlacement::unknown) {
        bool read = true;
        for (const Rect& a : unplaced_reads) {
            if (!a.empty() && !read_into_model(display, window, model, a, hidden)) {
                read = false;
                break;
            }
        }
        if (read) return true;
    } else {
        const Rect visible = on_screen(state->root_x, state->root_y);
        if (read_unknown(place == ScreenPlacement::partly_off_screen ? &visible : nullptr))
            return true;
    }
    // The read failed although the window is mapped: it lies partly off
    // the screen, and not where its events last said (a window manager
    // moved it and has not told yet) or where nothing said. Its place is
    // asked once, and the part on the screen read.
    if (!state || !state->mapped || !state->root) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, state->root, 0, 0, &x, &y, &child)) return false;
    const Rect visible = on_screen(x, y);
    return read_unknown(&visible);
}

// What to read back: the whole clipped area, or, when that saves enough,
// four strips around the core whose bounding box is still the whole area.
// A window partly off the screen then refuses the strips exactly when it
// would refuse the whole area, and the shape falls back to its opaque
// rendering in the same cases.
std::vector<Rect> read_areas(const Rect& clip, const Rect& ink, const Rect& core) {
    if (!core.empty() && clip.x0 < core.x0 && core.x1 < clip.x1) {
        const std::vector<Rect> strips{
            Rect{clip.x0, clip.y0, core.x0, clip.y1}, Rect{core.x1, clip.y0, clip.x1, clip.y1},
            Rect{core.x0, ink.y0, core.x1, core.y0}, Rect{core.x0, core.y1, core.x1, ink.y1}};
        long long read = 0;
        for (const Rect& r : strips) read += r.area();
        if (clip.area() - read >= kSplitReadGain) return strips;
    }
    return {clip};
}

// ---- blending and writing --------------------------------------------------------

// Blends the shape (placed with its image origin at ox, oy) over the window
// pixels of area r, in place in the model's words (`image` holds them), and
// returns the rows [first, end) to write: those in which any pixel changed
// (a redraw over an unchanged window mostly writes back what is already
// there), or all of them unless `skip_unchanged`. Pixels within `hidden`
// (read from a window that did not hold them) are left as they are: they
// are never written.
std::pair<long long, long long> blend_area(const CachedShape& entry, long long ox, long long oy,
                                           XImage* image, WindowModel& model, const Rect& r,
                                           int depth, const PixelLayout& format,
                                           bool skip_unchanged, const std::vector<Rect>& hidden) {
    const ShapePixels& shape = entry.shape;
    // Whether row y has hidden pixels, and whether pixel (x, y) is one.
    auto row_hidden = [&](long long y) {
        for (const Rect& h : hidden) {
            if (h.y0 <= y && y < h.y1 && h.x0 < r.x1 && r.x0 < h.x1) return true;
        }
        return false;
    };
    auto is_hidden = [&](long long x, long long y) {
        for (const Rect& h : hidden) {
            if (h.y0 <= y && y < h.y1 && h.x0 <= x && x < h.x1) return true;
        }
        return false;
    };
    const int x0 = static_cast<int>(r.x0);
    long long first = r.y1, end = r.y0;
    auto note_change = [&](long long wy) {
        first = std::min(first, wy);
        end = wy + 1;
    };
    auto unknown = [](std::uint8_t v) { return (v & WindowModel::kKnown) == 0; };

    // 32-bit LSBFirst words 0xRRGGBB in native order at depth 24: worked on
    // in place, run by run, pixels without alpha untouched (their top byte
    // is no colour). Otherwise pixel by pixel through Xlib and the visual's
    // masks, every bit outside them cleared as a write of the whole area
    // would.
    const bool direct = depth == 24 && format.rgb24 && std::endian::native == std::endian::little &&
                        image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    if (!direct) {
        for (long long wy = r.y0; wy < r.y1; ++wy) {
            const int y = static_cast<int>(wy);
            bool changed = false;
            const bool some_hidden = row_hidden(wy);
            std::uint8_t* kn = model.marks_row(y);
            for (int j = 0; j < static_cast<int>(r.width()); ++j) {
                const int x = x0 + j;
                if (some_hidden && is_hidden(x, wy)) continue;
                const auto old = static_cast<std::uint32_t>(XGetPixel(image, x, y));
                const std::uint32_t s = shape.at(x - ox, wy - oy), a = s >> 24;
                std::uint32_t out = old & format.colour_bits;
                if (a == 255) {
                    out = format.to_pixel(s);
                    // Not read back: what the window shows there is unknown.
                    if (unknown(kn[x])) changed = true;
                } else if (a != 0) {
                    out = format.to_pixel(blend_over(s, format.to_rgb(old)));
                }
                if (out != old) {
                    XPutPixel(image, x, y, out);
                    changed = true;
                }
            }
            if (changed) note_change(wy);
        }
        return skip_unchanged ? std::pair{first, end} : std::pair{r.y0, r.y1};
    }

    const long long c0 = r.x0 - ox, c1 = r.x1 - ox;  // image columns
    std::uint32_t* words = model.pixels.data();
    const long long width_bytes = 4 * r.width();
    for (long long wy = r.y0; wy < r.y1; ++wy) {
        const int y = static_cast<int>(wy);
        const auto k = static_cast<std::size_t>(wy - oy);
        // Ask for the window and shape pixels a few rows ahead while this row
        // is blended: between redraws the server has run through the caches.
        if (wy + 2 < r.y1) {
            const char* window_ahead = reinterpret_cast<const char*>(model.row(y + 2) + r.x0);
            const char* shape_ahead =
                reinterpret_cast<const char*>(shape.from(c0, static_cast<long long>(k) + 2));
            for (long long b = 0; b < width_bytes; b += 64) {
                __builtin_prefetch(window_ahead + b, 1);
                __builtin_prefetch(shape_ahead + b);
            }
        }
        std::uint32_t* row = words + static_cast<std::size_t>(wy) * model.width;
        bool changed = false;
        const bool some_hidden = row_hidden(wy);
        std::uint8_t* kn = model.marks_row(y);
        for (std::uint32_t ri = entry.runs.row_start[k]; ri < entry.runs.row_start[k + 1]; ++ri) {
            const AlphaRun& run = entry.runs.runs[ri];
            const long long b = std::max<long long>(run.begin, c0) + ox;
            const long long e = std::min<long long>(run.end, c1) + ox;  // window columns
            if (b >= e) continue;
            // Shape column x - ox is src[x - b]: no run crosses the core's sides.
            const std::uint32_t* src = run.opaque && run.uniform ? nullptr : shape.from(b - ox, static_cast<long long>(k));
            if (run.opaque) {
                for (long long x = b; x < e; ++x) {
                    if (some_hidden && is_hidden(x, wy)) continue;
                    const std::uint32_t out = run.uniform ? run.colour : src[x - b] & 0xFFFFFFu;
                    // Not read back where the model does not know them: what
                    // the window shows there is unknown, so they are written.
                    if (unknown(kn[x]) || row[x] != out) {
                        row[x] = out;
                        changed = true;
                    }
                }
                continue;
            }
            for (long long x = b; x < e; ++x) {
                if (some_hidden && is_hidden(x, wy)) continue;
                const std::uint32_t out = blend_over(src[x - b], row[x] & 0xFFFFFFu);
                if (out != row[x]) {
                    row[x] = out;
                    changed = true;
                }
            }
        }
        if (changed) note_change(wy);
    }
    return skip_unchanged ? std::pair{first, end} : std::pair{r.y0, r.y1};
}

// Paints each core row (window rows; `colour_of` gives an image row's
// colour, the image placed at oy) in its one colour, rows of the same
// colour in one rectangle.
template <class ColourOf>
void fill_core(Display* display, Window window, GC gc, const PixelLayout& format, long long oy,
               const Rect& core, ColourOf colour_of) {
    for (long long y = core.y0; y < core.y1;) {
        const std::uint32_t colour = colour_of(y - oy) & 0xFFFFFFu;
        long long end = y + 1;
        while (end < core.y1 && (colour_of(end - oy) & 0xFFFFFFu) == colour) ++end;
        XSetForeground(display, gc, format.to_pixel(colour));
        paint_fill_rectangle(display, window, gc, static_cast<int>(core.x0), static_cast<int>(y),
                             static_cast<unsigned>(core.width()), static_cast<unsigned>(end - y));
        y = end;
    }
}

// Writes the given window areas from a width x height buffer of 0x00RRGGBB
// pixels placed at (ox, oy). False, with nothing written, when no image
// could be made.
bool put_pixels(Display* display, Drawable drawable, GC gc, Visual* visual, int depth,
                const PixelLayout& format, const std::uint32_t* pixels, int width, int height,
                long long ox, long long oy, const std::vector<Rect>& areas) {
    XImage* image =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     const_cast<char*>(reinterpret_cast<const char*>(pixels)),
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    // The buffer holds native words; Xlib reorders them for the server.
    image->byte_order = std::endian::native == std::endian::big ? MSBFirst : LSBFirst;
    if (format.rgb24 && image->bits_per_pixel == 32 && image->bytes_per_line == width * 4) {
        for (const Rect& a : areas) {
            if (a.empty()) continue;
            paint_put_image(display, drawable, gc, image, static_cast<int>(a.x0 - ox),
                            static_cast<int>(a.y0 - oy), static_cast<int>(a.x0),
                            static_cast<int>(a.y0), static_cast<unsigned>(a.width()),
                            static_cast<unsigned>(a.height()), false);
        }
        image->data = nullptr;
        XDestroyImage(image);
        return true;
    }
    // Other pixel layouts, or a server that stores this depth in another
    // pixel size: converted and packed by Xlib.
    image->data = nullptr;
    XDestroyImage(image);
    std::vector<XImage*> packed;
    for (const Rect& a : areas) {
        if (a.empty()) continue;
        XImage* p = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(a.width()),
                                 static_cast<unsigned>(a.height()), 32, 0);
        if (!p) {
            for (XImage* q : packed) XDestroyImage(q);
            return false;
        }
        p->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(p->bytes_per_line) *
                                                 static_cast<std::size_t>(a.height())));
        packed.push_back(p);
        if (!p->data) {
            for (XImage* q : packed) XDestroyImage(q);
            return false;
        }
        for (long long y = 0; y < a.height(); ++y) {
            const std::uint32_t* row =
                pixels + static_cast<std::size_t>(a.y0 - oy + y) * width + (a.x0 - ox);
            for (long long x = 0; x < a.width(); ++x)
                XPutPixel(p, static_cast<int>(x), static_cast<int>(y), format.to_pixel(row[x]));
        }
    }
    std::size_t next = 0;
    for (const Rect& a : areas) {
        if (a.empty()) continue;
        paint_put_image(display, drawable, gc, packed[next++], 0, 0, static_cast<int>(a.x0),
                        static_cast<int>(a.y0), static_cast<unsigned>(a.width()),
                        static_cast<unsigned>(a.height()), false);
    }
    for (XImage* q : packed) XDestroyImage(q);
    return true;
}

// The window pixels of the shape placed at (ox, oy) with alpha, within
// `clip` and outside `core`, as rectangles: each image row's runs, rows
// with the same runs merged (along the straight sides that is most of them).
std::vector<Rect> inked_areas(const AlphaRuns& runs, long long ox, long long oy, const Rect& clip,
                              const Rect& core) {
    std::vector<Rect> done, open;
    std::vector<std::pair<long long, long long>> spans, previous;
    for (long long wy = clip.y0; wy < clip.y1; ++wy) {
        const auto k = static_cast<std::size_t>(wy - oy);
        spans.clear();
        auto add = [&](long long b, long long e) {
            b = std::max(b, clip.x0);
            e = std::min(e, clip.x1);
            if (b < e) spans.emplace_back(b, e);
        };
        const bool core_row = core.y0 <= wy && wy < core.y1;
        for (std::uint32_t ri = runs.row_start[k]; ri < runs.row_start[k + 1];) {
            // Touching runs (opaque beside translucent) make one span.
            long long b = runs.runs[ri].begin + ox, e = runs.runs[ri].end + ox;
            for (++ri; ri < runs.row_start[k + 1] && runs.runs[ri].begin + ox == e; ++ri)
                e = runs.runs[ri].end + ox;
            if (core_row && b < core.x1 && core.x0 < e) {
                add(b, core.x0);
                add(core.x1, e);
            } else {
                add(b, e);
            }
        }
        if (spans == previous) {
            for (Rect& r : open) r.y1 = wy + 1;
            continue;
        }
        done.insert(done.end(), open.begin(), open.end());
        open.clear();
        for (const auto& [b, e] : spans) open.push_back(Rect{b, wy, e, wy + 1});
        std::swap(spans, previous);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

// The caller's foreground and fill style, put back after the core fills
// (its plain fallback and later drawing may rely on them), and whether the
// GC simply copies what is drawn.
class GcSaver {
public:
    GcSaver(Display* display, GC gc) : display_(display), gc_(gc) {
        known_ = XGetGCValues(display, gc, GCForeground | GCFillStyle | GCFunction | GCPlaneMask,
                              &saved_) != 0;
    }
    GcSaver(const GcSaver&) = delete;
    GcSaver& operator=(const GcSaver&) = delete;
    ~GcSaver() {
        if (known_) XChangeGC(display_, gc_, GCForeground | GCFillStyle, &saved_);
    }
    // Without the saved state nothing is filled: images carry every pixel.
    bool known() const { return known_; }
    // Writing a pixel's own colour back then changes nothing, so unchanged
    // pixels need not be written.
    bool copies(int depth) const {
        const unsigned long planes = depth >= 32 ? 0xFFFFFFFFul : (1ul << depth) - 1;
        return known_ && saved_.function == GXcopy && (saved_.plane_mask & planes) == planes;
    }

private:
    Display* display_;
    GC gc_;
    XGCValues saved_{};
    bool known_ = false;
};


// ---- preparing a box --------------------------------------------------------

// What every composite of a box needs: the visual, the shape and where it lies.
struct Placed {
    Visual* visual = nullptr;
    int depth = 0;
    PixelLayout format;
    ShapeParams params;
    CachedShape* entry = nullptr;
    int width = 0, height = 0;  // the window's
    long long ox = 0, oy = 0;   // the image's origin, window coordinates
    Rect clip;                  // the image within the window and 16-bit coordinates
};

// False when the box is refused: too small or large, an unsuitable visual,
// a window whose geometry cannot be had or of another depth.
bool place(Display* display, Window window, const CompositeBox& box, Placed& out) {
    const long long w = static_cast<long long>(box.x1) - box.x0;
    const long long h = static_cast<long long>(box.y1) - box.y0;
    if (w <= 2 || h <= 2 || w > max_shape_side || h > max_shape_side) return false;
    if (!display || !std::isfinite(box.opacity)) return false;
    const int screen = DefaultScreen(display);
    out.visual = DefaultVisual(display, screen);
    out.depth = DefaultDepth(display, screen);
    if (!out.visual || out.visual->c_class != TrueColor || out.depth < 24) return false;
    if (!blendable_layout(*out.visual, out.format)) return false;
    out.params = box_shape(w, h, box.radius, box.top, box.bottom, box.border, box.opacity,
                           box.behind);
    if (!std::isfinite(out.params.SA)) return false;
    out.entry = cached_shape_entry(out.params);
    if (!out.entry) return false;
    int gdepth = 0;
    if (!drawable_geometry(display, window, out.width, out.height, gdepth)) return false;
    // Our images have the root depth; writing them elsewhere is a BadMatch.
    if (gdepth != out.depth) return false;
    const ShapePixels& shape = out.entry->shape;
    out.ox = static_cast<long long>(box.x0) - shape.M;
    out.oy = static_cast<long long>(box.y0) - shape.M;
    out.clip = intersect(Rect{out.ox, out.oy, out.ox + shape.IW, out.oy + shape.IH},
                         Rect{0, 0, std::min<long long>(out.width, max_shape_side),
                              std::min<long long>(out.height, max_shape_side)});
    return true;
}

// The pieces of `areas` within `within` (all of them without it).
std::vector<Rect> within_areas(const std::vector<Rect>& areas, const std::vector<Rect>* within) {
    std::vector<Rect> out;
    for (const Rect& a : areas) {
        if (a.empty()) continue;
        if (!within) {
            out.push_back(a);
            continue;
        }
        for (const Rect& w : *within) {
            const Rect part = intersect(a, w);
            if (!part.empty()) out.push_back(part);
        }
    }
    return out;
}

}  // namespace

// ---- public operations -----------------------------------------------------

std::uint32_t blend_pixel(std::uint32_t s, std::uint32_t d) { return blend_over(s, d); }

ShapeParams box_shape(long long width, long long height, int radius, RgbTriple top,
                      RgbTriple bottom, RgbTriple border, double opacity,
                      std::optional<RgbTriple> behind) {
    const RoundedLook& look = rounded_look();
    ShapeParams p;
    p.W = static_cast<int>(std::clamp<long long>(width, INT_MIN, INT_MAX));
    p.H = static_cast<int>(std::clamp<long long>(height, INT_MIN, INT_MAX));
    p.R = std::max(0, std::min(radius, std::min(p.W, p.H) / 2));
    p.BW = look.outline_width;
    p.SOFF = look.shadow_offset;
    p.SBLUR = look.shadow_blur;
    p.SA = opacity * look.shadow_opacity;
    p.TOP = top;
    p.BOTTOM = bottom;
    p.BORDER = border;
    p.BEHIND = behind.value_or(look.behind_rgb);
    return p;
}

bool composite_ink(Display* display, Window window, const CompositeBox& box, Rect& ink) {
    Placed at;
    if (!place(display, window, box, at)) return false;
    const ShapePixels& shape = at.entry->shape;
    // Beyond 24 bits every pixel of the image is written.
    ink = at.depth > 24 ? Rect{at.ox, at.oy, at.ox + shape.IW, at.oy + shape.IH}
                        : moved(at.entry->layout.ink, at.ox, at.oy);
    return true;
}

bool composite_box(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1,
                   int radius, RgbTriple top, RgbTriple bottom, RgbTriple border, double opacity,
                   std::optional<RgbTriple> behind) {
    const CompositeBox box{x0,     y0,      x1,
                           y1,     radius,  top,
                           bottom, border,  opacity,
                           behind.value_or(rounded_look().behind_rgb)};
    return composite_box(display, window, gc, box, nullptr);
}

bool composite_box(Display* display, Window window, GC gc, const CompositeBox& box,
                   const std::vector<Rect>* within) {
    Placed at;
    if (!place(display, window, box, at)) return false;
    if (at.clip.empty()) return true;
    CachedShape* entry = at.entry;
    const ShapePixels& shape = entry->shape;
    const long long ox = at.ox, oy = at.oy;
    const Rect& clip = at.clip;
    const int depth = at.depth;
    const PixelLayout& format = at.format;

    GcSaver gc_state(display, gc);
    const Rect inked = intersect(moved(entry->layout.ink, ox, oy), clip);
    const Rect core =
        gc_state.known() ? intersect(moved(entry->layout.core, ox, oy), clip) : Rect{};
    // Beyond 24 bits every bit outside the colour masks is cleared, as a
    // write of the whole area would; a GC that does not simply copy gets
    // every pixel written too.
    const bool copies = gc_state.copies(depth);
    const Rect ink = depth > 24 || !copies ? clip : inked;
    // The straight sides beside the core are painted with it, row colours
    // alike; only the rest of the ink blends.
    const Rect sides =
        core.empty() ? Rect{} : intersect(moved(entry->layout.sides, ox, oy), clip);
    std::vector<Rect> painted{core};
    for (const Rect& r : areas_outside(sides, {core})) painted.push_back(r);
    const std::vector<Rect> needed = within_areas(areas_outside(ink, painted), within);
    const std::vector<Rect> cores = within_areas(painted, within);
    const std::vector<Rect> blind_cores = within_areas({core}, within);
    if (needed.empty() && cores.empty()) return true;

    // The window's model: its own when the window is followed, else a
    // detached one that knows nothing from one composite to the next. The
    // model follows every write of a GC that copies, with no clip of ours;
    // through any other GC the composite blends over what it reads and
    // leaves its pixels unknown.
    const WindowState* state = followed_state(display, window);
    WindowModel* model = state ? window_model(display, window)
                               : detached_window_model(display, window, at.width, at.height);
    if (!model || model->width != at.width || model->height != at.height) return false;
    model->layout = format;
    // Only the ring blends over what lies under it: the model needs the
    // window's pixels there, and nowhere else for this box.
    for (const Rect& r : needed) keep_pixels(*model, r);
    const bool follows = state && copies && gc_state.known() && !paint_clipped(display, gc);
    const auto latest = [&] { return static_cast<std::uint32_t>(NextRequest(display) - 1); };
    // (A detached model is all unknown already.)
    if (!follows && !model->detached)
        for (const Rect& r : needed) note_unknown(*model, r, latest());
    ModelImage image(display, at.visual, depth, *model);
    if (!image.image()) return false;
    // Without a model that knows them, the areas are read as they would be
    // without one: the strips around the core of the whole box, or the box
    // around the pieces within the areas asked for.
    Rect pieces;
    for (const Rect& r : needed) pieces = bounding(pieces, r);
    const std::vector<Rect> unplaced =
        within ? std::vector<Rect>{pieces} : read_areas(clip, ink, core);
    // What the reads found the window not holding: never blended over,
    // never written.
    std::vector<Rect> hidden;
    const bool sees = update_model(display, window, state, *model, *entry, ox, oy, clip, needed,
                                   unplaced, hidden);
    // What earlier reads found hidden and no Expose has shown since.
    for (const WindowModel::Hidden& h : model->hidden) {
        const Rect r = intersect(h.area, clip);
        if (!r.empty()) hidden.push_back(r);
    }
    if (sees) {
        for (const Rect& r : needed) {
            const auto [first, end] = blend_area(*entry, ox, oy, image.image(), *model, r, depth,
                                                 format, copies, hidden);
            if (first >= end) continue;
            for (const Rect& w : areas_outside(Rect{r.x0, first, r.x1, end}, hidden)) {
                paint_put_image(display, window, gc, image.image(), static_cast<int>(w.x0),
                                static_cast<int>(w.y0), static_cast<int>(w.x0),
                                static_cast<int>(w.y0), static_cast<unsigned>(w.width()),
                                static_cast<unsigned>(w.height()), true);
            }
        }
        // A write the model could not follow: the next composite reads it.
        if (!follows) note_unknown(*model, clip, latest());
        if (!cores.empty()) {
            XSetFillStyle(display, gc, FillSolid);
            // Within given areas, the core's rows are filled whole through a
            // clip of them: a fill a colour, not one for every area.
            std::vector<XRectangle> clip_rects;
            Rect reach;  // the box around the areas' parts, what the fills need cover
            if (within) {
                for (const Rect& w : *within) {
                    const Rect part = intersect(w, bounding(core, sides));
                    if (part.empty()) continue;
                    reach = bounding(reach, part);
                    clip_rects.push_back({static_cast<short>(part.x0), static_cast<short>(part.y0),
                                          static_cast<unsigned short>(part.width()),
                                          static_cast<unsigned short>(part.height())});
                }
                paint_set_clip(display, gc, 0, 0, clip_rects.data(),
                               static_cast<int>(clip_rects.size()), Unsorted);
            }
            for (const Rect& whole : within ? painted : cores) {
                const Rect c = within ? intersect(whole, reach) : whole;
                if (c.empty()) continue;
                fill_core(display, window, gc, format, oy, c,
                          [&](long long k) { return shape.core_colour(k); });
            }
            if (within) paint_clear_clip(display, gc);
        }
        return true;
    }

    // The window cannot be read (unmapped, or partly off the screen): the
    // shape over the assumed backdrop colour instead, written only where the
    // shape or its shadow has alpha, so that neighbours under the margin keep
    // their pixels. What it shows there is not known: the next frame drawn
    // there blends over what the window then shows.
    RenderedShape scratch;
    const RenderedShape* flat = opaque_shape(*entry, at.params, scratch);
    if (!flat) return false;
    const bool wrote = put_pixels(display, window, gc, at.visual, depth, format,
                                  flat->pixels.data(), flat->IW, flat->IH, ox, oy,
                                  within_areas(inked_areas(entry->runs, ox, oy, clip, core), within));
    if (wrote && !blind_cores.empty()) {
        XSetFillStyle(display, gc, FillSolid);
        for (const Rect& c : blind_cores)
            fill_core(display, window, gc, format, oy, c, [&](long long k) {
                return flat->pixels[static_cast<std::size_t>(k) * flat->IW +
                                    static_cast<std::size_t>(core.x0 - ox)];
            });
    }
    // Part of what was written never reached the screen.
    note_unknown(*model, clip, latest());
    return wrote;
}

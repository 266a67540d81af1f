// Radius rules, the rounded hit test, derived colours and the box shapes of
// both looks, with the ink the composited ones leave and the panel painted
// back under a plot. The look's settings themselves live in rounded_look.cpp.
#include "toolkit/render/rounded.h"

#include "toolkit/render/composite.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/pixel_layout.h"
#include "toolkit/render/shape_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The fill a stroke of the same box may pair with: a composited fill already
// drew the outline band.
struct RememberedFill {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool composited = false;
};

RememberedFill& remembered_fill() {
    static RememberedFill fill;
    return fill;
}

// Where the composited boxes' ink goes while someone collects it.
std::vector<Rect>*& ink_collector() {
    static std::vector<Rect>* into = nullptr;
    return into;
}

// composite_box, and the area it may have changed noted for the collector:
// the ink of the cached shape it drew (the same parameters find the same
// entry), or the whole image where the compositor writes all of it (a visual
// deeper than 24 bits).
bool composite_noted(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1,
                     int radius, RgbTriple top, RgbTriple bottom, RgbTriple border,
                     double opacity, RgbTriple behind) {
    // A recording that defers composites notes the box instead of drawing
    // it; its caller leaves on screen the box an earlier draw composited.
    const bool deferred = paint_defers_composites(display);
    if (!deferred && !composite_box(display, window, gc, x0, y0, x1, y1, radius, top, bottom,
                                    border, opacity, behind))
        return false;
    std::vector<Rect>* into = ink_collector();
    if (!into && !deferred) return true;
    const ShapeParams p = box_shape(static_cast<long long>(x1) - x0,
                                    static_cast<long long>(y1) - y0, radius, top, bottom, border,
                                    opacity, behind);
    const CachedShape* entry = cached_shape_entry(p);
    const long long m = entry ? entry->shape.M : shape_margin(p);
    const long long ox = static_cast<long long>(x0) - m, oy = static_cast<long long>(y0) - m;
    Rect ink{ox, oy, static_cast<long long>(x1) + m, static_cast<long long>(y1) + m};
    if (entry && DefaultDepth(display, DefaultScreen(display)) <= 24)
        ink = moved(entry->layout.ink, ox, oy);
    if (into) into->push_back(ink);
    if (deferred) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &opacity, sizeof bits);
        paint_note_composite(display, window,
                             {x0, y0, x1, y1, radius, top.r, top.g, top.b, bottom.r, bottom.g,
                              bottom.b, border.r, border.g, border.b, behind.r, behind.g, behind.b,
                              static_cast<int>(bits >> 32), static_cast<int>(bits & 0xFFFFFFFFu)},
                             ink);
    }
    return true;
}

// Arc angles in 1/64 degree.
constexpr int quarter_turn = 90 * 64;

int round_channel(double value) { return static_cast<int>(std::lround(value)); }

int nominal_radius(int font_height) {
    return std::min(std::max(rounded_look().base_radius, font_height), 40);
}

// X sizes are unsigned; a negative one would wrap to a huge area.
void plain_fill(Display* display, Window window, GC gc, int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) return;
    paint_fill_rectangle(display, window, gc, x0, y0, static_cast<unsigned>(x1 - x0),
                   static_cast<unsigned>(y1 - y0));
}

// The four corner arcs of a box with corner radius r: top-left, top-right,
// bottom-right, bottom-left, each a quarter turn.
std::array<XArc, 4> corner_arcs(int x0, int y0, int x1, int y1, int r) {
    const auto d = static_cast<unsigned short>(2 * r);
    auto arc = [d](int x, int y, int start) {
        return XArc{static_cast<short>(x), static_cast<short>(y), d, d,
                    static_cast<short>(start), static_cast<short>(quarter_turn)};
    };
    return {arc(x0, y0, quarter_turn), arc(x1 - 2 * r, y0, 0),
            arc(x1 - 2 * r, y1 - 2 * r, 3 * quarter_turn),
            arc(x0, y1 - 2 * r, 2 * quarter_turn)};
}

bool composite_style_box(Display* display, Window window, GC gc, const Style& style, int x0,
                         int y0, int x1, int y1, int radius, double opacity) {
    const RgbTriple background = style.rgb[slot_background];
    return composite_noted(display, window, gc, x0, y0, x1, y1, radius, top_color(background),
                           bottom_color(background), style.rgb[slot_line], opacity,
                           rounded_look().behind_rgb);
}

// What fill_panel composites for a panel: its corner radius and colours.
struct PanelShape {
    int radius = 0;
    RgbTriple top, bottom, border;
};

PanelShape panel_shape(const Style& style, RgbTriple panel_rgb, int x0, int y0, int x1, int y1,
                       bool white_to_style) {
    if (white_to_style && style.rgb_known && panel_rgb == RgbTriple{255, 255, 255}) {
        panel_rgb = style.rgb[slot_background];
    }
    const RgbTriple border = style.rgb_known ? style.rgb[slot_line] : dark_color(panel_rgb);
    return {corner_radius_for(x1 - x0, y1 - y0, font_height(style)), top_color(panel_rgb),
            bottom_color(panel_rgb), border};
}

}  // namespace

int corner_radius_for(int w, int h, int font_height) {
    const RoundedLook& look = rounded_look();
    const int d = nominal_radius(font_height);
    const double scale = (h >= 90 || w >= 300) ? look.large_radius_scale : look.small_radius_scale;
    const int r = std::min(round_channel(d * scale), std::min(w, h) / 2);
    return std::max(r, 0);
}

bool point_in_rounded_rect(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_active() || radius <= 0) return true;
    const int l = std::min(std::min(x1 - x0, y1 - y0) / 2, radius);
    auto clamp_to = [l](int p, int lo, int hi) {
        if (lo + l > p) return lo + l;
        if (hi - l < p) return hi - l;
        return p;
    };
    const long long dx = px - clamp_to(px, x0, x1);
    const long long dy = py - clamp_to(py, y0, y1);
    return dx * dx + dy * dy <= static_cast<long long>(l) * l;
}

RgbTriple top_color(RgbTriple c) {
    const double a = rounded_look().highlight_amount;
    return {round_channel(c.r + (255 - c.r) * a), round_channel(c.g + (255 - c.g) * a),
            round_channel(c.b + (255 - c.b) * a)};
}

RgbTriple bottom_color(RgbTriple c) {
    const double a = rounded_look().shade_amount;
    return {round_channel(c.r - c.r * a), round_channel(c.g - c.g * a),
            round_channel(c.b - c.b * a)};
}

RgbTriple dark_color(RgbTriple c) {
    constexpr double a = 0.22;
    return {round_channel(c.r - c.r * a), round_channel(c.g - c.g * a),
            round_channel(c.b - c.b * a)};
}

void collect_composited_ink(std::vector<Rect>* into) { ink_collector() = into; }

bool& last_panel_composited() {
    static bool composited = false;
    return composited;
}

void fill_panel(Display* display, Window window, GC gc, const Style& style, RgbTriple panel_rgb,
                bool allow_composite, double opacity, int x0, int y0, int x1, int y1,
                bool white_to_style) {
    last_panel_composited() = false;
    if (!rounded_active() || !allow_composite) {
        plain_fill(display, window, gc, x0, y0, x1, y1);
        return;
    }
    const PanelShape panel = panel_shape(style, panel_rgb, x0, y0, x1, y1, white_to_style);
    if (composite_noted(display, window, gc, x0, y0, x1, y1, panel.radius, panel.top,
                        panel.bottom, panel.border, opacity, rounded_look().behind_rgb)) {
        last_panel_composited() = true;
        return;
    }
    plain_fill(display, window, gc, x0, y0, x1, y1);
}

bool repaint_panel_inside(Display* display, Window window, GC gc, const Style& style,
                          RgbTriple panel_rgb, double opacity, int x0, int y0, int x1, int y1,
                          bool white_to_style, const std::vector<XRectangle>& areas) {
    if (!rounded_active() || !display || !std::isfinite(opacity)) return false;
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    PixelLayout format;
    if (!visual || visual->c_class != TrueColor || DefaultDepth(display, screen) < 24 ||
        !pixel_layout_of(visual, format) || !format.channels_within(8, 16) || !format.disjoint())
        return false;
    const PanelShape panel = panel_shape(style, panel_rgb, x0, y0, x1, y1, white_to_style);
    const ShapeParams p = box_shape(static_cast<long long>(x1) - x0,
                                    static_cast<long long>(y1) - y0, panel.radius, panel.top,
                                    panel.bottom, panel.border, opacity, std::nullopt);
    const long long ox = static_cast<long long>(x0), oy = static_cast<long long>(y0);
    // The rectangles depend on the shape and the areas alone: the last
    // ones are kept for the next repaint of the same panel.
    struct Fill {
        XRectangle r;
        std::uint32_t colour;
    };
    static ShapeParams last_params;
    static std::vector<XRectangle> last_areas;
    static long long last_x = 0, last_y = 0;
    static std::vector<Fill> fills;
    static bool last_valid = false;
    auto same_areas = [&] {
        return std::equal(areas.begin(), areas.end(), last_areas.begin(), last_areas.end(),
                          [](const XRectangle& a, const XRectangle& b) {
                              return a.x == b.x && a.y == b.y && a.width == b.width &&
                                     a.height == b.height;
                          });
    };
    if (!last_valid || !(last_params == p) || last_x != ox || last_y != oy || !same_areas()) {
        last_valid = false;
        const CachedShape* entry = cached_shape_entry(p);
        if (!entry) return false;
        const ShapePixels& shape = entry->shape;
        const long long ix = ox - shape.M, iy = oy - shape.M;  // the image's origin
        std::vector<Fill> made;
        // Runs of one colour row by row; a run continuing one of the row
        // above (same columns and colour) makes that rectangle taller.
        std::vector<std::size_t> open, next;
        for (const XRectangle& a : areas) {
            if (a.x < ix || a.y < iy || a.x + a.width > ix + shape.IW ||
                a.y + a.height > iy + shape.IH)
                return false;
            open.clear();
            for (long long y = a.y; y < a.y + a.height; ++y) {
                auto pixel = [&](long long x) { return shape.at(x - ix, y - iy); };
                next.clear();
                std::size_t o = 0;
                for (long long x = a.x; x < a.x + a.width;) {
                    const std::uint32_t colour = pixel(x) & 0xFFFFFFu;
                    long long end = x;
                    while (end < a.x + a.width && pixel(end) == (0xFF000000u | colour)) ++end;
                    if (end == x) return false;  // not opaque
                    while (o < open.size() && made[open[o]].r.x < x) ++o;
                    if (o < open.size() && made[open[o]].r.x == x &&
                        made[open[o]].r.x + made[open[o]].r.width == end &&
                        made[open[o]].colour == colour) {
                        ++made[open[o]].r.height;
                        next.push_back(open[o]);
                    } else {
                        next.push_back(made.size());
                        made.push_back({{static_cast<short>(x), static_cast<short>(y),
                                         static_cast<unsigned short>(end - x), 1},
                                        colour});
                    }
                    x = end;
                }
                std::swap(open, next);
            }
        }
        fills = std::move(made);
        last_params = p;
        last_areas = areas;
        last_x = ox;
        last_y = oy;
        last_valid = true;
    }
    XSetFillStyle(display, gc, FillSolid);
    for (const Fill& f : fills) {
        XSetForeground(display, gc, format.to_pixel(f.colour));
        paint_fill_rectangle(display, window, gc, f.r.x, f.r.y, f.r.width, f.r.height);
    }
    return true;
}

void draw_box(Display* display, Window window, GC gc, const Style& style, int x0, int y0, int x1,
              int y1) {
    if (rounded_active() && style.rgb_known) {
        const int radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style));
        if (composite_style_box(display, window, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    }
    fill_rounded(display, window, gc, style, x0, y0, x1, y1);
    stroke_rounded(display, window, gc, style, x0, y0, x1, y1);
}

void draw_button_face(Display* display, Window window, GC gc, const Style& style, int x0, int y0,
                      int x1, int y1) {
    if (rounded_active() && style.rgb_known) {
        // Buttons keep the small scale whatever their size.
        const int l = round_channel(nominal_radius(font_height(style)) *
                                    rounded_look().small_radius_scale);
        const int m = std::min(x1 - x0, y1 - y0) / 2;
        const int radius = m >= l ? l : std::max(m, 0);
        if (composite_style_box(display, window, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    }
    fill_rounded(display, window, gc, style, x0, y0, x1, y1);
    stroke_rounded(display, window, gc, style, x0, y0, x1, y1);
}

void fill_rounded(Display* display, Window window, GC gc, const Style& style, int x0, int y0,
                  int x1, int y1) {
    RememberedFill& fill = remembered_fill();
    if (rounded_active() && style.rgb_known) {
        const int radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style));
        if (composite_style_box(display, window, gc, style, x0, y0, x1, y1, radius, 0.5)) {
            fill = {x0, y0, x1, y1, true};
            return;
        }
    }
    fill = {x0, y0, x1, y1, false};
    const int r = style.corner_radius;
    const int w = x1 - x0, h = y1 - y0;
    XSetForeground(display, gc, style.background());
    if (r > 0 && 2 * r < std::min(w, h)) {
        // A cross of two rectangles plus the four corner pies.
        auto rect = [](int x, int y, int rw, int rh) {
            return XRectangle{static_cast<short>(x), static_cast<short>(y),
                              static_cast<unsigned short>(rw), static_cast<unsigned short>(rh)};
        };
        XRectangle cross[2] = {rect(x0 + r, y0, w - 2 * r, h), rect(x0, y0 + r, w, h - 2 * r)};
        paint_fill_rectangles(display, window, gc, cross, 2);
        std::array<XArc, 4> arcs = corner_arcs(x0, y0, x1, y1, r);
        paint_fill_arcs(display, window, gc, arcs.data(), static_cast<int>(arcs.size()));
        return;
    }
    plain_fill(display, window, gc, x0, y0, x1, y1);
}

void stroke_rounded(Display* display, Window window, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    // The remembered fill pairs only with the stroke drawn right after it.
    RememberedFill& fill = remembered_fill();
    const bool after_composited = fill.composited && fill.x0 == x0 && fill.y0 == y0 &&
                                  fill.x1 == x1 && fill.y1 == y1;
    fill.composited = false;
    if (after_composited && style.border_width <= 1) return;

    XSetForeground(display, gc, style.line());
    XGCValues values{};
    // A negative width is not a line width X accepts; draw the thinnest.
    values.line_width = std::max(style.border_width, 0);
    XChangeGC(display, gc, GCLineWidth, &values);

    const int r = style.corner_radius;
    const int w = x1 - x0, h = y1 - y0;
    if (r <= 0) {
        if (w < 0 || h < 0) return;
        paint_rectangle(display, window, gc, x0, y0, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        return;
    }
    auto segment = [](int ax, int ay, int bx, int by) {
        return XSegment{static_cast<short>(ax), static_cast<short>(ay), static_cast<short>(bx),
                        static_cast<short>(by)};
    };
    XSegment sides[4] = {
        segment(x0 + r, y0, x1 - r, y0),
        segment(x1, y0 + r, x1, y1 - r),
        segment(x0, y0 + r, x0, y1 - r),
        segment(x0 + r, y1, x1 - r, y1),
    };
    paint_segments(display, window, gc, sides, 4);
    std::array<XArc, 4> arcs = corner_arcs(x0, y0, x1, y1, r);
    paint_arcs(display, window, gc, arcs.data(), static_cast<int>(arcs.size()));
}

// Radius rules, the rounded hit test, derived colours and the box shapes of
// both looks. The look's settings themselves live in rounded_look.cpp.
#include "toolkit/render/rounded.h"

#include "toolkit/render/composite.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Arc angles in 1/64 degree.
constexpr int quarter_turn = 90 * 64;

// Halves round away from zero. Nothing is clamped to 0..255, so colour callers depend on amounts
// between 0 and 1. Radii are rounded here too.
int round_channel(double value) { return static_cast<int>(std::lround(value)); }

// The radius before scaling follows the font but stays between the look's base and 40: with a base
// of 10, a font height of 16 gives 16 and one of 60 gives 40.
int nominal_radius(int font_height) {
    return std::min(std::max(rounded_look().base_radius, font_height), 40);
}

// X sizes are unsigned; a negative one would wrap to a huge area.
void plain_fill(DrawList& list, GC gc, int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) return;
    list.fill_rectangle(gc, x0, y0, static_cast<unsigned>(x1 - x0),
                        static_cast<unsigned>(y1 - y0));
}

// The four corner arcs of a box with corner radius r: top-left, top-right,
// bottom-right, bottom-left, each a quarter turn.
std::array<XArc, 4> corner_arcs(int x0, int y0, int x1, int y1, int r) {
    // X describes an arc by the box of its full ellipse, hence the diameter. With r = 6 and x1 =
    // 100 the right-hand arcs start at 88 and are 12 wide.
    const auto d = static_cast<unsigned short>(2 * r);
    auto arc = [d](int x, int y, int start) {
        return XArc{static_cast<short>(x), static_cast<short>(y), d, d,
                    static_cast<short>(start), static_cast<short>(quarter_turn)};
    };
    // X measures angles counter-clockwise from three o'clock, so the top-left quarter starts at 90
    // degrees and the bottom-right one at 270.
    return {arc(x0, y0, quarter_turn), arc(x1 - 2 * r, y0, 0),
            arc(x1 - 2 * r, y1 - 2 * r, 3 * quarter_turn),
            arc(x0, y1 - 2 * r, 2 * quarter_turn)};
}

// Reads the style's colours unchecked, so callers test rgb_known first. False means nothing was
// composited and the caller has to draw the box another way.
bool composite_style_box(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1,
                         int y1, int radius, double opacity) {
    const RgbTriple background = style.rgb[slot_background];
    return list.composite(gc, {x0, y0, x1, y1, radius, top_color(background),
                               bottom_color(background), style.rgb[slot_line], opacity,
                               rounded_look().behind_rgb});
}

// What fill_panel composites for a panel: its corner radius and colours.
struct PanelShape {
    int radius = 0;
    RgbTriple top, bottom, border;
};

// White is swapped for the style's background only on request and when the style's colours are
// known. The swap comes before the gradient and border are derived, so they follow the final
// colour. Without known colours the border is a darkened panel colour.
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

// Boxes at least 90 high or 300 wide use the large scale. Half the shorter side caps the result so
// that opposite corners cannot overlap: a scaled radius of 8 stays 8 in a 200x30 box but becomes 5
// in a 200x10 one. Negative sizes give 0.
int corner_radius_for(int w, int h, int font_height) {
    const RoundedLook& look = rounded_look();
    const int d = nominal_radius(font_height);
    const double scale = (h >= 90 || w >= 300) ? look.large_radius_scale : look.small_radius_scale;
    const int r = std::min(round_channel(d * scale), std::min(w, h) / 2);
    return std::max(r, 0);
}

// All four edges count as inside. The point is compared with the nearest point of the box inset by
// the radius, so only the corners can fail. In a box (0, 0)-(100, 40) with radius 10, (3, 3) is 7
// away on each axis and 98 <= 100 is a hit, while (2, 2) gives 128 and misses.
bool point_in_rounded_rect(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!rounded_active() || radius <= 0) return true;
    // Limiting the radius to half the shorter side keeps lo + l from passing hi - l in the clamp.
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

// Moves each channel towards white by the look's highlight share: 100 at 0.2 becomes 131.
RgbTriple top_color(RgbTriple c) {
    const double a = rounded_look().highlight_amount;
    return {round_channel(c.r + (255 - c.r) * a), round_channel(c.g + (255 - c.g) * a),
            round_channel(c.b + (255 - c.b) * a)};
}

// The counterpart towards black: 200 at a shade of 0.1 becomes 180.
RgbTriple bottom_color(RgbTriple c) {
    const double a = rounded_look().shade_amount;
    return {round_channel(c.r - c.r * a), round_channel(c.g - c.g * a),
            round_channel(c.b - c.b * a)};
}

// Uses a fixed share, independent of the look's settings: 200 becomes 156.
RgbTriple dark_color(RgbTriple c) {
    constexpr double a = 0.22;
    return {round_channel(c.r - c.r * a), round_channel(c.g - c.g * a),
            round_channel(c.b - c.b * a)};
}

// True means the panel was composited with its border. False means a square, borderless fill in
// the GC's current foreground, which the caller must have set, as panel_rgb and opacity play no
// part there.
bool fill_panel(DrawList& list, GC gc, const Style& style, RgbTriple panel_rgb,
                bool allow_composite, double opacity, int x0, int y0, int x1, int y1,
                bool white_to_style) {
    if (rounded_active() && allow_composite) {
        const PanelShape panel = panel_shape(style, panel_rgb, x0, y0, x1, y1, white_to_style);
        if (list.composite(gc, {x0, y0, x1, y1, panel.radius, panel.top, panel.bottom,
                                panel.border, opacity, rounded_look().behind_rgb}))
            return true;
    }
    plain_fill(list, gc, x0, y0, x1, y1);
    return false;
}

void draw_box(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1) {
    if (rounded_active() && style.rgb_known) {
        const int radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style));
        if (composite_style_box(list, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    }
    // Fill goes first: the stroke would be painted over otherwise, and it reads the record the
    // fill leaves in last_fill.
    fill_rounded(list, gc, style, x0, y0, x1, y1);
    stroke_rounded(list, gc, style, x0, y0, x1, y1);
}

void draw_button_face(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1) {
    if (rounded_active() && style.rgb_known) {
        // Buttons keep the small scale whatever their size.
        const int l = round_channel(nominal_radius(font_height(style)) *
                                    rounded_look().small_radius_scale);
        // A face too small for the full radius gets half its shorter side, or 0 if its size is
        // negative.
        const int m = std::min(x1 - x0, y1 - y0) / 2;
        const int radius = m >= l ? l : std::max(m, 0);
        if (composite_style_box(list, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    }
    fill_rounded(list, gc, style, x0, y0, x1, y1);
    stroke_rounded(list, gc, style, x0, y0, x1, y1);
}

void fill_rounded(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1) {
    DrawList::CompositedFill& fill = list.last_fill;
    if (rounded_active() && style.rgb_known) {
        const int radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style));
        if (composite_style_box(list, gc, style, x0, y0, x1, y1, radius, 0.5)) {
            // The composited shape already carries a border, so this record lets stroke_rounded
            // skip a thin outline of the same box.
            fill = {x0, y0, x1, y1, true};
            return;
        }
    }
    // Replaces any older record, which could otherwise suppress the outline this plain fill needs.
    fill = {x0, y0, x1, y1, false};
    const int r = style.corner_radius;
    const int w = x1 - x0, h = y1 - y0;
    XSetForeground(list.display(), gc, style.background());
    // Corners that would meet or overlap leave no cross to draw, so with r = 6 a box 12 high is
    // filled square.
    if (r > 0 && 2 * r < std::min(w, h)) {
        // A cross of two rectangles plus the four corner pies.
        auto rect = [](int x, int y, int rw, int rh) {
            return XRectangle{static_cast<short>(x), static_cast<short>(y),
                              static_cast<unsigned short>(rw), static_cast<unsigned short>(rh)};
        };
        // For a 100x40 box with r = 6 these are 88x40 and 100x28, leaving four 6x6 corners to the
        // pies.
        XRectangle cross[2] = {rect(x0 + r, y0, w - 2 * r, h), rect(x0, y0 + r, w, h - 2 * r)};
        list.fill_rectangles(gc, cross, 2);
        std::array<XArc, 4> arcs = corner_arcs(x0, y0, x1, y1, r);
        list.fill_arcs(gc, arcs.data(), static_cast<int>(arcs.size()));
        return;
    }
    plain_fill(list, gc, x0, y0, x1, y1);
}

void stroke_rounded(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1) {
    // The remembered fill pairs only with the stroke drawn right after it.
    DrawList::CompositedFill& fill = list.last_fill;
    Display* display = list.display();
    const bool after_composited = fill.composited && fill.x0 == x0 && fill.y0 == y0 &&
                                  fill.x1 == x1 && fill.y1 == y1;
    // Cleared before the early return, so a second stroke of the same box is drawn.
    fill.composited = false;
    // Composited borders stand in for widths up to 1 only; a thicker one is still drawn over the
    // fill.
    if (after_composited && style.border_width <= 1) return;

    XSetForeground(display, gc, style.line());
    XGCValues values{};
    // A negative width is not a line width X accepts; draw the thinnest.
    values.line_width = std::max(style.border_width, 0);
    // The width and foreground stay set in the GC after this returns.
    XChangeGC(display, gc, GCLineWidth, &values);

    const int r = style.corner_radius;
    const int w = x1 - x0, h = y1 - y0;
    if (r <= 0) {
        // A zero size still draws a line; a negative one would wrap when made unsigned.
        if (w < 0 || h < 0) return;
        list.rectangle(gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        return;
    }
    auto segment = [](int ax, int ay, int bx, int by) {
        return XSegment{static_cast<short>(ax), static_cast<short>(ay), static_cast<short>(bx),
                        static_cast<short>(by)};
    };
    // Each side stops r short of the corners, where the arcs take over: from 0 to 100 with r = 6,
    // the top runs from 6 to 94.
    XSegment sides[4] = {
        segment(x0 + r, y0, x1 - r, y0),
        segment(x1, y0 + r, x1, y1 - r),
        segment(x0, y0 + r, x0, y1 - r),
        segment(x0 + r, y1, x1 - r, y1),
    };
    list.segments(gc, sides, 4);
    std::array<XArc, 4> arcs = corner_arcs(x0, y0, x1, y1, r);
    list.arcs(gc, arcs.data(), static_cast<int>(arcs.size()));
}

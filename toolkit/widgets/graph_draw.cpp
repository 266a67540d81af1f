// Drawing of the Graph. Sections: number texts and ticks; layout; the record
// of one drawing with its coordinate mapping; Graph::draw, one step after
// another.
#include "toolkit/widgets/graph.h"

#include "toolkit/render/color_cache.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "toolkit/render/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {

// A nice step gives at most 11 ticks over any finite range; the bound only
// guards against a range whose rounding makes the additions crawl.
constexpr std::size_t max_ticks = 64;

// X coordinates travel as signed 16-bit values and Xlib silently wraps
// anything wider, so a point far outside the window (a reading far outside a
// fixed y range, a tiny view span) is pinned to the edge of that space. This
// also keeps NaN and huge doubles away from the integer conversion.
int pin_coord(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -32768.0, 32767.0));
}

// trunc(v) for a pixel offset; NaN (from a NaN range) counts as no offset.
double offset_of(double v) { return std::isnan(v) ? 0.0 : std::trunc(v); }

bool is_nan_candle(const Candle& c) {
    return std::isnan(c.open) || std::isnan(c.high) || std::isnan(c.low) || std::isnan(c.close);
}

// One drawing of the graph: handles, style, range, plot geometry and the
// mapping of points and values to pixels.
struct GraphDrawing {
    const Graph& graph;
    Display* display;
    DrawList& list;
    GC gc;
    Style style;
    Display* color_display;  // colours go to the style set's connection and screen
    int color_screen;
    double lo = 0, hi = 1;
    PlotArea plot{};
    double spacing = 0;
    ViewRange view{};

    std::uint32_t pixel(RgbTriple c) const {
        return alloc_color(color_display, color_screen, c.r, c.g, c.b);
    }

    int y(double v) const {
        return pin_coord(static_cast<double>(graph.top) + 6 +
                         offset_of((hi - v) / (hi - lo) * plot.height));
    }

    int x(long long i) const {
        double d = (static_cast<double>(i) - graph.view_offset + 0.5) * spacing;
        return pin_coord(plot.left + offset_of(d));
    }

    int width_of(const std::string& text) const { return text_width(style.font, text); }

    void draw_text(int x0, int baseline, const std::string& text) const {
        if (!style.font || text.empty()) return;
        XSetFont(display, gc, style.font->fid);
        XSetForeground(display, gc, style.text_color());
        list.string(gc, style.font, x0, baseline, text);
    }

    void line(int x0, int y0, int x1, int y1) const {
        list.line(gc, x0, y0, x1, y1);
    }

    // A negative size would reach the server as a huge unsigned one.
    void rectangle(int x0, int y0, int w, int h) const {
        if (w < 0 || h < 0) return;
        list.rectangle(gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }

    void line_width(int width) const {
        XGCValues values;
        values.line_width = width;
        XChangeGC(display, gc, GCLineWidth, &values);
    }

    void line_style(int style_value) const {
        XGCValues values;
        values.line_style = style_value;
        XChangeGC(display, gc, GCLineStyle, &values);
    }
};

// The first index >= 0 of first, first + step, ...
long long first_in_data(long long first, long long step) {
    if (first >= 0) return first;
    long long steps = (-first + step - 1) / step;
    return first + steps * step;
}

void draw_line_series(const GraphDrawing& drawing, const Series& s, std::uint32_t rgb_pixel) {
    long long first = std::max(drawing.view.first, 0LL);
    long long end = std::min(drawing.view.end, static_cast<long long>(s.values.size()));
    std::vector<XPoint> points;
    points.reserve(static_cast<std::size_t>(std::max(end - first, 0LL)));
    for (long long i = first; i < end; ++i) {
        double v = s.values[i];
        if (std::isnan(v)) continue;  // a missing reading: the line joins its neighbours
        points.push_back({static_cast<short>(drawing.x(i)), static_cast<short>(drawing.y(v))});
    }
    if (points.size() < 2) return;
    XSetForeground(drawing.display, drawing.gc, rgb_pixel);
    drawing.line_width(2);
    drawing.list.lines(drawing.gc, points.data(), static_cast<int>(points.size()),
                       CoordModeOrigin);
    drawing.line_width(1);
}

void draw_candle_series(const GraphDrawing& drawing, const Series& s, std::uint32_t up_pixel,
                        std::uint32_t down_pixel) {
    int body = std::max(1, pin_coord(std::trunc(drawing.spacing * 0.6)));
    int tick = std::max(1, pin_coord(std::trunc(drawing.spacing * 0.35)));
    long long first = std::max(drawing.view.first, 0LL);
    long long end = std::min(drawing.view.end, static_cast<long long>(s.candles.size()));
    for (long long i = first; i < end; ++i) {
        const Candle& c = s.candles[i];
        if (is_nan_candle(c)) continue;
        XSetForeground(drawing.display, drawing.gc, c.close >= c.open ? up_pixel : down_pixel);
        int xi = drawing.x(i);
        drawing.line(xi, drawing.y(c.high), xi, drawing.y(c.low));
        if (s.kind == series_bars) {
            drawing.line(xi - tick, drawing.y(c.open), xi, drawing.y(c.open));
            drawing.line(xi, drawing.y(c.close), xi + tick, drawing.y(c.close));
        } else {
            int body_top = drawing.y(std::max(c.open, c.close));
            int body_bottom = drawing.y(std::min(c.open, c.close));
            drawing.list.fill_rectangle(drawing.gc, xi - body / 2, body_top,
                                        static_cast<unsigned>(body),
                                        static_cast<unsigned>(std::max(1, body_bottom - body_top)));
        }
    }
}

void draw_x_labels(const GraphDrawing& drawing, std::uint32_t axis_pixel) {
    const Graph& g = drawing.graph;
    long long step = x_label_step(drawing.plot.width, g.visible_count());
    long long end = std::min(drawing.view.end, static_cast<long long>(g.x_labels.size()));
    int axis_y = drawing.plot.axis_y();
    for (long long i = first_in_data(drawing.view.first, step); i < end; i += step) {
        int xi = drawing.x(i);
        XSetForeground(drawing.display, drawing.gc, axis_pixel);
        drawing.line(xi, axis_y, xi, axis_y + 4);
        const std::string& label = g.x_labels[i];
        drawing.draw_text(xi - drawing.width_of(label) / 2, axis_y + 16, label);
    }
}

void draw_legend(const GraphDrawing& drawing, const std::vector<std::uint32_t>& rgb_pixels) {
    const Graph& g = drawing.graph;
    int x0 = drawing.plot.left;
    for (std::size_t k = 0; k < g.series.size(); ++k) {
        const Series& s = g.series[k];
        int yk = pin_coord(static_cast<double>(g.top) + 22 + 16.0 * static_cast<double>(k));
        XSetForeground(drawing.display, drawing.gc, rgb_pixels[k]);
        drawing.line_width(2);
        drawing.line(x0 + 8, yk - 4, x0 + 26, yk - 4);
        drawing.line_width(1);
        // Appended piece by piece: g++ 12 at -O3 misreads `text += " " + tick`
        // as an overlapping copy (-Wrestrict).
        std::string text = s.name;
        const bool has_last = s.kind == series_line ? !s.values.empty() : !s.candles.empty();
        if (has_last) {
            text += ' ';
            text += format_tick(s.kind == series_line ? s.values.back() : s.candles.back().close);
        }
        drawing.draw_text(x0 + 32, yk, text);
    }
}

// The values under the pointer: label, the y value, then each series' point.
std::string readout_text(const GraphDrawing& drawing) {
    const Graph& g = drawing.graph;
    const PlotArea& p = drawing.plot;
    double kd =
        std::floor((static_cast<double>(g.hover_x) - p.left) / drawing.spacing + g.view_offset);
    // A NaN index (a NaN offset or spacing) names no point.
    long long k = point_index(kd).value_or(-1);
    std::string text;
    if (k >= 0 && k < static_cast<long long>(g.x_labels.size())) text = g.x_labels[k];
    double v =
        drawing.hi - static_cast<double>(g.hover_y - p.top) / p.height * (drawing.hi - drawing.lo);
    text += "  v=" + format_tick(v);
    for (const Series& s : g.series) {
        if (s.kind == series_line) {
            if (k >= 0 && k < static_cast<long long>(s.values.size()))
                text += "  " + s.name + " " + format_tick(s.values[k]);
        } else if (k >= 0 && k < static_cast<long long>(s.candles.size())) {
            const Candle& c = s.candles[k];
            text += "  O " + format_tick(c.open) + " H " + format_tick(c.high) + " L " +
                    format_tick(c.low) + " C " + format_tick(c.close);
        }
    }
    return text;
}

// The rows of the panel that `inset` pixels shorten on both sides, as one
// clip rectangle per run of equal insets, top to bottom (YX-banded).
class PanelClip {
public:
    void add_row(const Graph& g, int row, int inset) {
        const int x0 = g.left + inset, x1 = g.right - inset, y = g.top + row;
        if (!rects_.empty() && inset == inset_ && y == band_end_) {
            ++rects_.back().height;
            ++band_end_;
            return;
        }
        rects_.push_back({coord(x0), coord(y), size(x1 - x0), 1});
        inset_ = inset;
        band_end_ = y + 1;
    }
    void add_band(const Graph& g, int row, int rows) {
        if (rows <= 0) return;
        rects_.push_back({coord(g.left), coord(g.top + row), size(g.width()), size(rows)});
        inset_ = -1;
    }
    std::vector<XRectangle> take() { return std::move(rects_); }

private:
    static short coord(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }
    static unsigned short size(int v) {
        return static_cast<unsigned short>(std::clamp(v, 0, 65535));
    }
    std::vector<XRectangle> rects_;
    int inset_ = -1, band_end_ = 0;
};

// Pixels of a corner row, counted from the box's outer edge, that a rounded
// shape of radius r covers only in part: the shape's edge passes half a pixel
// outside the circle of radius r - 0.5 around the corner centre, so a pixel
// is fully covered when its centre lies within that circle. In doubled units
// the centre of pixel m of row l sits (2r - 1 - 2m, 2r - 1 - 2l) from it.
int corner_inset(int r, int row) {
    const long long d = 2LL * r - 1, b = d - 2LL * row;
    int m = 0;
    while (m < r) {
        const long long a = d - 2LL * m;
        if (a * a + b * b <= d * d) break;
        ++m;
    }
    return m;
}

// The rectangles the plot is clipped to, what the panel paints afresh on
// every redraw. The points of a fractional view lie up to half a spacing
// beyond the plot, and their x labels and tick marks with them; outside the
// panel nothing repaints what they leave. A composited panel's partly
// covered corner pixels blend with what lies under them: its clip keeps the
// plot to the fully covered pixels. The clip is taken off again after the
// plot.
std::vector<XRectangle> panel_clip_rectangles(const Graph& g, const Style& style, bool composited) {
    PanelClip clip;
    const int w = g.width(), h = g.height();
    const int r = composited ? corner_radius_for(w, h, font_height(style)) : 0;
    for (int row = 0; row < r; ++row) clip.add_row(g, row, corner_inset(r, row));
    clip.add_band(g, r, h - 2 * r);
    for (int row = h - r; row < h; ++row) clip.add_row(g, row, corner_inset(r, h - 1 - row));
    return clip.take();
}

void draw_crosshair(const GraphDrawing& drawing, std::uint32_t bg_pixel, std::uint32_t axis_pixel) {
    const Graph& g = drawing.graph;
    const PlotArea& p = drawing.plot;
    int right = p.left + p.width;
    if (!g.hovering || g.hover_x < p.left || g.hover_x > right || g.hover_y < p.top ||
        g.hover_y > p.axis_y())
        return;
    drawing.line_style(LineOnOffDash);
    XSetForeground(drawing.display, drawing.gc, axis_pixel);
    drawing.line(g.hover_x, p.top, g.hover_x, p.axis_y());
    drawing.line(p.left, g.hover_y, right, g.hover_y);
    drawing.line_style(LineSolid);

    std::string text = readout_text(drawing);
    int text_w = drawing.width_of(text);
    int bx = std::min(g.hover_x + 12, right - text_w - 10);
    XSetForeground(drawing.display, drawing.gc, bg_pixel);
    drawing.list.fill_rectangle(drawing.gc, bx, g.top + 12, static_cast<unsigned>(text_w + 8), 16);
    XSetForeground(drawing.display, drawing.gc, axis_pixel);
    drawing.rectangle(bx, g.top + 12, text_w + 8, 16);
    drawing.draw_text(bx + 4, g.top + 24, text);
}

}  // namespace

std::string format_tick(double v) {
    // The widest finite double takes 309 digits before the point.
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string text(buffer, static_cast<std::size_t>(std::clamp(n, 0, 399)));
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

double nice_step(double lo, double hi) {
    double a = (hi - lo) / 6;
    double p = std::pow(10.0, std::floor(std::log10(a)));
    double r = a / p;
    if (r < 1.5) return p;
    if (r < 3.5) return 2 * p;
    if (r < 7.5) return 5 * p;
    return 10 * p;
}

std::vector<double> tick_values(double lo, double hi) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return ticks;
    double step = nice_step(lo, hi);
    if (!std::isfinite(step) || !(step > 0)) return ticks;
    double t = std::ceil(lo / step) * step;
    while (t <= hi && ticks.size() < max_ticks) {
        ticks.push_back(t);
        double next = t + step;
        // Near the resolution of large values the step can vanish in rounding.
        if (next == t) break;
        t = next;
    }
    return ticks;
}

int plot_margin_for(int widest_label, int min_margin, int width) {
    int m = std::max(widest_label + 14, min_margin);
    if (width / 3 < m) m = std::max(min_margin, width / 3);
    return m;
}

long long x_label_step(int plot_width, double visible) {
    int stride = plot_width < 180 ? 1 : plot_width / 90;
    double step = std::ceil(visible / stride);
    // No points (or a NaN count) would otherwise make the label loop stand still.
    if (!(step >= 1)) return 1;
    return static_cast<long long>(std::min(step, 4611686018427387904.0));
}

void Graph::draw() {
    if (!visible || !display) return;
    draw_now(display, window, [this](DrawList& list) { draw(list); });
    XFlush(display);
}

void Graph::draw(DrawList& list) {
    if (!visible || !display) return;
    Display* color_display = styles && styles->display ? styles->display : display;
    int color_screen = styles && styles->display ? styles->screen : screen;
    GraphDrawing drawing{*this, display, list, gc, resolve_style(*this), color_display,
                         color_screen};
    std::uint32_t bg_pixel = drawing.pixel(bg_rgb);
    std::uint32_t grid_pixel = drawing.pixel(grid_rgb);
    std::uint32_t axis_pixel = drawing.pixel(axis_rgb);

    XSetForeground(display, gc, bg_pixel);
    const bool composited = fill_panel(list, gc, drawing.style, bg_rgb, true, 1.0, left, top,
                                       right, bottom, true);
    const std::vector<XRectangle> clip = panel_clip_rectangles(*this, drawing.style, composited);
    list.set_clip(gc, clip.data(), static_cast<int>(clip.size()));

    std::tie(drawing.lo, drawing.hi) = y_range();

    std::vector<double> ticks = tick_values(drawing.lo, drawing.hi);
    std::vector<std::string> tick_labels;
    tick_labels.reserve(ticks.size());
    int widest = 0;
    for (double t : ticks) {
        tick_labels.push_back(format_tick(t));
        widest = std::max(widest, drawing.width_of(tick_labels.back()));
    }
    plot_margin = plot_margin_for(widest, min_plot_margin, width());
    drawing.plot = plot_area();
    drawing.spacing = point_spacing();
    drawing.view = view_range();
    const PlotArea& p = drawing.plot;

    for (std::size_t n = 0; n < ticks.size(); ++n) {
        XSetForeground(display, gc, grid_pixel);
        int yt = drawing.y(ticks[n]);
        drawing.line(p.left, yt, p.left + p.width, yt);
        drawing.draw_text(p.left - drawing.width_of(tick_labels[n]) - 6, yt + 4, tick_labels[n]);
    }

    std::vector<std::uint32_t> rgb_pixels;
    rgb_pixels.reserve(series.size());
    for (const Series& s : series) {
        rgb_pixels.push_back(drawing.pixel(s.rgb));
        std::uint32_t up_pixel = drawing.pixel(s.up_rgb);
        std::uint32_t down_pixel = drawing.pixel(s.down_rgb);
        if (s.kind == series_line)
            draw_line_series(drawing, s, rgb_pixels.back());
        else
            draw_candle_series(drawing, s, up_pixel, down_pixel);
    }

    XSetForeground(display, gc, axis_pixel);
    drawing.line(p.left, p.axis_y(), p.left + p.width, p.axis_y());

    draw_x_labels(drawing, axis_pixel);

    XSetForeground(display, gc, axis_pixel);
    drawing.rectangle(p.left, p.top, p.width, p.height);

    draw_legend(drawing, rgb_pixels);
    draw_crosshair(drawing, bg_pixel, axis_pixel);

    // The frame runs along the closing column and row of the rectangle, just
    // outside the panel fill, so it is drawn without the clip. A composited
    // panel carries its own outline.
    list.clear_clip(gc);
    if (!composited) {
        XSetForeground(display, gc, drawing.style.line());
        drawing.rectangle(left, top, width(), height());
    }
}

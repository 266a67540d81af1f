// A chart over category indices: line, bar and candle series, a movable view.
#pragma once

#include "toolkit/widgets/widget.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One open/high/low/close point.
struct Candle {
    double open = 0, high = 0, low = 0, close = 0;
};

// How a series is drawn: kind 0 a line from values, 1 bars, anything else candles.
enum SeriesKind : int { series_line = 0, series_bars = 1, series_candles = 2 };

struct Series {
    std::string name;
    RgbTriple rgb{0, 100, 200};        // line colour and legend swatch
    int kind = series_line;            // SeriesKind
    std::vector<double> values;        // points of a line series
    std::vector<Candle> candles;       // points of a bar or candle series
    RgbTriple up_rgb{0, 150, 0};       // close >= open
    RgbTriple down_rgb{200, 30, 30};   // close < open
};

// The index range [first, end) of the view.
struct ViewRange {
    long long first = 0, end = 0;
};

// The plot rectangle of a draw, window pixels; width and height go negative
// in a graph too small for its margins.
struct PlotArea {
    int left = 0, top = 0, width = 0, height = 0;
    int axis_y() const { return top + height; }
};

struct Graph : Widget {
    std::vector<Series> series;
    std::vector<std::string> x_labels;
    double view_offset = 0;   // first visible point; fractional after panning; >= 0
    double view_span = 0;     // visible points; <= 0 or > point_count means all
    bool auto_range = true;   // y range from the visible data
    double y_min = 0.0, y_max = 1.0;  // the y range when auto_range is false
    int min_plot_margin = 56;
    int plot_margin = 56;     // left margin of the plot; recomputed by draw
    int bottom_margin = 20;   // band under the plot for the x labels
    bool dragging = false;
    int drag_x = 0;
    double drag_offset = 0;
    bool hovering = false;
    int hover_x = 0, hover_y = 0;
    RgbTriple bg_rgb{255, 255, 255};
    RgbTriple grid_rgb{225, 225, 225};
    RgbTriple axis_rgb{150, 150, 150};
    // Told (offset, visible count) after every view change; copies, writes ignored.
    std::function<void(double*, double*)> on_view_changed;

    Graph() = default;
    Graph(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
          int width, int height);

    // Appends a line series.
    void add_series(std::string name, RgbTriple rgb, std::vector<double> values);

    // Largest vector length over all series; 0 without series.
    int point_count() const;
    // point_count when view_span is <= 0 or beyond it, else view_span.
    double visible_count() const;
    ViewRange view_range() const;
    // Horizontal pixels per visible point.
    double point_spacing() const;
    // (low, high) of the plot's y axis.
    std::pair<double, double> y_range() const;
    // The plot rectangle for the current plot_margin.
    PlotArea plot_area() const;

    // Draws into the window now, then XFlush.
    void draw();
    // Records the draw into `list`; settles plot_margin.
    void draw(DrawList& list);

    // View control; press/release/pointer_moved take window coordinates.
    bool press(int x, int y, int button);
    void pointer_moved(int x, int y);
    bool release(int button);
    bool key(unsigned long keysym);
    void zoom(double factor, double anchor);
    void reset_view();
    void pan_by(double fraction);
};

// The point index v (a whole number), pinned to +-2^62 so that a count can
// be added without overflow; none when v is NaN, which each caller maps to
// what it needs.
std::optional<long long> point_index(double v);

// v with two decimals, trailing zeros and a trailing point removed.
std::string format_tick(double v);

// Tick step of 1, 2 or 5 times a power of ten for about six ticks over lo..hi.
double nice_step(double lo, double hi);

// The tick values from ceil(lo / step) * step up to hi; empty for a range or
// step that is not finite, and ends once adding the step changes nothing.
std::vector<double> tick_values(double lo, double hi);

// The left plot margin for tick labels at most `widest_label` pixels wide
// (0 without ticks) in a graph `width` pixels wide.
int plot_margin_for(int widest_label, int min_margin, int width);

// Points from one x label to the next for a plot `plot_width` pixels wide
// showing `visible` points; at least 1.
long long x_label_step(int plot_width, double visible);

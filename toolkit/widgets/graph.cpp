#include "toolkit/widgets/graph.h"

#include "framework/themes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int demo_candle_count = 48;

RgbTriple triple(Rgb c) { return {c.r, c.g, c.b}; }

// The demo's deterministic candle source: the classic C library LCG.
struct DemoRandom {
    std::uint32_t state = 12345;
    double next() {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 16) & 0x7FFF) / 32767.0;
    }
};

std::vector<Candle> demo_candles() {
    DemoRandom random;
    std::vector<Candle> candles;
    candles.reserve(demo_candle_count);
    double open = 100.0;
    for (int i = 0; i < demo_candle_count; ++i) {
        Candle c;
        c.open = open;
        c.close = open + (random.next() - 0.46) * 4;
        c.high = std::max(c.open, c.close) + random.next() * 1.2;
        c.low = std::min(c.open, c.close) - random.next() * 1.2;
        candles.push_back(c);
        open = c.close;
    }
    return candles;
}

// Mean of the last five closes (fewer at the start).
std::vector<double> moving_average(const std::vector<Candle>& candles) {
    std::vector<double> values;
    values.reserve(candles.size());
    for (std::size_t i = 0; i < candles.size(); ++i) {
        std::size_t from = i >= 4 ? i - 4 : 0;
        double sum = 0;
        for (std::size_t j = from; j <= i; ++j) sum += candles[j].close;
        values.push_back(sum / static_cast<double>(i - from + 1));
    }
    return values;
}

// Half-hour clock labels from 9:30 on; hours run past 24.
std::vector<std::string> demo_labels() {
    std::vector<std::string> labels;
    labels.reserve(demo_candle_count);
    for (int i = 0; i < demo_candle_count; ++i) {
        int minutes = 570 + 30 * i;
        char text[16];
        std::snprintf(text, sizeof text, "%d:%02d", minutes / 60, minutes % 60);
        labels.emplace_back(text);
    }
    return labels;
}

}  // namespace

Graph::Graph(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
             int width, int height)
    : Widget(display, screen, window, gc, styles, x, y, width, height, "XGraph", "Graph") {
    if (const Theme* theme = current_theme()) {
        bg_rgb = triple(theme->bg);
        grid_rgb = triple(theme->border);
        axis_rgb = triple(theme->muted);
    }

    Series demo;
    demo.name = "DEMO";
    demo.kind = series_candles;
    demo.rgb = {60, 60, 60};
    demo.candles = demo_candles();
    series.push_back(std::move(demo));
    add_series("MA(5)", {230, 126, 34}, moving_average(series.front().candles));
    x_labels = demo_labels();
}

void Graph::add_series(std::string name, RgbTriple rgb, std::vector<double> values) {
    Series s;
    s.name = std::move(name);
    s.rgb = rgb;
    s.kind = series_line;
    s.values = std::move(values);
    series.push_back(std::move(s));
}

std::optional<long long> point_index(double v) {
    // Indices are computed in doubles from public fields a caller may set to
    // anything; converting a NaN or out-of-range double to an integer is
    // undefined, so pin them first.
    constexpr double limit = 4611686018427387904.0;  // 2^62
    if (std::isnan(v)) return std::nullopt;
    return static_cast<long long>(std::clamp(v, -limit, limit));
}

int Graph::point_count() const {
    std::size_t count = 0;
    for (const Series& s : series) count = std::max({count, s.values.size(), s.candles.size()});
    return static_cast<int>(std::min<std::size_t>(count, INT_MAX));
}

double Graph::visible_count() const {
    double n = point_count();
    // Written so that a NaN span also means all points.
    if (!(view_span > 0) || view_span > n) return n;
    return view_span;
}

ViewRange Graph::view_range() const {
    // A NaN offset shows nothing: the empty range at 0.
    return {point_index(std::floor(view_offset)).value_or(0),
            point_index(std::ceil(view_offset + visible_count())).value_or(0)};
}

double Graph::point_spacing() const {
    // In doubles: plot_margin is public and may hold anything.
    double width = static_cast<double>(right) - left - plot_margin - 8;
    double v = visible_count();
    return v > 0 ? width / v : width;
}

std::pair<double, double> Graph::y_range() const {
    if (!auto_range) return {y_min, y_max};
    double low = 1e300, high = -1e300;
    ViewRange view = view_range();
    long long first = std::max(view.first, 0LL);
    for (const Series& s : series) {
        if (s.kind == series_line) {
            long long end = std::min(view.end, static_cast<long long>(s.values.size()));
            // std::min/max keep the running value when the reading is NaN.
            for (long long i = first; i < end; ++i) {
                low = std::min(low, s.values[i]);
                high = std::max(high, s.values[i]);
            }
        } else {
            long long end = std::min(view.end, static_cast<long long>(s.candles.size()));
            for (long long i = first; i < end; ++i) {
                low = std::min(low, s.candles[i].low);
                high = std::max(high, s.candles[i].high);
            }
        }
    }
    if (low > high) return {0, 1};
    double pad = (high - low) * 0.06 + 1e-9;
    return {low - pad, high + pad};
}

PlotArea Graph::plot_area() const {
    // The margins are public fields; sum in 64 bits and pin to +-2^29 so that
    // no setting overflows here or in the sums the draw forms from these.
    auto pin = [](long long v) {
        return static_cast<int>(std::clamp<long long>(v, -(1LL << 29), 1LL << 29));
    };
    long long w = static_cast<long long>(right) - left;
    long long h = static_cast<long long>(bottom) - top;
    return {pin(static_cast<long long>(left) + plot_margin), pin(static_cast<long long>(top) + 6),
            pin(w - plot_margin - 8), pin(h - bottom_margin - 12)};
}

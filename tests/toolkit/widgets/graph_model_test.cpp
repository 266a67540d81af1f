/*
 * Checks the numbers behind the chart: what construction puts into the fields and demo series, how
 * point_count bounds visible_count and view_range, and how y_range turns the points in view into
 * vertical limits. The tests write series, view_offset and view_span straight into the object and
 * read the derived values back, so no refresh call is needed between a change and a query.
 * current_theme() is state shared by the whole process; a Graph takes its colours from it while
 * being constructed, so it has to be set before make_graph().
 */
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/widgets/graph.h"

#include "framework/themes.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// The chart as the application places it, with no X connection: the model
// does no X request.
Graph make_graph() { return Graph(nullptr, 0, 0, nullptr, nullptr, 20, 70, 920, 200); }

// Replaces the demo data with one line series whose value at index i is i, so an expected range
// can be read off the indices. A count of 0 still leaves one series, with no values in it; tests
// that need no series at all clear the list themselves.
Graph graph_with_points(int count) {
    Graph g = make_graph();
    g.series.clear();
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(i);
    g.add_series("W", {40, 120, 200}, values);
    return g;
}

TEST(GraphModel, constructor_fills_the_widget_record_and_default_fields) {
    // Set explicitly so that the built-in colours checked below do not depend on what an earlier
    // test left selected.
    current_theme() = nullptr;
    Graph g = make_graph();
    EXPECT_EQ(g.class_name, "XGraph");
    EXPECT_EQ(g.text, "Graph");
    EXPECT_EQ(g.left, 20);
    EXPECT_EQ(g.top, 70);
    // Right and bottom are origin plus size: 20 + 920 = 940 and 70 + 200 = 270.
    EXPECT_EQ(g.right, 940);
    EXPECT_EQ(g.bottom, 270);
    EXPECT_EQ(g.view_offset, 0);
    EXPECT_EQ(g.view_span, 0);
    EXPECT_TRUE(g.auto_range);
    EXPECT_EQ(g.plot_margin, 56);
    EXPECT_EQ(g.bottom_margin, 20);
    EXPECT_FALSE(g.dragging);
    EXPECT_FALSE(g.hovering);
    EXPECT_EQ(g.bg_rgb, (RgbTriple{255, 255, 255}));
    EXPECT_EQ(g.grid_rgb, (RgbTriple{225, 225, 225}));
    EXPECT_EQ(g.axis_rgb, (RgbTriple{150, 150, 150}));
    EXPECT_FALSE(g.on_view_changed);
}

TEST(GraphModel, constructor_takes_three_colours_from_the_selected_theme) {
    const Theme& theme = theme_catalogue()[1];
    current_theme() = &theme;
    Graph g = make_graph();
    // Dropped before the checks: the graph must have kept its own colours from construction, and
    // later tests must find no theme selected.
    current_theme() = nullptr;
    EXPECT_EQ(g.bg_rgb, (RgbTriple{theme.bg.r, theme.bg.g, theme.bg.b}));
    EXPECT_EQ(g.grid_rgb, (RgbTriple{theme.border.r, theme.border.g, theme.border.b}));
    EXPECT_EQ(g.axis_rgb, (RgbTriple{theme.muted.r, theme.muted.g, theme.muted.b}));
}

TEST(GraphModel, demo_candles_follow_the_generator) {
    Graph g = make_graph();
    ASSERT_EQ(g.series.size(), 2u);
    const Series& demo = g.series[0];
    EXPECT_EQ(demo.name, "DEMO");
    EXPECT_EQ(demo.kind, series_candles);
    EXPECT_EQ(demo.rgb, (RgbTriple{60, 60, 60}));
    EXPECT_EQ(demo.up_rgb, (RgbTriple{0, 150, 0}));
    EXPECT_EQ(demo.down_rgb, (RgbTriple{200, 30, 30}));
    EXPECT_TRUE(demo.values.empty());
    ASSERT_EQ(demo.candles.size(), 48u);

    const Candle& first = demo.candles[0];
    EXPECT_DOUBLE_EQ(first.open, 100.0);
    // These digits pin the generator's results, so a change to its formula shows up here.
    EXPECT_DOUBLE_EQ(first.high, 101.14646809289833);
    EXPECT_DOUBLE_EQ(first.low, 99.19002655110324);
    EXPECT_DOUBLE_EQ(first.close, 100.78068544572282);
    // An exact comparison, unlike the neighbouring ones: a candle opens on the very double the
    // previous one closed at.
    EXPECT_EQ(demo.candles[1].open, first.close);
    EXPECT_DOUBLE_EQ(demo.candles[1].close, 99.36770043031098);
    EXPECT_DOUBLE_EQ(demo.candles[47].close, 111.46368480483414);
    for (std::size_t i = 1; i < demo.candles.size(); ++i)
        EXPECT_EQ(demo.candles[i].open, demo.candles[i - 1].close) << i;
}

TEST(GraphModel, demo_moving_average_averages_up_to_five_closes) {
    Graph g = make_graph();
    const Series& ma = g.series[1];
    EXPECT_EQ(ma.name, "MA(5)");
    EXPECT_EQ(ma.kind, series_line);
    EXPECT_EQ(ma.rgb, (RgbTriple{230, 126, 34}));
    ASSERT_EQ(ma.values.size(), 48u);
    // The window grows until five closes exist. Entry 0 is the first close alone, entry 1 the mean
    // of two, (100.7807 + 99.3677) / 2 = 100.0742; entry 47 averages closes 43 to 47.
    EXPECT_DOUBLE_EQ(ma.values[0], 100.78068544572282);
    EXPECT_DOUBLE_EQ(ma.values[1], 100.07419293801689);
    EXPECT_DOUBLE_EQ(ma.values[2], 100.02864996286912);
    const std::vector<Candle>& c = g.series[0].candles;
    double five = (c[43].close + c[44].close + c[45].close + c[46].close + c[47].close) / 5;
    EXPECT_DOUBLE_EQ(ma.values[47], five);
}

TEST(GraphModel, demo_labels_are_half_hour_clock_texts) {
    Graph g = make_graph();
    ASSERT_EQ(g.x_labels.size(), 48u);
    EXPECT_EQ(g.x_labels[0], "9:30");
    EXPECT_EQ(g.x_labels[1], "10:00");
    EXPECT_EQ(g.x_labels[2], "10:30");
    // Label i is 9:30 plus i half hours, and the hour does not wrap at midnight: 29 steps add
    // 14:30 and give 24:00, 47 steps add 23:30 and give 33:00.
    EXPECT_EQ(g.x_labels[29], "24:00");
    EXPECT_EQ(g.x_labels[47], "33:00");
}

TEST(GraphModel, add_series_appends_a_line_series_with_default_mark_colours) {
    Graph g = make_graph();
    g.add_series("W", {40, 120, 200}, {1, 2, 3});
    ASSERT_EQ(g.series.size(), 3u);
    const Series& s = g.series.back();
    EXPECT_EQ(s.name, "W");
    EXPECT_EQ(s.kind, series_line);
    EXPECT_EQ(s.rgb, (RgbTriple{40, 120, 200}));
    EXPECT_EQ(s.values, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(s.candles.empty());
    EXPECT_EQ(s.up_rgb, (RgbTriple{0, 150, 0}));
    EXPECT_EQ(s.down_rgb, (RgbTriple{200, 30, 30}));
}

TEST(GraphModel, point_count_takes_the_longest_vector_of_any_kind) {
    Graph g = make_graph();
    g.series.clear();
    // With no series both counts are 0, so callers that divide by the visible count need their own
    // lower bound.
    EXPECT_EQ(g.point_count(), 0);
    EXPECT_EQ(g.visible_count(), 0);
    g.add_series("a", {0, 0, 0}, {1, 2, 3});
    Series s;
    s.kind = series_line;
    s.candles.resize(7);  // not drawn for a line series, but counted
    g.series.push_back(s);
    EXPECT_EQ(g.point_count(), 7);
}

TEST(GraphModel, visible_count_is_the_span_only_within_the_data) {
    struct Case {
        double span, expected;
    };
    // The span counts only when it is above 0 and at most the 40 points. Zero, negative,
    // oversized, NaN and infinite spans all mean that the whole data is shown.
    const Case cases[] = {
        {10, 10}, {2.5, 2.5}, {40, 40}, {50, 40}, {0, 40}, {-1, 40}, {nan_value, 40}, {inf_value, 40},
    };
    Graph g = graph_with_points(40);
    for (const Case& c : cases) {
        g.view_span = c.span;
        EXPECT_EQ(g.visible_count(), c.expected) << "span " << c.span;
    }
}

TEST(GraphModel, view_range_covers_partly_visible_points) {
    struct Case {
        double offset, span;
        long long first, end;
    };
    // The first index is the offset rounded down and the end, which is exclusive, is offset plus
    // span rounded up: 2.5 and 10 give 2 and ceil(12.5) = 13. Nothing is clamped to the data, as
    // -2.5 gives -3, so code that indexes with the range must bound it. A NaN offset gives an
    // empty range.
    const Case cases[] = {
        {0, 0, 0, 40},
        {2.5, 10, 2, 13},
        {3, 10, 3, 13},
        {-2.5, 10, -3, 8},
        {nan_value, 10, 0, 0},
    };
    Graph g = graph_with_points(40);
    for (const Case& c : cases) {
        g.view_offset = c.offset;
        g.view_span = c.span;
        ViewRange r = g.view_range();
        EXPECT_EQ(r.first, c.first) << "offset " << c.offset;
        EXPECT_EQ(r.end, c.end) << "offset " << c.offset;
    }
    // Absurd offsets still give ordered integer bounds.
    g.view_offset = 1e300;
    EXPECT_LE(g.view_range().first, g.view_range().end);
    g.view_offset = -1e300;
    EXPECT_LE(g.view_range().first, g.view_range().end);
}

TEST(GraphModel, point_index_pins_huge_values_and_gives_none_for_nan) {
    // A power of two is exact as a double, and 2^62 leaves room below the largest long long, so
    // adding a small count to a pinned index cannot overflow.
    constexpr long long limit = 1LL << 62;
    struct Case {
        double v;
        long long expected;
    };
    const Case cases[] = {
        {0, 0}, {7, 7}, {-3, -3}, {1e300, limit}, {-1e300, -limit}, {inf_value, limit},
        {-inf_value, -limit},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(point_index(c.v).has_value()) << c.v;
        EXPECT_EQ(*point_index(c.v), c.expected) << c.v;
    }
    EXPECT_FALSE(point_index(nan_value).has_value());
}

TEST(GraphModel, point_spacing_divides_the_plot_width_by_the_visible_points) {
    Graph g = graph_with_points(40);
    EXPECT_DOUBLE_EQ(g.point_spacing(), (920 - 56 - 8) / 40.0);
    g.view_span = 10;
    EXPECT_DOUBLE_EQ(g.point_spacing(), 856 / 10.0);
    g.series.clear();
    // Without points the divisor is 1, not 0, so the spacing is the full 856 pixels.
    EXPECT_DOUBLE_EQ(g.point_spacing(), 856);
}

TEST(GraphModel, y_range_pads_the_visible_data_by_six_percent) {
    Graph g = graph_with_points(0);
    g.series.clear();
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{0, 1}));

    g.add_series("W", {0, 0, 0}, {5, 65, 30});
    auto [lo, hi] = g.y_range();
    // The data spans 60, so the headroom is 60 * 0.06 = 3.6 on each side: 5 - 3.6 = 1.4 and 65 +
    // 3.6 = 68.6. The tolerance absorbs the extra 1e-9 that is also added.
    EXPECT_NEAR(lo, 1.4, 1e-8);
    EXPECT_NEAR(hi, 68.6, 1e-8);

    g.series.clear();
    g.add_series("W", {0, 0, 0}, {20});
    // One value has no spread, so six percent of it is 0. The constant 1e-9 alone keeps the two
    // limits apart.
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{20 - 1e-9, 20 + 1e-9}));
}

TEST(GraphModel, y_range_reads_only_the_points_in_view) {
    Graph g = graph_with_points(40);  // values 0..39
    g.view_offset = 10;
    g.view_span = 5;  // points 10..14
    auto [lo, hi] = g.y_range();
    double pad = 4 * 0.06 + 1e-9;
    EXPECT_DOUBLE_EQ(lo, 10 - pad);
    EXPECT_DOUBLE_EQ(hi, 14 + pad);

    g.view_offset = 100;  // nothing in view
    // An empty view falls back to 0 to 1, the same as a chart without series.
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{0, 1}));
}

TEST(GraphModel, y_range_of_candles_uses_low_and_high_only) {
    Graph g = make_graph();
    g.series.clear();
    Series s;
    s.kind = series_bars;
    // The fields run open, high, low, close. The lowest low is 8 and the highest high is 15, hence
    // the spread of 7 below; taking the 1000 into account would push the upper limit far past 15.
    s.candles = {{10, 12, 8, 11}, {11, 15, 9, 9}};
    s.values = {1000};  // ignored for a bar series
    g.series.push_back(s);
    auto [lo, hi] = g.y_range();
    double pad = 7 * 0.06 + 1e-9;
    EXPECT_DOUBLE_EQ(lo, 8 - pad);
    EXPECT_DOUBLE_EQ(hi, 15 + pad);
}

TEST(GraphModel, fixed_y_range_is_returned_without_headroom) {
    Graph g = make_graph();
    g.auto_range = false;
    g.y_min = -3.5;
    g.y_max = 7.25;
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{-3.5, 7.25}));
}

TEST(GraphModel, nan_readings_are_left_out_of_the_range) {
    Graph g = make_graph();
    g.series.clear();
    g.add_series("W", {0, 0, 0}, {nan_value, 20, nan_value});
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{20 - 1e-9, 20 + 1e-9}));
    g.series.clear();
    g.add_series("W", {0, 0, 0}, {nan_value});
    // When every reading is NaN nothing is left to measure, and the empty-view fallback applies.
    EXPECT_EQ(g.y_range(), (std::pair<double, double>{0, 1}));
}

TEST(GraphModel, plot_area_follows_the_margins) {
    Graph g = make_graph();
    PlotArea p = g.plot_area();
    // The left margin of 56 gives 20 + 56 = 76, and 8 pixels stay free on the right: 920 - 56 - 8
    // = 856. Vertically 6 pixels are kept above the plot and 6 + 20 below it, so 200 - 32 = 168
    // and the axis lies at 76 + 168 = 244.
    EXPECT_EQ(p.left, 76);
    EXPECT_EQ(p.top, 76);
    EXPECT_EQ(p.width, 856);
    EXPECT_EQ(p.height, 168);
    EXPECT_EQ(p.axis_y(), 244);
}

}  // namespace

#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/widgets/graph.h"

#include "toolkit/render/color_cache.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "tests/toolkit/widgets/widget_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

// Core fonts stay loaded for the life of the process and the font cache that
// holds them is torn down at exit, so LeakSanitizer would report every font
// structure Xlib allocated. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// ---- numbers, ticks and layout (no display) --------------------------------

TEST(GraphTicks, format_tick_keeps_at_most_two_decimals) {
    struct Case {
        double v;
        const char* expected;
    };
    const Case cases[] = {
        {12.5, "12.5"}, {3, "3"},         {100, "100"},   {0.005, "0.01"}, {-0.001, "-0"},
        {0.2, "0.2"},   {-12.345, "-12.35"}, {1e6, "1000000"}, {0, "0"},    {10.1, "10.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_tick(c.v), c.expected) << c.v;
    EXPECT_EQ(format_tick(inf_value), "inf");
    EXPECT_EQ(format_tick(1e308).size(), 309u);
}

TEST(GraphTicks, nice_step_picks_one_two_or_five_times_a_power_of_ten) {
    struct Case {
        double lo, hi, step;
    };
    const Case cases[] = {
        {0, 1, 0.2}, {1.4, 68.6, 10}, {0, 6, 1}, {0, 12, 2}, {0, 30, 5}, {0, 50, 10}, {-3, 3, 1},
        // r exactly on a band edge takes the next step up
        {0, 9, 2}, {0, 21, 5}, {0, 45, 10},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(nice_step(c.lo, c.hi), c.step) << c.lo << ".." << c.hi;
}

TEST(GraphTicks, tick_values_run_from_the_first_multiple_up_to_the_top) {
    std::vector<double> unit = tick_values(0, 1);
    ASSERT_EQ(unit.size(), 6u);
    std::vector<std::string> labels;
    for (double t : unit) labels.push_back(format_tick(t));
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));

    EXPECT_EQ(tick_values(1.4, 68.6), (std::vector<double>{10, 20, 30, 40, 50, 60}));
}

TEST(GraphTicks, tick_values_end_where_the_step_vanishes_in_rounding) {
    // A constant series of 3 million: the 1e-9 headroom is below the
    // resolution of the values, so the step adds nothing.
    std::vector<double> ticks = tick_values(3e6 - 1e-9, 3e6 + 1e-9);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(ticks.size(), 2u);
    EXPECT_NEAR(ticks.front(), 3e6, 1e-6);
}

TEST(GraphTicks, tick_values_are_empty_for_ranges_without_a_step) {
    struct Case {
        const char* name;
        double lo, hi;
    };
    const Case cases[] = {
        {"nan_low", nan_value, 1},       {"nan_high", 0, nan_value},
        {"infinite_high", 0, inf_value}, {"infinite_low", -inf_value, 0},
        {"empty_range", 5, 5},           {"reversed_range", 10, 0},
        {"overflowing_range", -1.7e308, 1.7e308},
    };
    for (const Case& c : cases) EXPECT_TRUE(tick_values(c.lo, c.hi).empty()) << c.name;
}

TEST(GraphLayout, margin_fits_the_widest_tick_label_within_limits) {
    struct Case {
        int widest, min_margin, width, expected;
    };
    const Case cases[] = {
        {18, 56, 920, 56},   // short labels: the smallest margin
        {60, 56, 920, 74},   // wide labels push the plot right
        {100, 56, 200, 66},  // but at most a third of the graph
        {100, 56, 120, 56},  // unless that is below the smallest margin
        {0, 10, 900, 14},    // no ticks
        {0, 56, 0, 56},      // zero-sized graph
    };
    for (const Case& c : cases)
        EXPECT_EQ(plot_margin_for(c.widest, c.min_margin, c.width), c.expected)
            << c.widest << " " << c.width;
}

TEST(GraphLayout, x_labels_are_spaced_by_ninety_pixel_strides) {
    struct Case {
        int plot_width;
        double visible;
        long long step;
    };
    const Case cases[] = {
        {856, 40, 5},  // stride 9
        {856, 8, 1},   {180, 40, 20}, {179, 40, 40}, {170, 7.5, 8},
        {856, 0, 1},   // no points
        {-64, 40, 40}, // no plot width
    };
    for (const Case& c : cases)
        EXPECT_EQ(x_label_step(c.plot_width, c.visible), c.step) << c.plot_width << " " << c.visible;
}

// ---- drawing on Xvfb ---------------------------------------------------------

constexpr RgbTriple frame_rgb{10, 200, 30};
constexpr RgbTriple panel_rgb{250, 240, 230};

class GraphDrawTest : public PlainCanvasTest {
protected:
    GraphDrawTest() : PlainCanvasTest(1000, 320, frame_rgb) {}

    // The application's chart, emptied, with a panel colour unlike the window's.
    Graph make_graph() {
        Graph g(display, screen, canvas, styles.gc, &styles, 20, 70, 920, 200);
        g.series.clear();
        g.x_labels.clear();
        g.bg_rgb = panel_rgb;
        return g;
    }

    std::uint32_t at(int x, int y) { return pixel_at(display, canvas, x, y); }

    // The row a value lands on, by the draw's own mapping.
    static int row_of(const Graph& g, double v) {
        auto [lo, hi] = g.y_range();
        return g.top + 6 + static_cast<int>(std::trunc((hi - v) / (hi - lo) * g.plot_area().height));
    }
    static int column_of(const Graph& g, long long i) {
        return g.plot_area().left +
               static_cast<int>(std::trunc((i - g.view_offset + 0.5) * g.point_spacing()));
    }

};

TEST_F(GraphDrawTest, application_chart_gets_the_smallest_margin_and_a_label_every_five_points) {
    Graph g = make_graph();
    std::vector<double> watts;
    std::vector<std::string> labels;
    for (int i = 0; i < 40; ++i) {
        watts.push_back(5 + 1.5 * i);
        labels.push_back(std::to_string(2 * i) + "s");
    }
    g.add_series("W", {40, 120, 200}, watts);
    g.x_labels = labels;
    g.plot_margin = 0;
    g.draw();
    EXPECT_EQ(g.plot_margin, 56);
    PlotArea p = g.plot_area();
    EXPECT_EQ(p.width, 856);
    EXPECT_EQ(p.height, 168);
    EXPECT_EQ(x_label_step(p.width, g.visible_count()), 5);

    // Tick marks hang under the axis at the labelled points only.
    std::uint32_t axis = packed(g.axis_rgb);
    for (int i : {0, 5, 10, 35}) EXPECT_EQ(at(column_of(g, i), p.axis_y() + 3), axis) << i;
    for (int i : {1, 4, 6, 39}) EXPECT_EQ(at(column_of(g, i), p.axis_y() + 3), packed(panel_rgb)) << i;
}

TEST_F(GraphDrawTest, empty_graph_draws_six_grid_lines_and_nothing_else) {
    Graph g = make_graph();
    g.draw();
    PlotArea p = g.plot_area();
    int x = p.left + 300;
    for (double t : {0.2, 0.4, 0.6, 0.8}) EXPECT_EQ(at(x, row_of(g, t)), packed(g.grid_rgb)) << t;
    EXPECT_EQ(at(x, row_of(g, 0.5)), packed(panel_rgb));
    // No legend swatch, no x label tick marks.
    EXPECT_EQ(at(p.left + 16, g.top + 18), packed(panel_rgb));
    EXPECT_EQ(at(p.left + 1, p.axis_y() + 3), packed(panel_rgb));
}

TEST_F(GraphDrawTest, line_series_passes_through_its_points_in_its_colour) {
    Graph g = make_graph();
    RgbTriple line{40, 120, 200};
    std::vector<double> values;
    for (int i = 0; i < 40; ++i) values.push_back(i);
    g.add_series("W", line, values);
    g.draw();
    for (int i : {5, 20, 33}) EXPECT_EQ(at(column_of(g, i), row_of(g, i)), packed(line)) << i;
    // Higher values lie higher up: nothing of the line where a low value would be.
    EXPECT_NE(at(column_of(g, 33), row_of(g, 5)), packed(line));
    // The legend swatch in the same colour.
    EXPECT_EQ(at(g.plot_area().left + 16, g.top + 22 - 4), packed(line));
}

TEST_F(GraphDrawTest, candle_bodies_take_the_up_and_down_colours) {
    Graph g = make_graph();
    Series s;
    s.kind = series_candles;
    s.candles = {{10, 14, 6, 12}, {12, 13, 5, 7}, {10, 12, 8, 10}};
    g.series.push_back(s);
    g.draw();
    int body_x = column_of(g, 0) + 40;  // off the wick, inside the body
    EXPECT_EQ(at(body_x, (row_of(g, 12) + row_of(g, 10)) / 2), packed(s.up_rgb));
    EXPECT_EQ(at(column_of(g, 1) + 40, (row_of(g, 12) + row_of(g, 7)) / 2), packed(s.down_rgb));
    // Open equal to close: a one pixel body in the up colour.
    int doji_x = column_of(g, 2) + 40;
    EXPECT_EQ(at(doji_x, row_of(g, 10)), packed(s.up_rgb));
    EXPECT_NE(at(doji_x, row_of(g, 10) + 1), packed(s.up_rgb));
    // The wick spans high to low.
    EXPECT_EQ(at(column_of(g, 1), row_of(g, 5) - 1), packed(s.down_rgb));
}

TEST_F(GraphDrawTest, crosshair_is_drawn_only_inside_the_plot) {
    Graph g = make_graph();
    PlotArea p = g.plot_area();
    std::uint32_t axis = packed(g.axis_rgb);
    int x = p.left + 400;
    int y = g.top + 56;
    g.pointer_moved(x, y);
    g.draw();
    // Dashed: four pixels on from the lines' first ends, then four off.
    EXPECT_EQ(at(x, p.top + 2), axis);
    EXPECT_EQ(at(x, p.top + 5), packed(panel_rgb));
    EXPECT_EQ(at(p.left + 2, y), axis);
    EXPECT_EQ(at(p.left + 5, y), packed(panel_rgb));
    // The readout box sits right of the pointer.
    EXPECT_EQ(at(x + 12, g.top + 20), axis);

    g.pointer_moved(x, p.axis_y() + 10);  // in the label band, below the plot
    g.draw();
    EXPECT_EQ(at(x, p.top + 2), packed(panel_rgb));
    EXPECT_EQ(at(p.left + 2, y), packed(panel_rgb));
    EXPECT_EQ(at(x + 12, g.top + 20), packed(panel_rgb));
}

TEST_F(GraphDrawTest, readout_box_moves_left_of_the_pointer_near_the_right_edge) {
    Graph g = make_graph();
    PlotArea p = g.plot_area();
    int right = p.left + p.width;
    g.pointer_moved(right - 3, g.top + 60);
    g.draw();
    EXPECT_EQ(at(right - 2, g.top + 20), packed(g.axis_rgb));
    EXPECT_EQ(at(right - 1, g.top + 20), packed(panel_rgb));
}

TEST_F(GraphDrawTest, readout_names_no_point_when_the_pointer_maps_to_none) {
    // A NaN offset puts the pointer over no point: the readout holds the
    // pointer's value only, as in a graph without labels or series (both
    // show the empty view's y range).
    auto readout = [&](bool with_data) {
        Graph g = make_graph();
        if (with_data) {
            g.add_series("W", {40, 120, 200}, {1, 2, 3});
            g.x_labels = {"9:30", "9:31", "9:32"};
        }
        g.view_offset = nan_value;
        const PlotArea p = g.plot_area();
        const int x = p.left + 400;
        g.pointer_moved(x, g.top + 100);
        g.draw();
        std::vector<std::uint32_t> box;
        for (int y = g.top + 10; y < g.top + 30; ++y)
            for (int i = x + 4; i < p.left + p.width; ++i) box.push_back(at(i, y));
        return box;
    };
    const std::vector<std::uint32_t> bare = readout(false), with_data = readout(true);
    ASSERT_EQ(with_data.size(), bare.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < bare.size(); ++i) differing += with_data[i] != bare[i];
    EXPECT_EQ(differing, 0u);
}

TEST_F(GraphDrawTest, plain_look_frames_the_graph_in_the_style_line_colour) {
    Graph g = make_graph();
    g.draw();
    EXPECT_EQ(at(g.left, g.top + 100), packed(frame_rgb));
    EXPECT_EQ(at(g.right, g.top + 100), packed(frame_rgb));
    EXPECT_EQ(at(g.left + 300, g.bottom), packed(frame_rgb));
    EXPECT_EQ(at(g.left + 1, g.top + 100), packed(panel_rgb));
}

TEST_F(GraphDrawTest, composited_panel_in_the_rounded_look_gets_no_frame) {
    unsetenv("PANEKIT_ROUNDED");
    rounded_look().look_enabled = true;
    Graph g = make_graph();
    g.draw();
    rounded_look().look_enabled = false;
    // The rounded corner leaves the frame rectangle's corner pixel alone.
    EXPECT_NE(at(g.left, g.top), packed(frame_rgb));
    EXPECT_NE(at(g.left, g.top), packed(panel_rgb));
}

// A fractional view puts its first and last points, with their x labels and
// tick marks, up to half a spacing beyond the plot; lines reach the rounded
// panel's corners. After any such view the full view must look as before.
TEST_F(GraphDrawTest, fractional_views_leave_nothing_behind_in_either_look) {
    struct View {
        double span, offset;
    };
    const View views[] = {{5, 0.4}, {5, 0.75}, {5, 3.6}, {5, 6.55}, {7.5, 2.3}, {6, 4.8}};
    // Pixels that differ between two read-backs of the canvas, outside the
    // graph's closed rectangle only or everywhere.
    auto differing = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                        const Graph& g, bool outside_only) {
        int n = 0;
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 1000; ++x) {
                const bool inside = x >= g.left && x <= g.right && y >= g.top && y <= g.bottom;
                n += !(outside_only && inside) && a[y * 1000 + x] != b[y * 1000 + x];
            }
        }
        return n;
    };
    unsetenv("PANEKIT_ROUNDED");
    for (bool rounded : {false, true}) {
        SCOPED_TRACE(rounded ? "rounded" : "plain");
        rounded_look().look_enabled = rounded;
        Graph g = make_graph();
        std::vector<double> zigzag;
        Series candles;
        candles.kind = series_candles;
        for (int i = 0; i < 12; ++i) {
            zigzag.push_back(i % 2 ? 10 : 0);  // the top and bottom rows of the plot
            candles.candles.push_back({4, 9, 1, i % 2 ? 2.0 : 8.0});
            g.x_labels.push_back(std::to_string(20 + 2 * i) + "s");
        }
        g.add_series("W", {40, 120, 200}, zigzag);
        g.series.push_back(candles);
        g.pointer_moved(500, 150);
        // Each view drawn whole over the canvas's ground, as a frame is.
        auto show = [&] {
            XSetForeground(display, DefaultGC(display, screen), 0xFFFFFF);
            XFillRectangle(display, canvas, DefaultGC(display, screen), 0, 0, 1000, 320);
            g.draw();
            XSync(display, False);
        };
        show();
        const std::vector<std::uint32_t> full = read_pixels(display, canvas, 0, 0, 1000, 320);
        ASSERT_EQ(full.size(), 1000u * 320u);
        for (const View& v : views) {
            g.view_span = v.span;
            g.view_offset = v.offset;
            show();
            EXPECT_EQ(differing(read_pixels(display, canvas, 0, 0, 1000, 320), full, g, true), 0)
                << v.span << " from " << v.offset;
        }
        g.view_span = 0;
        g.view_offset = 0;
        show();
        EXPECT_EQ(differing(read_pixels(display, canvas, 0, 0, 1000, 320), full, g, false), 0);
    }
    rounded_look().look_enabled = false;
}

// A composited panel blends its partly covered corner pixels over what they
// show, so ink there would stay in the next frame's blend: the chart's clip
// lets ink onto exactly the pixels the panel covers fully, in its rounded
// corners too. Two candle bodies half a plot wide, far beyond the y range,
// ink every row at both sides.
TEST_F(GraphDrawTest, rounded_panel_lets_ink_onto_exactly_its_fully_covered_pixels) {
    unsetenv("PANEKIT_ROUNDED");
    rounded_look().look_enabled = true;
    const std::uint32_t ink = 0x00C0FF;
    auto drawn = [&](bool candles, unsigned long ground) {
        XSetForeground(display, DefaultGC(display, screen), ground);
        XFillRectangle(display, canvas, DefaultGC(display, screen), 0, 0, 1000, 320);
        Graph g = make_graph();
        g.auto_range = false;
        if (candles) {
            Series s;
            s.kind = series_candles;
            s.up_rgb = {0x00, 0xC0, 0xFF};
            s.candles = {{-5, 5, -5, 5}, {-5, 5, -5, 5}};
            g.series.push_back(s);
            g.view_span = 1;
            g.view_offset = 0.5;
        }
        g.draw();
        return read_pixels(display, canvas, 0, 0, 1000, 320);
    };
    // The panel covers a pixel fully where its colour is the same over any ground.
    const std::vector<std::uint32_t> on_white = drawn(false, 0xFFFFFF);
    const std::vector<std::uint32_t> on_black = drawn(false, 0x000000);
    const std::vector<std::uint32_t> inked = drawn(true, 0xFFFFFF);
    rounded_look().look_enabled = false;
    ASSERT_EQ(inked.size(), 1000u * 320u);
    const Graph g = make_graph();
    const int r = corner_radius_for(g.width(), g.height(), font_height(styles.styles[0]));
    ASSERT_GT(r, 1);
    auto covered = [&](int x, int y) { return on_white[y * 1000 + x] == on_black[y * 1000 + x]; };
    int outside = 0, corner_pixels = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 1000; ++x) {
            const bool painted = inked[y * 1000 + x] != on_white[y * 1000 + x];
            if (painted && !covered(x, y)) ++outside;
        }
    }
    EXPECT_EQ(outside, 0) << "pixels inked that the panel covers only in part";
    // In every corner row the plot spans, the ink starts and ends with the
    // fully covered pixels.
    auto corner_row = [&](int y) {
        int first = g.left, last = g.right;
        while (first < g.right && !covered(first, y)) ++first;
        while (last > g.left && !covered(last, y)) --last;
        EXPECT_EQ(inked[y * 1000 + first], ink) << "row " << y << ", column " << first;
        EXPECT_EQ(inked[y * 1000 + last], ink) << "row " << y << ", column " << last;
        ++corner_pixels;
    };
    for (int row = 0; row < r; ++row) corner_row(g.top + row);
    for (int row = g.height() - r; row < g.height(); ++row) corner_row(g.top + row);
    EXPECT_GT(corner_pixels, 0);
}

TEST_F(GraphDrawTest, later_drawing_is_not_clipped_to_the_graph) {
    Graph g = make_graph();
    g.add_series("W", {40, 120, 200}, {1, 5, 2, 8, 3, 9});
    g.view_span = 5;
    g.view_offset = 0.5;
    g.draw();
    GC gc = DefaultGC(display, screen);
    XSetForeground(display, gc, packed({1, 2, 3}));
    XFillRectangle(display, canvas, gc, 0, 0, 1000, 320);
    EXPECT_EQ(at(5, 5), packed({1, 2, 3}));
    EXPECT_EQ(at(990, 300), packed({1, 2, 3}));
}

TEST_F(GraphDrawTest, hidden_graph_sends_no_request) {
    Graph g = make_graph();
    g.visible = false;
    XSync(display, False);
    unsigned long before = NextRequest(display);
    g.draw();
    EXPECT_EQ(NextRequest(display), before);
}

TEST_F(GraphDrawTest, repeated_draw_allocates_no_new_colours) {
    Graph g(display, screen, canvas, styles.gc, &styles, 20, 70, 920, 200);  // the demo
    g.draw();
    std::size_t colours = color_cache_size();
    g.draw();
    EXPECT_EQ(color_cache_size(), colours);
}

TEST_F(GraphDrawTest, bad_data_and_view_fields_draw_to_the_end) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<Candle> candles;
        std::size_t labels;
        double offset, span;
        bool auto_range;
        double y_min, y_max;
        int expected_margin;  // the tick labels' doing; 56 without ticks
    };
    const double big = 1e308;
    const Case cases[] = {
        {"nan_values", {nan_value, 1, nan_value, 3}, {}, 4, 0, 0, true, 0, 1, 56},
        {"all_nan", {nan_value, nan_value}, {}, 2, 0, 0, true, 0, 1, 56},
        {"infinite_value", {1, inf_value, 2}, {}, 3, 0, 0, true, 0, 1, 56},
        {"huge_values", {-big, big}, {}, 2, 0, 0, true, 0, 1, 56},
        {"constant_above_two_million", std::vector<double>(40, 3e6), {}, 40, 0, 0, true, 0, 1, 0},
        {"nan_candles", {}, {{nan_value, 1, 0, 1}, {1, 2, 0, nan_value}, {1, 2, 0, 1}}, 3, 0, 0,
         true, 0, 1, 0},
        {"infinite_candle", {}, {{1, inf_value, -inf_value, 2}}, 1, 0, 0, true, 0, 1, 56},
        {"more_labels_than_points", {1, 2, 3}, {}, 100, 0, 0, true, 0, 1, 0},
        {"labels_without_points", {}, {}, 48, 2.5, 0, true, 0, 1, 0},
        {"no_labels", {1, 2, 3}, {}, 0, 0, 0, true, 0, 1, 0},
        {"huge_offset", {1, 2, 3}, {}, 3, 1e300, 0, true, 0, 1, 0},
        {"huge_negative_offset", {1, 2, 3}, {}, 3, -1e300, 2, true, 0, 1, 0},
        {"nan_offset", {1, 2, 3}, {}, 3, nan_value, 2, true, 0, 1, 0},
        {"tiny_span", {1, 2, 3}, {}, 3, 0, 1e-300, true, 0, 1, 0},
        {"nan_span", {1, 2, 3}, {}, 3, 0, nan_value, true, 0, 1, 0},
        {"nan_fixed_range", {1, 2, 3}, {}, 3, 0, 0, false, nan_value, 1, 56},
        {"infinite_fixed_range", {1, 2, 3}, {}, 3, 0, 0, false, 0, inf_value, 56},
        {"empty_fixed_range", {1, 2, 3}, {}, 3, 0, 0, false, 2, 2, 56},
        {"values_far_outside_the_fixed_range", {-1e9, 1e9}, {}, 2, 0, 0, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        Graph g = make_graph();
        if (!c.values.empty()) g.add_series("W", {40, 120, 200}, c.values);
        if (!c.candles.empty()) {
            Series s;
            s.kind = series_candles;
            s.candles = c.candles;
            g.series.push_back(s);
            s.kind = series_bars;
            g.series.push_back(s);
        }
        g.x_labels.assign(c.labels, "9:30");
        g.view_offset = c.offset;
        g.view_span = c.span;
        g.auto_range = c.auto_range;
        g.y_min = c.y_min;
        g.y_max = c.y_max;
        g.pointer_moved(g.left + 400, g.top + 60);
        g.plot_margin = -1;
        g.draw();
        if (c.expected_margin) {
            EXPECT_EQ(g.plot_margin, c.expected_margin) << c.name;
        }
        EXPECT_GE(g.plot_margin, 56) << c.name;
        // The draw got as far as its last step: the frame.
        EXPECT_EQ(at(g.left, g.top + 100), packed(frame_rgb)) << c.name;
    }
}

TEST_F(GraphDrawTest, degenerate_rectangles_draw_without_harm) {
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"zero", 0, 0}, {"flat", 300, 0}, {"narrow", 1, 150},
                          {"inverted", -50, -20}, {"margins_only", 64, 32}};
    for (const Case& c : cases) {
        Graph g(display, screen, canvas, styles.gc, &styles, 100, 100, c.width, c.height);
        g.pointer_moved(110, 110);
        g.draw();
        g.press(100, 100, 1);
        g.pointer_moved(140, 110);
        g.draw();
        EXPECT_FALSE(std::isnan(g.view_offset)) << c.name;
        EXPECT_GE(g.view_offset, 0) << c.name;
        EXPECT_GE(g.plot_margin, 56) << c.name;
    }
    XSync(display, False);
}

}  // namespace

/*
 * Drives the chart's input handling by calling press, pointer_moved, release, key and zoom
 * directly, with null X handles. Each input ends in a new view_offset and view_span, which are
 * held inside the data, and the on_view_changed callback is told the result. A drag needs its
 * calls in order: press stores the starting offset, each move computes from that start, release
 * ends it. Keys work only once the graph has focus, which a press inside it gives.
 */
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/widgets/graph.h"

#include "toolkit/render/rounded.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// A 920 x 200 chart at (20, 70) with `count` points; plot_margin keeps its
// default 56, so the plot runs from x 76 over 856 pixels.
Graph graph_with_points(int count) {
    Graph g(nullptr, 0, 0, nullptr, nullptr, 20, 70, 920, 200);
    g.series.clear();
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(i);
    g.add_series("W", {40, 120, 200}, values);
    return g;
}

// The plot's right edge is x 932, still 8 pixels inside the widget, whose right edge is 940. A
// press there hits the graph and gives an anchor of (932 - 76) / 856 = 1.
constexpr int plot_right = 76 + 856;
constexpr int mid_y = 150;

// Starts at -1, a value neither number takes in these tests, so a callback that never ran cannot
// pass for one that reported 0.
struct Notice {
    int calls = 0;
    double offset = -1, visible = -1;
};

// Records every notification, and scribbles over the copies it is handed.
void watch(Graph& g, Notice& notice) {
    // The notice is captured by reference and must outlive every call that can notify. Because the
    // callback overwrites both numbers, a graph that passed pointers to its own fields would end
    // up with 1234 and 5678, and the checks on the view would fail.
    g.on_view_changed = [&notice](double* offset, double* visible) {
        ++notice.calls;
        notice.offset = *offset;
        notice.visible = *visible;
        *offset = 1234;
        *visible = 5678;
    };
}

TEST(GraphView, wheel_up_at_the_right_end_keeps_the_last_point_in_place) {
    Graph g = graph_with_points(40);
    Notice notice;
    watch(g, notice);
    EXPECT_TRUE(g.press(plot_right, mid_y, Button4));
    EXPECT_DOUBLE_EQ(g.view_span, 32);
    // One wheel step up shrinks the visible count to 0.8 of itself, 40 to 32. With the anchor at 1
    // the offset takes up all 8 points lost, so the right end stays at 8 + 32 = 40.
    EXPECT_DOUBLE_EQ(g.view_offset, 8);
    EXPECT_TRUE(g.focused);
    EXPECT_EQ(notice.calls, 1);
    EXPECT_DOUBLE_EQ(notice.offset, 8);
    EXPECT_DOUBLE_EQ(notice.visible, 32);
}

TEST(GraphView, zoom_keeps_the_anchor_point_and_the_view_inside_the_data) {
    struct Case {
        const char* name;
        int points;
        double offset, span, factor, anchor;
        double expected_offset, expected_span;
    };
    // The new span is the visible count times the factor, held between 5 and the data size, and
    // the offset moves by (old - new) * anchor. Zooming out from offset 30 with 10 visible gives
    // 12.5 and 30 - 2.5 = 27.5. The minimum of 5 wins even over 3 points. A NaN factor shows
    // everything, and a NaN anchor acts like 1.
    const Case cases[] = {
        {"in_at_right_end", 40, 0, 0, 0.8, 1.0, 8, 32},
        {"in_at_left_end", 40, 0, 0, 0.8, 0.0, 0, 32},
        {"in_at_centre", 40, 0, 0, 0.8, 0.5, 4, 32},
        {"out_at_full_view", 40, 0, 0, 1.25, 0.5, 0, 40},
        {"out_beyond_the_end", 40, 30, 10, 1.25, 1.0, 27.5, 12.5},
        {"never_below_five", 40, 10, 6, 0.5, 0.5, 10.5, 5},
        {"few_points", 3, 0, 0, 0.8, 0.5, 0, 5},
        {"nan_factor", 40, 0, 10, nan_value, 0.5, 0, 40},
        {"nan_anchor", 40, 0, 0, 0.8, nan_value, 8, 32},
    };
    for (const Case& c : cases) {
        Graph g = graph_with_points(c.points);
        g.view_offset = c.offset;
        g.view_span = c.span;
        g.zoom(c.factor, c.anchor);
        EXPECT_DOUBLE_EQ(g.view_offset, c.expected_offset) << c.name;
        EXPECT_DOUBLE_EQ(g.view_span, c.expected_span) << c.name;
    }
}

TEST(GraphView, repeated_wheel_up_stops_at_five_points) {
    Graph g = graph_with_points(40);
    // The tenth step would give 40 * 0.8^10 = 4.29 and is held at 5; the remaining steps must
    // leave it there.
    for (int i = 0; i < 30; ++i) g.press(500, mid_y, Button4);
    EXPECT_DOUBLE_EQ(g.view_span, 5);
    EXPECT_EQ(g.visible_count(), 5);
    EXPECT_GE(g.view_offset, 0);
    EXPECT_LE(g.view_offset, 35);
}

TEST(GraphView, wheel_down_at_full_view_changes_nothing_visible) {
    Graph g = graph_with_points(40);
    EXPECT_TRUE(g.press(500, mid_y, Button5));
    // The step asks for 40 * 1.25 = 50 and is held at 40. The field goes from 0 to 40, but both
    // mean the full view.
    EXPECT_DOUBLE_EQ(g.view_span, 40);
    EXPECT_DOUBLE_EQ(g.view_offset, 0);
}

TEST(GraphView, wheel_without_data_only_takes_focus) {
    Graph g = graph_with_points(0);
    // Removes even the empty series. The wheel is still reported as handled, but the view stays
    // untouched and nobody is notified.
    g.series.clear();
    Notice notice;
    watch(g, notice);
    EXPECT_TRUE(g.press(500, mid_y, Button4));
    EXPECT_TRUE(g.press(500, mid_y, Button5));
    EXPECT_TRUE(g.focused);
    EXPECT_EQ(g.view_span, 0);
    EXPECT_EQ(g.view_offset, 0);
    EXPECT_EQ(notice.calls, 0);
}

TEST(GraphView, drag_moves_the_data_with_the_pointer) {
    struct Case {
        const char* name;
        double spacings;  // pointer travel to the right, in point spacings
        double expected;
    };
    // The offset is 10 minus the travel in points, because data pulled right uncovers earlier
    // points: 321 pixels right give 10 - 3 = 7. The far cases stop at 0 and at 40 - 8 = 32, the
    // last offset that still fills the view.
    const Case cases[] = {
        {"three_right", 3, 7},
        {"two_left", -2, 12},
        {"far_right", 40, 0},
        {"far_left", -40, 32},
    };
    for (const Case& c : cases) {
        Graph g = graph_with_points(40);
        g.view_offset = 10;
        g.view_span = 8;
        double spacing = g.point_spacing();  // 856 / 8 = 107 pixels
        ASSERT_DOUBLE_EQ(spacing, 107);
        Notice notice;
        watch(g, notice);
        int x0 = 400;
        EXPECT_TRUE(g.press(x0, mid_y, Button1)) << c.name;
        EXPECT_TRUE(g.dragging);
        EXPECT_DOUBLE_EQ(g.drag_offset, 10);
        // A detour first: the offset always comes from the drag start.
        g.pointer_moved(x0 + 37, mid_y);
        g.pointer_moved(x0 + static_cast<int>(c.spacings * spacing), mid_y);
        EXPECT_DOUBLE_EQ(g.view_offset, c.expected) << c.name;
        // One notice for each of the two moves; the press itself sends none.
        EXPECT_EQ(notice.calls, 2) << c.name;
        EXPECT_DOUBLE_EQ(notice.offset, c.expected) << c.name;
        EXPECT_DOUBLE_EQ(notice.visible, 8) << c.name;
        EXPECT_TRUE(g.release(Button1));
        EXPECT_FALSE(g.dragging);
        // The first release ended the drag, so a second one has nothing to handle.
        EXPECT_FALSE(g.release(Button1));
    }
}

TEST(GraphView, pointer_motion_records_the_hover_position_anywhere) {
    Graph g = graph_with_points(40);
    Notice notice;
    watch(g, notice);
    g.pointer_moved(-5, 3000);
    EXPECT_TRUE(g.hovering);
    EXPECT_EQ(g.hover_x, -5);
    EXPECT_EQ(g.hover_y, 3000);
    // Moving without a held button updates only the hover fields, so the view and its listener are
    // left alone.
    EXPECT_EQ(notice.calls, 0);
    EXPECT_DOUBLE_EQ(g.view_offset, 0);
}

TEST(GraphView, release_of_another_button_keeps_dragging) {
    Graph g = graph_with_points(40);
    g.press(400, mid_y, Button1);
    EXPECT_FALSE(g.release(Button3));
    EXPECT_TRUE(g.dragging);
}

TEST(GraphView, drag_on_a_graph_without_plot_width_keeps_the_offset) {
    Graph g = graph_with_points(40);
    // The plot width becomes 64 - 56 - 8 = 0, which leaves no spacing to convert pixels into
    // points. The drag may start, but it must not divide by that width.
    g.right = g.left + 64;  // exactly the margins: no plot left
    g.view_offset = 3;
    g.view_span = 10;
    EXPECT_TRUE(g.press(g.left + 10, mid_y, Button1));
    g.pointer_moved(g.left + 30, mid_y);
    EXPECT_DOUBLE_EQ(g.view_offset, 3);
}

TEST(GraphView, keys_zoom_pan_and_reset) {
    struct Case {
        const char* name;
        unsigned long keysym;
        double offset, span;
        double expected_offset, expected_span;
    };
    // The zoom keys use the centre as anchor: minus turns 20 into 25 and the offset into 10 - 2.5
    // = 7.5. With 20 points visible an arrow moves by 2, stopping at 0 or at 40 - 20 = 20. Panning
    // leaves the span field as it was, even when it is 0.
    const Case cases[] = {
        {"plus", XK_plus, 0, 0, 4, 32},
        {"equal", XK_equal, 0, 0, 4, 32},
        {"minus", XK_minus, 10, 20, 7.5, 25},
        {"r", XK_r, 10, 20, 0, 40},
        {"R", XK_R, 10, 20, 0, 40},
        {"home", XK_Home, 10, 20, 0, 40},
        {"right", XK_Right, 10, 20, 12, 20},
        {"right_at_the_end", XK_Right, 19, 20, 20, 20},
        {"right_at_full_view", XK_Right, 0, 0, 0, 0},
        {"left", XK_Left, 10, 20, 8, 20},
        {"left_near_the_start", XK_Left, 1, 20, 0, 20},
    };
    for (const Case& c : cases) {
        Graph g = graph_with_points(40);
        g.focused = true;
        g.view_offset = c.offset;
        g.view_span = c.span;
        Notice notice;
        watch(g, notice);
        EXPECT_TRUE(g.key(c.keysym)) << c.name;
        EXPECT_DOUBLE_EQ(g.view_offset, c.expected_offset) << c.name;
        EXPECT_DOUBLE_EQ(g.view_span, c.expected_span) << c.name;
        // A bound key notifies once even when the limits leave the view where it was, as with the
        // right arrow at full view.
        EXPECT_EQ(notice.calls, 1) << c.name;
        EXPECT_DOUBLE_EQ(notice.offset, c.expected_offset) << c.name;
    }
}

TEST(GraphView, reset_after_zoom_shows_every_point) {
    Graph g = graph_with_points(40);
    Notice notice;
    watch(g, notice);
    g.zoom(0.5, 0.3);
    g.reset_view();
    EXPECT_DOUBLE_EQ(g.view_offset, 0);
    EXPECT_DOUBLE_EQ(g.view_span, 40);
    EXPECT_DOUBLE_EQ(notice.offset, 0);
    EXPECT_DOUBLE_EQ(notice.visible, 40);
}

TEST(GraphView, keys_need_focus_and_enabled_and_a_bound_key) {
    // The span is still 0 at the end, which shows that no refused key changed the view on its way
    // out.
    Graph g = graph_with_points(40);
    EXPECT_FALSE(g.key(XK_plus));  // not focused
    g.focused = true;
    g.enabled = false;
    EXPECT_FALSE(g.key(XK_plus));
    g.enabled = true;
    EXPECT_FALSE(g.key(XK_Down));
    EXPECT_FALSE(g.key(XK_a));
    EXPECT_DOUBLE_EQ(g.view_span, 0);
}

TEST(GraphView, other_buttons_take_focus_but_are_not_handled) {
    Graph g = graph_with_points(40);
    EXPECT_FALSE(g.press(500, mid_y, Button2));
    // Focus is taken before the button is looked at, so a press that returns false can still have
    // changed state.
    EXPECT_TRUE(g.focused);
    EXPECT_FALSE(g.dragging);
}

TEST(GraphView, presses_outside_hidden_or_disabled_are_ignored) {
    Graph g = graph_with_points(40);
    EXPECT_FALSE(g.press(19, mid_y, Button1));
    EXPECT_FALSE(g.press(941, mid_y, Button1));
    EXPECT_FALSE(g.focused);
    g.enabled = false;
    EXPECT_FALSE(g.press(500, mid_y, Button4));
    EXPECT_FALSE(g.focused);
    EXPECT_DOUBLE_EQ(g.view_span, 0);
    g.enabled = true;
    g.visible = false;
    EXPECT_FALSE(g.press(500, mid_y, Button1));
    EXPECT_FALSE(g.focused);
    // The closed rectangle: the right column and bottom row are inside.
    g.visible = true;
    EXPECT_TRUE(g.press(940, 270, Button1));
}

TEST(GraphView, corner_pixel_misses_in_the_rounded_look_only) {
    unsetenv("PANEKIT_ROUNDED");
    Graph g = graph_with_points(40);
    EXPECT_TRUE(g.press(20, 70, Button1));
    // The first press set both flags. They are cleared so that the checks after the second press
    // show what that press did.
    g.dragging = false;
    g.focused = false;

    // The look is shared by the whole process, so it is switched off again at the end; later tests
    // rely on the plain rectangle.
    rounded_look().look_enabled = true;
    ASSERT_EQ(corner_radius_for(920, 200, 0), 18);
    EXPECT_FALSE(g.press(20, 70, Button1));
    EXPECT_FALSE(g.focused);
    EXPECT_FALSE(g.dragging);
    // 18 pixels in from both edges the point has left the corner's curve, so the press counts
    // again.
    EXPECT_TRUE(g.press(20 + 18, 70 + 18, Button1));
    rounded_look().look_enabled = false;
}

TEST(GraphView, wheel_anchor_is_limited_to_the_plot) {
    // Left of the plot (in the margin) anchors at 0, so the first point stays.
    Graph g = graph_with_points(40);
    // x 30 lies inside the widget but left of the plot, which starts at 76. Unlimited, the anchor
    // would be negative, (30 - 76) / 856.
    g.press(30, mid_y, Button4);
    EXPECT_DOUBLE_EQ(g.view_offset, 0);
    EXPECT_DOUBLE_EQ(g.view_span, 32);
    // Beyond the plot's right end anchors at 1.
    Graph h = graph_with_points(40);
    h.press(938, mid_y, Button4);
    EXPECT_DOUBLE_EQ(h.view_offset, 8);
}

TEST(GraphView, absurd_view_fields_are_brought_back_into_the_data) {
    Graph g = graph_with_points(40);
    g.focused = true;
    g.view_offset = nan_value;
    g.view_span = 10;
    g.key(XK_Left);
    EXPECT_DOUBLE_EQ(g.view_offset, 0);
    g.view_offset = nan_value;
    // A zoom computes the new offset from the old one, so a NaN would spread into every later view
    // if it were not caught.
    g.key(XK_plus);
    EXPECT_FALSE(std::isnan(g.view_offset));
    g.view_offset = 1e300;
    g.view_span = -1e300;
    g.key(XK_Right);
    // A negative span counts as showing all 40 points, so the largest allowed offset is 40 - 40 =
    // 0.
    EXPECT_DOUBLE_EQ(g.view_offset, 0);  // full view: nothing beyond
}

}  // namespace

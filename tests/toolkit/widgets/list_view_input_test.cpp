// List view without a display: construction, presses, scrolling, clipping.
// GoogleTest comes before any X header: Xlib's None macro would clobber
// gtest's internal None type.
#include <gtest/gtest.h>

#include "toolkit/widgets/list_view.h"

#include "framework/themes.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/text.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A list placed like the application's: 920 x 220 at (20, 300).
constexpr int kLeft = 20, kTop = 300;

// With no display, font or styles the geometry still works, so these tests need no X server. A
// count of 6 is special: it keeps the rows the constructor supplies, while any other count, 0
// included, replaces them with single-cell rows "row 0", "row 1" and so on.
ListView make_list(int width = 920, int height = 220, int mode = view_report, int row_count = 6) {
    ListView list(nullptr, 0, 0, nullptr, nullptr, kLeft, kTop, width, height);
    list.view_mode = mode;
    if (row_count != 6) {
        list.rows.clear();
        for (int i = 0; i < row_count; ++i) list.rows.push_back({"row " + std::to_string(i)});
    }
    return list;
}

TEST(ListViewConstruction, new_list_has_demo_content_and_plain_colours) {
    // The current theme is shared by the whole process and read at construction, so it has to be
    // null before the list is built or the default colours checked below would not apply.
    current_theme() = nullptr;
    ListView list(nullptr, 0, 0, nullptr, nullptr, 5, 6, 300, 200);
    EXPECT_EQ(list.class_name, "TListView");
    EXPECT_EQ(list.text, "TListView");
    // The constructor takes a width and height but the list stores edges: 5 + 300 = 305 here, and
    // 6 + 200 = 206 for the bottom.
    EXPECT_EQ(list.right, 305);
    EXPECT_EQ(list.bottom, 206);
    EXPECT_EQ(list.view_mode, view_report);
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.first_visible, 0);
    EXPECT_EQ(list.header_height, 20);
    EXPECT_EQ(list.row_height, 18);
    EXPECT_FALSE(list.on_select);

    // A fatal check, because the loop below indexes the columns by the expected count and would
    // run past the end of a shorter vector.
    ASSERT_EQ(list.columns.size(), 3u);
    const std::vector<std::pair<std::string, int>> columns{{"Name", 130}, {"Size", 70}, {"Type", 110}};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(list.columns[i].title, columns[i].first);
        EXPECT_EQ(list.columns[i].width, columns[i].second);
    }
    const std::vector<std::vector<std::string>> rows{
        {"alpha.txt", "12 KB", "Text file"},   {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"},   {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},            {"zeta.dat", "96 KB", "Data file"},
    };
    EXPECT_EQ(list.rows, rows);

    EXPECT_EQ(list.body_rgb, (RgbTriple{255, 255, 255}));
    EXPECT_EQ(list.selection_rgb, (RgbTriple{180, 205, 240}));
    EXPECT_EQ(list.grid_rgb, (RgbTriple{215, 215, 215}));
    EXPECT_EQ(list.disabled_rgb, (RgbTriple{140, 140, 140}));
}

TEST(ListViewConstruction, theme_supplies_body_grid_and_disabled_colours) {
    const Theme* nord = find_theme("nord");
    // Fatal as well, since every later line dereferences the pointer.
    ASSERT_NE(nord, nullptr);
    current_theme() = nord;
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 100, 100);
    // Cleared straight after construction, before any check, so the theme does not leak into later
    // tests. It also shows that the list keeps its own colours: they still match once no theme is
    // current.
    current_theme() = nullptr;
    EXPECT_EQ(list.body_rgb, (RgbTriple{nord->bg.r, nord->bg.g, nord->bg.b}));
    EXPECT_EQ(list.grid_rgb, (RgbTriple{nord->border.r, nord->border.g, nord->border.b}));
    EXPECT_EQ(list.disabled_rgb, (RgbTriple{nord->muted.r, nord->muted.g, nord->muted.b}));
    EXPECT_EQ(list.selection_rgb, (RgbTriple{180, 205, 240}));  // not the theme's
}

// Columns and rows are independent: clearing and refilling the first leaves three-cell rows under
// two headings, so code that pairs them must allow for differing counts.
TEST(ListViewConstruction, replacing_columns_keeps_demo_rows) {
    ListView list = make_list();
    list.columns.clear();
    list.add_column("TIME (s)", 140);
    list.add_column("CPU%", 170);
    ASSERT_EQ(list.columns.size(), 2u);
    EXPECT_EQ(list.columns[0].title, "TIME (s)");
    EXPECT_EQ(list.columns[1].width, 170);
    ASSERT_EQ(list.rows.size(), 6u);
    EXPECT_EQ(list.rows[0][0], "alpha.txt");
}

// ---- scroll_to_selected ----------------------------------------------------

struct ScrollCase {
    // Becomes the last part of the test's name, so it must be unique within the table and use only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // A plain int, so that the table can also hold values outside the known modes, such as 9.
    int mode, width, height;
    int first_visible, selected;
    int expected_first;
};

class ListViewScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ListViewScroll, keeps_selected_row_in_view) {
    const ScrollCase& c = GetParam();
    ListView list = make_list(c.width, c.height, c.mode, 40);
    list.first_visible = c.first_visible;
    list.selected = c.selected;
    // Scrolling moves just far enough. Above the view, the selection becomes the first row; below
    // it, the selection becomes the last full line, so with 10 lines and row 12 the first row is
    // 12 - 10 + 1 = 3. The selection is not limited to the 40 rows, and the extreme cases require
    // that the sums do not overflow.
    list.scroll_to_selected();
    EXPECT_EQ(list.first_visible, c.expected_first);
    EXPECT_EQ(list.selected, c.selected);
}

// Report 920 x 220: (220 - 20 - 4) / 18 = 10 lines; mode 1: 216 / 20 = 10;
// mode 2: 216 / 30 = 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ListViewScroll,
    ::testing::Values(
        ScrollCase{"report_down_to_12", view_report, 920, 220, 0, 12, 3},
        ScrollCase{"report_last_line_stays", view_report, 920, 220, 0, 9, 0},
        ScrollCase{"report_one_past_last_line", view_report, 920, 220, 0, 10, 1},
        ScrollCase{"report_up_above_view", view_report, 920, 220, 8, 2, 2},
        ScrollCase{"report_inside_view", view_report, 920, 220, 5, 9, 5},
        ScrollCase{"list_mode_1", view_list, 920, 220, 0, 12, 3},
        ScrollCase{"list_mode_2", view_large_list, 920, 220, 0, 12, 6},
        ScrollCase{"icon_grid_never_scrolls", view_icons, 920, 220, 4, 30, 4},
        ScrollCase{"unknown_mode_never_scrolls", 9, 920, 220, 4, 30, 4},
        ScrollCase{"negative_first_visible_already_covers", view_report, 920, 220, -7, 0, -7},
        ScrollCase{"negative_first_visible_below_view", view_report, 920, 220, -7, 5, -4},
        ScrollCase{"huge_selected", view_report, 920, 220, 0, INT_MAX, INT_MAX - 9},
        ScrollCase{"huge_first_visible", view_report, 920, 220, INT_MAX, INT_MAX, INT_MAX},
        ScrollCase{"huge_first_visible_selected_low", view_list, 920, 220, INT_MAX, 3, 3},
        ScrollCase{"most_negative_selected", view_report, 920, 220, 0, INT_MIN, INT_MIN},
        // Too short for a line: the selection becomes the first row.
        ScrollCase{"no_room_for_a_line", view_report, 920, 30, 0, 12, 12},
        ScrollCase{"zero_sized", view_list, 0, 0, 3, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of visible lines is a division by the row height, so zero needs its own way out: the
// view stays where it was, although row 30 lies well beyond it.
TEST(ListViewScrollEdge, zero_row_height_leaves_first_visible) {
    ListView list = make_list(920, 220, view_report, 40);
    list.row_height = 0;
    list.first_visible = 4;
    list.selected = 30;
    list.scroll_to_selected();
    EXPECT_EQ(list.first_visible, 4);
}

// ---- press -----------------------------------------------------------------

struct PressCase {
    const char* name;
    int mode, width, height, row_count;
    int first_visible;
    int dx, dy;  // from (left, top)
    int button;
    // True means the list took the press, not that a row was chosen: the header and the empty
    // space below the rows give true with no selection.
    bool expected_result;
    // Also decides the expected callback count: one call for a row, none for -1.
    int expected_selected;  // -1: unchanged
};

class ListViewPress : public ::testing::TestWithParam<PressCase> {};

// A report press picks first_visible + (dy - 22) / 18, so dy 58 with first_visible 3 gives 3 + 2 =
// 5. The icon grid picks line * 11 + column, so the third cell of the second line is 11 + 2 = 13.
// A result outside the rows, negative ones included, must change nothing.
TEST_P(ListViewPress, maps_point_to_row) {
    const PressCase& c = GetParam();
    ListView list = make_list(c.width, c.height, c.mode, c.row_count);
    list.first_visible = c.first_visible;
    // Starting from -1, which is no row, makes a press that selects row 0 distinguishable from one
    // that selects nothing.
    list.selected = -1;
    int calls = 0;
    list.on_select = [&] { ++calls; };
    // The right and bottom edges count as inside: dx 920 is accepted and 921 refused.
    EXPECT_EQ(list.press(kLeft + c.dx, kTop + c.dy, c.button), c.expected_result);
    EXPECT_EQ(list.selected, c.expected_selected);
    EXPECT_EQ(calls, c.expected_selected >= 0 ? 1 : 0);
    // Taking a press neither gives the list focus nor scrolls it, even when the chosen row is only
    // partly shown, such as row 10 at dy 202.
    EXPECT_FALSE(list.focused);
    EXPECT_EQ(list.first_visible, c.first_visible);
}

// Report lines start at top + 22 and are 18 pixels apart; ten are shown in
// 220 pixels, so the last filled line ends at top + 201.
INSTANTIATE_TEST_SUITE_P(
    Table, ListViewPress,
    ::testing::Values(
        PressCase{"header_top", view_report, 920, 220, 40, 0, 50, 0, 1, true, -1},
        PressCase{"header_bottom", view_report, 920, 220, 40, 0, 50, 19, 1, true, -1},
        PressCase{"just_below_header", view_report, 920, 220, 40, 0, 50, 20, 1, true, 0},
        PressCase{"first_line", view_report, 920, 220, 40, 0, 50, 22, 1, true, 0},
        PressCase{"third_line_scrolled", view_report, 920, 220, 40, 3, 50, 22 + 2 * 18, 1, true, 5},
        PressCase{"below_last_filled_line", view_report, 920, 220, 40, 0, 50, 202, 1, true, 10},
        PressCase{"below_last_line_no_next_row", view_report, 920, 220, 10, 0, 50, 202, 1, true, -1},
        PressCase{"bottom_edge_inside", view_report, 920, 220, 40, 0, 920, 220, 1, true, 11},
        PressCase{"below_last_row", view_report, 920, 220, 6, 0, 50, 22 + 7 * 18, 1, true, -1},
        PressCase{"button_3", view_report, 920, 220, 40, 0, 50, 40, 3, false, -1},
        PressCase{"wheel", view_report, 920, 220, 40, 0, 50, 40, 4, false, -1},
        PressCase{"right_of_list", view_report, 920, 220, 40, 0, 921, 40, 1, false, -1},
        PressCase{"above_list", view_report, 920, 220, 40, 0, 50, -1, 1, false, -1},
        PressCase{"negative_first_visible", view_report, 920, 220, 40, -5, 50, 22 + 2 * 18, 1, true, -1},
        PressCase{"huge_first_visible", view_report, 920, 220, 40, INT_MAX, 50, 200, 1, true, -1},
        PressCase{"most_negative_first_visible", view_report, 920, 220, 40, INT_MIN, 50, 200, 1, true, -1},
        PressCase{"list_mode_1", view_list, 920, 220, 40, 0, 50, 2 + 3 * 20, 1, true, 3},
        PressCase{"list_mode_1_scrolled", view_list, 920, 220, 40, 4, 50, 2 + 3 * 20 + 19, 1, true, 7},
        PressCase{"list_mode_2", view_large_list, 920, 220, 40, 0, 50, 2 + 2 * 30, 1, true, 2},
        PressCase{"unknown_mode_like_list", 9, 920, 220, 40, 0, 50, 2 + 2 * 20, 1, true, 2},
        PressCase{"list_below_last_row", view_list, 920, 220, 3, 0, 50, 2 + 5 * 20, 1, true, -1},
        // Icon grid: 920 / 78 = 11 cells per line, 78 x 66 each from (4, 4).
        PressCase{"icon_first_cell", view_icons, 920, 220, 40, 0, 4, 4, 1, true, 0},
        PressCase{"icon_last_cell_of_line", view_icons, 920, 220, 40, 0, 4 + 10 * 78, 10, 1, true, 10},
        PressCase{"icon_past_last_column", view_icons, 920, 220, 40, 0, 4 + 11 * 78, 10, 1, true, -1},
        PressCase{"icon_second_line", view_icons, 920, 220, 40, 0, 4 + 2 * 78, 4 + 66, 1, true, 13},
        PressCase{"icon_ignores_first_visible", view_icons, 920, 220, 40, 9, 4, 4, 1, true, 0},
        PressCase{"icon_beyond_rows", view_icons, 920, 220, 5, 0, 4 + 6 * 78, 10, 1, true, -1},
        PressCase{"icon_narrow_one_per_line", view_icons, 60, 220, 40, 0, 30, 4 + 2 * 66, 1, true, 2},
        PressCase{"zero_row_list", view_report, 920, 220, 0, 0, 50, 40, 1, true, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The point lies on row 1, as (40 - 22) / 18 = 1, so a press that got through would move the
// selection away from 2.
TEST(ListViewPressState, disabled_or_hidden_list_ignores_presses) {
    ListView list = make_list();
    list.selected = 2;
    list.enabled = false;
    EXPECT_FALSE(list.press(kLeft + 50, kTop + 40, 1));
    // Enabled again so that the second refusal can come from visibility alone.
    list.enabled = true;
    list.visible = false;
    EXPECT_FALSE(list.press(kLeft + 50, kTop + 40, 1));
    EXPECT_EQ(list.selected, 2);
}

// The press is inside the list and is therefore taken, but no row can be worked out from a zero
// height, so the old selection stands.
TEST(ListViewPressState, zero_row_height_selects_nothing) {
    ListView list = make_list(920, 220, view_report, 40);
    list.row_height = 0;
    list.selected = 2;
    EXPECT_TRUE(list.press(kLeft + 50, kTop + 100, 1));
    EXPECT_EQ(list.selected, 2);
}

// Because edges are inclusive, a list with left equal to right and top equal to bottom still
// covers one point, and one pixel further right is already outside.
TEST(ListViewPressState, zero_sized_list_takes_its_single_point) {
    ListView list = make_list(0, 0, view_report, 40);
    list.selected = 2;
    EXPECT_TRUE(list.press(kLeft, kTop, 1));  // on the header
    EXPECT_FALSE(list.press(kLeft + 1, kTop, 1));
    EXPECT_EQ(list.selected, 2);
}

// The rounded look is process-wide; put it back for the next case.
class ListViewRounded : public ::testing::Test {
protected:
    // The variable can override the look set in code, so a value inherited from the shell would
    // change the results.
    void SetUp() override {
        saved_ = rounded_look();
        unsetenv("PANEKIT_ROUNDED");
    }
    // GoogleTest runs this even after a fatal assertion in the test body, so the shared look is
    // restored on failure too.
    void TearDown() override {
        rounded_look() = saved_;
        unsetenv("PANEKIT_ROUNDED");
    }
    RoundedLook saved_;
};

TEST_F(ListViewRounded, corner_press_misses_in_rounded_look) {
    ListView list = make_list(920, 220, view_report, 40);
    list.selected = 5;
    const int corner_x = kLeft + 1, corner_y = kTop + 1;

    EXPECT_TRUE(list.press(corner_x, corner_y, 1));  // plain look: the header takes it

    rounded_look().look_enabled = true;
    // The points below are chosen for a radius of 18. The corner point is 17 pixels from the arc's
    // centre both ways, about 24 in all, and so outside; at kLeft + 18 the distance is only 17,
    // and so inside.
    ASSERT_EQ(corner_radius_for(920, 220, 0), 18);
    EXPECT_FALSE(list.press(corner_x, corner_y, 1));
    EXPECT_FALSE(list.press(kLeft + 919, kTop + 219, 1));   // bottom-right corner
    EXPECT_TRUE(list.press(kLeft + 18, corner_y, 1));       // where the curve starts
    EXPECT_TRUE(list.press(kLeft + 50, kTop + 22 + 18, 1));  // body
    // Only the body press reached a row, (40 - 22) / 18 = 1; the accepted press at the top edge
    // fell on the header.
    EXPECT_EQ(list.selected, 1);

    // The variable is consulted at the time of the press and outranks look_enabled, which is still
    // true: the same corner belongs to the header again and the selection stays at 5.
    setenv("PANEKIT_ROUNDED", "off", 1);
    list.selected = 5;
    EXPECT_TRUE(list.press(corner_x, corner_y, 1));
    EXPECT_EQ(list.selected, 5);
}

// ---- clipping --------------------------------------------------------------

TEST(ListViewClip, clip_with_dots_drops_bytes_until_it_fits) {
    const auto fits_within = [](int room) {
        // The room is captured by value because the returned predicate outlives this call's
        // parameter.
        return [room](std::string_view s) { return text_width(nullptr, s) <= room; };
    };
    // At 8 pixels a byte, 132 pixels hold 16 bytes: 14 letters and the two dots.
    EXPECT_EQ(clip_with_dots("abcdefghijklmnopqrst", fits_within(132)), "abcdefghijklmn..");
    // The dots are added even when the whole text would fit, so a caller has to test for that
    // first.
    EXPECT_EQ(clip_with_dots("abc", fits_within(1000)), "abc..");
    EXPECT_EQ(clip_with_dots("abc", fits_within(24)), "a..");
    // The dots alone are the shortest result and come back even when they need 16 pixels and only
    // 10 are available.
    EXPECT_EQ(clip_with_dots("abc", fits_within(10)), "..");
    EXPECT_EQ(clip_with_dots("", fits_within(0)), "..");

    // A predicate that refuses everything exposes the search order: longest first, one byte less
    // each time, ending with the bare dots.
    std::vector<std::string> asked;
    clip_with_dots("xyz", [&](std::string_view s) {
        // Copied into a string, since the view need not stay valid after the predicate returns.
        asked.emplace_back(s);
        return false;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"xyz..", "xy..", "x..", ".."}));
}

struct CellCase {
    const char* name;
    std::string text;
    int column_width;
    std::string expected;
};

class ListViewCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(ListViewCell, shows_text_that_fits_the_room) {
    const CellCase& c = GetParam();
    // Width 140 leaves 132 pixels: 16 bytes take 128 and stay whole, while 17 take 136 and are cut
    // to 14 plus dots. Width 15 leaves 7, less than one byte, and gives an empty string; width 16
    // gives the dots although they are wider than its 8 pixels. Subtracting 8 from INT_MIN would
    // overflow, so that width must be handled before the sum.
    EXPECT_EQ(report_cell_text(nullptr, c.text, c.column_width), c.expected);
}

// Without a font every byte is 8 pixels wide; the room is the width less 8.
INSTANTIATE_TEST_SUITE_P(
    Table, ListViewCell,
    ::testing::Values(
        CellCase{"sixteen_bytes_fit_140", "abcdefghijklmnop", 140, "abcdefghijklmnop"},
        CellCase{"twenty_bytes_clipped_in_140", "abcdefghijklmnopqrst", 140, "abcdefghijklmn.."},
        CellCase{"seventeen_bytes_clipped_in_140", "abcdefghijklmnopq", 140, "abcdefghijklmn.."},
        CellCase{"column_15_shows_nothing", "a", 15, ""},
        CellCase{"column_16_room_8", "a", 16, "a"},
        CellCase{"column_16_only_dots", "ab", 16, ".."},
        CellCase{"negative_width", "abc", -40, ""},
        CellCase{"most_negative_width", "abc", INT_MIN, ""},
        CellCase{"empty_text", "", 140, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Text far longer than the column must end at the same 14 letters that dropping one byte at a time
// would reach: 16 bytes of 8 pixels are 128, and a 17th would pass 132.
TEST(ListViewClip, long_cell_clips_to_the_same_result_as_plain_scan) {
    const std::string text(5000, 'w');
    EXPECT_EQ(report_cell_text(nullptr, text, 140), std::string(14, 'w') + "..");
}

}  // namespace

// List view drawing on the test display: read back and checked pixel by pixel.
// GoogleTest comes before any X header: Xlib's None macro would clobber
// gtest's internal None type.
#include <gtest/gtest.h>

#include "toolkit/widgets/list_view.h"

#include "framework/themes.h"
#include "tests/support/test_env.h"
#include "tests/toolkit/widgets/widget_fixture.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "toolkit/render/text.h"

#include <X11/Xutil.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// Core fonts stay loaded for the life of the process and the font cache that
// holds them is torn down at exit, so LeakSanitizer would report every font
// structure Xlib allocated. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr RgbTriple kBoxFill = plain_face_rgb;
constexpr RgbTriple kLine{60, 60, 60};
constexpr RgbTriple kText = plain_ink_rgb;
constexpr RgbTriple kBody{250, 240, 230};
constexpr RgbTriple kGrid{200, 100, 50};
constexpr RgbTriple kSelection{180, 205, 240};
constexpr RgbTriple kDisabled{200, 0, 0};

// The list sits at (10, 10), 920 x 220, like the application's sample list.
constexpr int L = 10, T = 10, W = 920, H = 220;

class ListViewDraw : public PlainCanvasTest {
protected:
    ListViewDraw() : PlainCanvasTest(960, 280, kLine) {}

    ListView make_list(int x = L, int y = T, int w = W, int h = H) {
        ListView list(display, screen, canvas, styles.gc, &styles, x, y, w, h);
        list.body_rgb = kBody;
        list.grid_rgb = kGrid;
        list.disabled_rgb = kDisabled;
        return list;
    }

    std::uint32_t at(int x, int y) { return pixel_at(display, canvas, x, y); }

    // Pixels of colour `c` in the box (x0, y0)-(x1, y1), ends exclusive.
    int count(int x0, int y0, int x1, int y1, RgbTriple c) {
        XSync(display, False);
        XImage* image = XGetImage(display, canvas, x0, y0, static_cast<unsigned>(x1 - x0),
                                  static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        if (!image) return -1;
        int n = 0;
        for (int y = 0; y < y1 - y0; ++y)
            for (int x = 0; x < x1 - x0; ++x)
                if ((XGetPixel(image, x, y) & 0xFFFFFF) == packed(c)) ++n;
        XDestroyImage(image);
        return n;
    }

};

// Columns wider than the list, long titles and first cells, or a header
// taller than the list would reach past its rectangle; nothing there is
// repainted, so the list keeps to its own pixels.
TEST_F(ListViewDraw, content_too_big_for_the_list_stays_inside_it) {
    struct Case {
        const char* name;
        int view_mode;
        std::vector<ListColumn> columns;
        int header_height;
    };
    const Case cases[] = {
        {"columns_wider_than_the_list", view_report, {{"Name", 150}, {"Size", 120}}, 20},
        {"long_title", view_report, {{"A title far wider than its column", 60}}, 20},
        {"header_taller_than_the_list", view_report, {{"Name", 100}}, 150},
        {"long_first_cell", view_list, {{"Name", 100}}, 20},
    };
    constexpr int x0 = 40, y0 = 40, x1 = 240, y1 = 140;
    for (const Case& c : cases) {
        XSetForeground(display, styles.gc, 0xFFFFFF);
        XFillRectangle(display, canvas, styles.gc, 0, 0, 960, 280);
        ListView list = make_list(x0, y0, x1 - x0, y1 - y0);
        list.view_mode = c.view_mode;
        list.columns = c.columns;
        list.header_height = c.header_height;
        list.rows = {{"a_file_name_far_too_long_for_the_list.txt", "a size wider than its column"}};
        list.draw();
        const int all = count(0, 0, 960, 280, {255, 255, 255});
        const int inside = count(x0, y0, x1, y1, {255, 255, 255});
        EXPECT_EQ(all - inside, 960 * 280 - (x1 - x0) * (y1 - y0)) << c.name;
    }
    // The clip went with the draw.
    XSetForeground(display, styles.gc, packed(kGrid));
    XFillRectangle(display, canvas, styles.gc, 0, 0, 960, 280);
    EXPECT_EQ(at(5, 5), packed(kGrid));
}

// Report rows start at T + 22 and are 18 pixels apart.
int row_y(int k) { return T + 22 + k * 18; }

TEST_F(ListViewDraw, report_frame_header_selection_and_grid) {
    ListView list = make_list();
    list.selected = 1;
    list.draw();

    EXPECT_EQ(at(L, T), packed(kLine)) << "square frame corner";
    EXPECT_EQ(at(L + W - 1, T + H - 1), packed(kLine));
    EXPECT_EQ(at(L + W, T + H), 0xFFFFFFu) << "frame stays inside the rectangle";
    EXPECT_EQ(at(900, row_y(8)), packed(kBody));

    EXPECT_EQ(at(900, row_y(1) + 8), packed(kSelection));
    EXPECT_EQ(at(L + 2, row_y(1) + 17), packed(kSelection));
    EXPECT_EQ(at(L + 1, row_y(1) + 8), packed(kBody)) << "selection starts 2 pixels in";
    EXPECT_EQ(at(L + W - 2, row_y(1) + 8), packed(kBody)) << "and ends 2 pixels before the right";
    // Row 0's grid line lies where row 1's selection fill starts.
    EXPECT_EQ(at(900, row_y(1)), packed(kSelection));

    EXPECT_EQ(at(900, row_y(3)), packed(kGrid));
    EXPECT_EQ(at(L + 2, row_y(3)), packed(kGrid));
    EXPECT_EQ(at(L + W - 4, row_y(3)), packed(kGrid));
    EXPECT_EQ(at(L + W - 1, row_y(3)), packed(kLine));
    EXPECT_EQ(at(L + 1, row_y(3)), packed(kBody));
    EXPECT_EQ(at(900, row_y(6)), packed(kGrid)) << "last of the six rows";
    EXPECT_EQ(at(900, row_y(7)), packed(kBody)) << "no line under a missing row";

    // Header boxes: "Name" from x 12 to 142, "Size" to 212, "Type" to 322.
    EXPECT_EQ(at(100, T + 10), packed(kBoxFill));
    EXPECT_EQ(at(100, T + 1), packed(kLine));
    EXPECT_EQ(at(100, T + 20), packed(kLine));
    EXPECT_EQ(at(L + 2 + 130, T + 10), packed(kLine));
    EXPECT_EQ(at(300, T + 10), packed(kBoxFill));
    EXPECT_EQ(at(400, T + 10), packed(kBody)) << "nothing right of the last column";

    EXPECT_GT(count(L + 7, T + 2, L + 130, T + 20, kText), 0) << "title \"Name\"";
    EXPECT_GT(count(L + 7, row_y(0), L + 130, row_y(1), kText), 0) << "cell alpha.txt";
    EXPECT_GT(count(L + 7, row_y(1), L + 130, row_y(2), kText), 0) << "text on the selection";
}

TEST_F(ListViewDraw, disabled_list_draws_all_text_in_disabled_colour) {
    ListView list = make_list();
    list.enabled = false;
    list.draw();
    EXPECT_EQ(count(L, T, L + W, T + H, kText), 0);
    EXPECT_GT(count(L + 7, T + 2, L + 130, T + 20, kDisabled), 0) << "header title";
    EXPECT_GT(count(L + 7, row_y(0), L + 130, row_y(1), kDisabled), 0) << "cell";
    EXPECT_EQ(at(100, T + 10), packed(kBoxFill)) << "header box keeps the style";
    EXPECT_EQ(at(100, T + 1), packed(kLine));
}

TEST_F(ListViewDraw, narrow_column_shows_nothing_and_clipped_text_keeps_to_its_column) {
    ListView list = make_list();
    list.columns.clear();
    list.add_column("", 15);
    list.add_column("", 60);
    list.add_column("", 200);
    list.rows = {{"WWWW", std::string(20, 'W'), "x"}, {"WWWW"}, {}, {"a", "b", "c", "d", "e"}};
    list.draw();
    // Column x positions 12, 27, 87; text starts 5 pixels in; room is width - 8.
    EXPECT_EQ(count(L + 2, row_y(0), L + 17, row_y(1), kText), 0);
    EXPECT_EQ(count(L + 2, row_y(1), L + 17, row_y(2), kText), 0);
    EXPECT_GT(count(32, row_y(0), 32 + 52, row_y(1), kText), 0);
    EXPECT_EQ(count(32 + 52, row_y(0), 92, row_y(1), kText), 0) << "clipped to 52 pixels";
    EXPECT_GT(count(92, row_y(0), 287, row_y(1), kText), 0) << "third cell";
    EXPECT_EQ(count(L + 2, row_y(2), L + W - 2, row_y(3), kText), 0) << "empty row";
    EXPECT_EQ(at(900, row_y(3)), packed(kGrid)) << "an empty row still has its line";
    EXPECT_EQ(count(287, row_y(3), L + W - 2, row_y(4), kText), 0) << "cells beyond the columns";
}

TEST_F(ListViewDraw, line_lists_draw_selection_icon_and_first_cell) {
    struct Case {
        int mode, line, icon_x0, icon_y0, icon_x1, icon_y1, text_x;
    };
    for (const Case& c : {Case{view_list, 20, 6, 3, 20, 17, 26},
                          Case{view_large_list, 30, 6, 4, 28, 26, 34},
                          Case{42, 20, 6, 3, 20, 17, 26}}) {
        SCOPED_TRACE(c.mode);
        ListView list = make_list();
        list.view_mode = c.mode;
        list.selected = 2;
        list.first_visible = 1;
        list.draw();
        const int y1 = T + 2 + 1 * c.line;  // row 2 is the second line
        EXPECT_EQ(at(900, y1 + c.line / 2), packed(kSelection));
        EXPECT_EQ(at(900, y1 - 1), packed(kBody));
        EXPECT_EQ(at(900, y1 + c.line), packed(kBody));
        const int cx = L + (c.icon_x0 + c.icon_x1) / 2, cy = y1 + (c.icon_y0 + c.icon_y1) / 2;
        EXPECT_EQ(at(cx, cy), packed(kBoxFill));
        EXPECT_EQ(at(cx, y1 + c.icon_y0), packed(kLine));
        EXPECT_GT(count(L + c.text_x, y1, L + 200, y1 + c.line, kText), 0);
        EXPECT_EQ(count(L + 200, y1, L + W - 2, y1 + c.line, kText), 0) << "only the first cell";
        // Five rows from row 1 fit; nothing is drawn after the last.
        const int last = T + 2 + 5 * c.line;
        EXPECT_EQ(count(L + 2, last, L + W - 2, last + c.line, kBoxFill), 0);
    }
}

TEST_F(ListViewDraw, icon_grid_cells_selection_and_centred_caption) {
    ListView list = make_list();
    list.view_mode = view_icons;
    list.selected = 1;
    list.first_visible = 3;  // no scrolling in this layout
    list.rows.clear();
    for (int i = 0; i < 40; ++i) list.rows.push_back({i == 1 ? "beta.png" : "x"});
    list.draw();

    // Cell 1 at (92, 14), 74 x 62; icon (112, 17)-(146, 51).
    EXPECT_EQ(at(93, 15), packed(kSelection));
    EXPECT_EQ(at(92 + 73, 14 + 61), packed(kSelection));
    EXPECT_EQ(at(92 + 74, 14 + 30), packed(kBody));
    EXPECT_EQ(at(129, 34), packed(kBoxFill));
    EXPECT_EQ(at(129, 17), packed(kLine));
    EXPECT_EQ(at(14 + 37, 14 + 20), packed(kBoxFill)) << "cell 0 drawn from row 0";

    // The caption is centred in the 74-pixel cell.
    const int caption_w = text_width(styles.styles[0].font, "beta.png");
    ASSERT_LT(caption_w, 69);
    const int cap_x0 = 92 + (74 - caption_w) / 2, cap_x1 = cap_x0 + caption_w;
    const int caption_top = 14 + 40;
    EXPECT_GT(count(cap_x0, caption_top, cap_x1, caption_top + 22, kText), 0);
    EXPECT_EQ(count(92, caption_top, cap_x0, caption_top + 22, kText), 0);
    EXPECT_EQ(count(cap_x1, caption_top, 92 + 74, caption_top + 22, kText), 0);

    // 11 cells per line; three lines fit in 220 pixels (the fourth would end at 278).
    EXPECT_EQ(at(L + 10 * 78 + 4 + 37, 14 + 20), packed(kBoxFill)) << "cell 10";
    EXPECT_EQ(at(L + 4 + 37, 14 + 66 + 20), packed(kBoxFill)) << "cell 11 starts line 2";
    EXPECT_EQ(at(L + 4 + 37, 14 + 2 * 66 + 20), packed(kBoxFill)) << "line 3";
    EXPECT_EQ(count(L + 2, 14 + 3 * 66, L + W - 2, T + H - 1, kBoxFill), 0) << "no line 4";
}

TEST_F(ListViewDraw, frame_stays_square_in_rounded_look) {
    rounded_look().look_enabled = true;
    ListView list = make_list();
    list.selected = 0;
    list.draw();
    EXPECT_EQ(at(L, T), packed(kLine));
    EXPECT_EQ(at(L + W - 1, T + H - 1), packed(kLine));
    EXPECT_EQ(at(L + 1, T + H - 2), packed(kBody));
    EXPECT_EQ(at(900, row_y(0) + 8), packed(kSelection));
    EXPECT_EQ(at(900, row_y(2)), packed(kGrid));
}

TEST_F(ListViewDraw, hidden_list_sends_nothing) {
    ListView list = make_list();
    list.visible = false;
    XSync(display, False);
    const unsigned long before = NextRequest(display);
    list.draw();
    EXPECT_EQ(NextRequest(display), before);
}

TEST_F(ListViewDraw, degenerate_sizes_paint_nothing_outside) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 50}, std::pair{50, 0},
                               std::pair{-30, -30}, std::pair{-1, 200}}) {
        ListView list = make_list(400, 240, w, h);
        list.draw();
    }
    ListView one = make_list(400, 240, 1, 1);
    one.columns.clear();  // header boxes are not cut to the list
    one.draw();
    EXPECT_EQ(at(400, 240), packed(kBody));
    XSync(display, False);
    EXPECT_EQ(count(0, 235, 960, 280, RgbTriple{255, 255, 255}), 960 * 45 - 1);
}

// Every field a caller may set, at its extremes, in every layout: drawing and
// pressing must neither fault nor send a request the server rejects (the
// default X error handler would end the test program).
TEST_F(ListViewDraw, extreme_fields_draw_and_press_without_fault) {
    struct Variant {
        const char* name;
        void (*apply)(ListView&);
    };
    const Variant variants[] = {
        {"first_visible_max", [](ListView& l) { l.first_visible = INT_MAX; }},
        {"first_visible_min", [](ListView& l) { l.first_visible = INT_MIN; }},
        {"selected_extremes", [](ListView& l) { l.selected = INT_MIN; l.first_visible = 0; }},
        {"column_widths",
         [](ListView& l) {
             l.columns = {{"a", INT_MAX}, {"b", INT_MAX}, {"c", INT_MIN}, {"d", -5}, {"e", 0},
                          {"f", 7}, {"g", 16}};
         }},
        {"no_columns", [](ListView& l) { l.columns.clear(); }},
        {"ragged_rows",
         [](ListView& l) {
             l.rows = {{}, {"only"}, std::vector<std::string>(50, "many"), {"", "", ""},
                       {std::string(100000, 'W')}};
         }},
        {"no_rows", [](ListView& l) { l.rows.clear(); }},
        {"row_height_zero", [](ListView& l) { l.row_height = 0; }},
        {"row_height_negative", [](ListView& l) { l.row_height = -7; }},
        {"row_height_max", [](ListView& l) { l.row_height = INT_MAX; }},
        {"row_height_one", [](ListView& l) { l.row_height = 1; }},
        {"header_extremes", [](ListView& l) { l.header_height = INT_MIN; }},
        {"header_max", [](ListView& l) { l.header_height = INT_MAX; }},
        {"far_right", [](ListView& l) { l.left = INT_MAX - 10; l.right = INT_MAX; }},
        {"far_left", [](ListView& l) { l.left = INT_MIN; l.right = INT_MIN + 300; }},
        {"whole_int_range", [](ListView& l) { l.left = INT_MIN; l.right = INT_MAX; l.top = INT_MIN; }},
    };
    for (const Variant& v : variants) {
        for (int mode : {0, 1, 2, 3, 7, -1}) {
            SCOPED_TRACE(std::string(v.name) + " mode " + std::to_string(mode));
            ListView list = make_list();
            list.view_mode = mode;
            list.selected = INT_MAX;
            v.apply(list);
            list.draw();
            list.enabled = false;
            list.draw();
            list.enabled = true;
            list.scroll_to_selected();
            for (int y : {list.top, list.top + 1, T + 100, list.bottom})
                list.press(list.left, y, 1);
            XSync(display, False);
        }
    }
    EXPECT_NE(at(955, 275), 0xFF000000u) << "the display still answers";
}

}  // namespace

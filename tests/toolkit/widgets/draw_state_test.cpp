// A widget's draw state changes with every field its draw reads, and stays
// put for what cannot change its pixels: callbacks, and list rows that cannot
// show. One table per widget type; each row is one change made to a widget
// that every row starts from.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/widgets/draw_state.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Whether a change must give the widget another draw state.
enum class Effect { changes, keeps };

template <typename W>
struct Row {
    const char* name;
    std::function<void(W&)> mutate;
    Effect effect = Effect::changes;
};

// Only the registries' addresses count in a draw state; neither is ever
// drawn with. The same holds for the connection and the GC, which stand in
// for another client's here.
StyleSet registry, other_registry;
char stand_in;

// Where every row's widget stands before its change: a visible, enabled
// widget in a registry, with a named style.
template <typename W>
W placed(W widget) {
    widget.window = 0x400001;
    widget.styles = &registry;
    widget.left = 10;
    widget.top = 20;
    widget.right = 310;
    widget.bottom = 220;
    widget.style_name = "button";
    return widget;
}

// What every draw reads of the Widget part: where, into which window, with
// which styles, and whether at all.
template <typename W>
std::vector<Row<W>> widget_part_rows() {
    return {
        {"left edge", [](W& w) { w.left += 1; }},
        {"top edge", [](W& w) { w.top += 1; }},
        {"right edge", [](W& w) { w.right += 1; }},
        {"bottom edge", [](W& w) { w.bottom += 1; }},
        {"moved whole", [](W& w) {
             w.left += 5;
             w.right += 5;
         }},
        {"another connection", [](W& w) { w.display = reinterpret_cast<Display*>(&stand_in); }},
        {"another GC", [](W& w) { w.gc = reinterpret_cast<GC>(&stand_in); }},
        {"another window", [](W& w) { w.window += 1; }},
        {"another screen", [](W& w) { w.screen += 1; }},
        {"another registry", [](W& w) { w.styles = &other_registry; }},
        {"another style", [](W& w) { w.style_name = "label"; }},
        {"the current style", [](W& w) { w.style_name.clear(); }},
        {"hidden", [](W& w) { w.visible = false; }},
    };
}

// Each row applied to a copy of `base`: its draw state must differ from the
// base's exactly when the row says so.
template <typename W>
void check_rows(const W& base, std::vector<Row<W>> rows, std::vector<Row<W>> own_rows) {
    rows.insert(rows.end(), own_rows.begin(), own_rows.end());
    const std::string before = draw_state(base);
    EXPECT_EQ(draw_state(base), before) << "the same widget packs alike";
    for (const Row<W>& row : rows) {
        W changed = base;
        row.mutate(changed);
        const bool differs = draw_state(changed) != before;
        if (row.effect == Effect::changes)
            EXPECT_TRUE(differs) << row.name << ": the draw reads it, yet the state did not change";
        else
            EXPECT_FALSE(differs) << row.name << ": the draw cannot show it, yet the state changed";
    }
}

TEST(DrawStateTest, label_state_follows_every_field_its_draw_reads) {
    Label base = placed(Label{});
    base.text = "Power 12.5 W";
    base.selectable = true;
    base.selection_start = 2;
    base.selection_end = 5;
    check_rows(base, widget_part_rows<Label>(),
               {
                   {"text", [](Label& l) { l.text = "Power 12.6 W"; }},
                   {"disabled", [](Label& l) { l.enabled = false; }},
                   {"horizontal alignment", [](Label& l) { l.h_align = 0.5; }},
                   {"vertical alignment", [](Label& l) { l.v_align = 0.0; }},
                   {"wrapped", [](Label& l) { l.wrap = true; }},
                   {"not selectable", [](Label& l) { l.selectable = false; }},
                   {"markers shown", [](Label& l) { l.mnemonic = false; }},
                   {"selection start", [](Label& l) { l.selection_start = 1; }},
                   {"selection end", [](Label& l) { l.selection_end = 7; }},
                   {"disabled colour", [](Label& l) { l.disabled_rgb.g += 1; }},
                   {"selection colour", [](Label& l) { l.selection_rgb.b += 1; }},
               });
}

TEST(DrawStateTest, button_state_follows_every_field_its_draw_reads) {
    Button base = placed(Button{});
    base.text = "Stop";
    check_rows(base, widget_part_rows<Button>(),
               {
                   {"caption", [](Button& b) { b.text = "Stip"; }},
                   {"disabled", [](Button& b) { b.enabled = false; }},
                   {"focused", [](Button& b) { b.focused = true; }},
                   {"pressed", [](Button& b) { b.pressed = true; }},
                   {"hovered", [](Button& b) { b.hovered = true; }},
                   {"disabled colour", [](Button& b) { b.disabled_rgb.r += 1; }},
                   {"click action", [](Button& b) { b.on_click = [] {}; }, Effect::keeps},
               });
}

TEST(DrawStateTest, graph_state_follows_every_field_its_draw_reads) {
    Graph base = placed(Graph{});
    base.add_series("watts", {0, 100, 200}, {4.0, 6.5, 5.0, 9.0, 7.5});
    Series candles;
    candles.name = "cpu";
    candles.kind = series_candles;
    candles.candles = {{1, 3, 0.5, 2}, {2, 4, 1.5, 3.5}, {3.5, 3.6, 1, 1.2}};
    base.series.push_back(candles);
    base.x_labels = {"0s", "2s", "4s", "6s", "8s"};
    // A fixed range, so the range's ends are read; hovering inside the plot,
    // so the crosshair's point is.
    base.auto_range = false;
    base.y_min = 0;
    base.y_max = 10;
    base.hovering = true;
    base.hover_x = 150;
    base.hover_y = 100;
    check_rows(base, widget_part_rows<Graph>(),
               {
                   {"another series", [](Graph& g) { g.add_series("more", {1, 2, 3}, {1, 2}); }},
                   {"a series dropped", [](Graph& g) { g.series.pop_back(); }},
                   {"a value", [](Graph& g) { g.series[0].values[2] = 5.5; }},
                   {"a value appended", [](Graph& g) { g.series[0].values.push_back(3); }},
                   {"series name", [](Graph& g) { g.series[0].name = "Watts"; }},
                   {"series colour", [](Graph& g) { g.series[0].rgb.g += 1; }},
                   {"series kind", [](Graph& g) { g.series[1].kind = series_bars; }},
                   {"a candle", [](Graph& g) { g.series[1].candles[1].high = 4.5; }},
                   {"a candle's open", [](Graph& g) { g.series[1].candles[0].open = 1.5; }},
                   {"a candle's low", [](Graph& g) { g.series[1].candles[2].low = 0.9; }},
                   {"a candle's close", [](Graph& g) { g.series[1].candles[2].close = 1.3; }},
                   {"rising colour", [](Graph& g) { g.series[1].up_rgb.r += 1; }},
                   {"falling colour", [](Graph& g) { g.series[1].down_rgb.b += 1; }},
                   {"an x label", [](Graph& g) { g.x_labels[3] = "7s"; }},
                   {"an x label appended", [](Graph& g) { g.x_labels.push_back("10s"); }},
                   {"view offset", [](Graph& g) { g.view_offset = 0.5; }},
                   {"view span", [](Graph& g) { g.view_span = 3; }},
                   {"range from the data", [](Graph& g) { g.auto_range = true; }},
                   {"range low end", [](Graph& g) { g.y_min = -1; }},
                   {"range high end", [](Graph& g) { g.y_max = 12; }},
                   {"least plot margin", [](Graph& g) { g.min_plot_margin += 4; }},
                   {"label band", [](Graph& g) { g.bottom_margin += 4; }},
                   {"not hovering", [](Graph& g) { g.hovering = false; }},
                   {"hover column", [](Graph& g) { g.hover_x += 1; }},
                   {"hover row", [](Graph& g) { g.hover_y += 1; }},
                   {"background", [](Graph& g) { g.bg_rgb.r -= 1; }},
                   {"grid colour", [](Graph& g) { g.grid_rgb.g -= 1; }},
                   {"axis colour", [](Graph& g) { g.axis_rgb.b -= 1; }},
                   {"view listener", [](Graph& g) { g.on_view_changed = [](double*, double*) {}; },
                    Effect::keeps},
               });
}

std::vector<std::vector<std::string>> numbered_rows(int count) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"row " + std::to_string(i), std::to_string(i * 3) + " W", "battery"});
    return rows;
}

// The report layout, 200 pixels high under a 20-pixel header with 18-pixel
// rows: nine lines, rows 2 to 10 from first_visible 2.
TEST(DrawStateTest, report_list_state_follows_every_field_its_draw_reads) {
    ListView base = placed(ListView{});
    base.view_mode = view_report;
    base.columns = {{"Time", 80}, {"Watts", 90}, {"Source", 100}};
    base.rows = numbered_rows(30);
    base.first_visible = 2;
    base.selected = 4;
    check_rows(base, widget_part_rows<ListView>(),
               {
                   {"disabled", [](ListView& l) { l.enabled = false; }},
                   {"icon layout", [](ListView& l) { l.view_mode = view_icons; }},
                   {"line layout", [](ListView& l) { l.view_mode = view_list; }},
                   {"large line layout", [](ListView& l) { l.view_mode = view_large_list; }},
                   {"a column title", [](ListView& l) { l.columns[1].title = "W"; }},
                   {"a column width", [](ListView& l) { l.columns[2].width += 1; }},
                   {"a column added", [](ListView& l) { l.add_column("Note", 60); }},
                   {"first shown row's cell", [](ListView& l) { l.rows[2][1] = "7 W"; }},
                   {"last shown row's cell", [](ListView& l) { l.rows[10][2] = "mains"; }},
                   {"a shown row loses a cell", [](ListView& l) { l.rows[5].pop_back(); }},
                   {"rows end inside the view", [](ListView& l) { l.rows.resize(6); }},
                   {"selection", [](ListView& l) { l.selected = 5; }},
                   {"scrolled", [](ListView& l) { l.first_visible = 3; }},
                   {"header height", [](ListView& l) { l.header_height += 1; }},
                   {"row height", [](ListView& l) { l.row_height += 1; }},
                   {"body colour", [](ListView& l) { l.body_rgb.r -= 1; }},
                   {"selection colour", [](ListView& l) { l.selection_rgb.g += 1; }},
                   {"grid colour", [](ListView& l) { l.grid_rgb.b += 1; }},
                   {"disabled colour", [](ListView& l) { l.disabled_rgb.r += 1; }},
                   {"row above the view", [](ListView& l) { l.rows[1][0] = "hidden"; },
                    Effect::keeps},
                   {"row below the view", [](ListView& l) { l.rows[11][0] = "hidden"; },
                    Effect::keeps},
                   {"row appended below the view",
                    [](ListView& l) { l.rows.push_back({"more", "1 W", "battery"}); },
                    Effect::keeps},
                   {"selection listener", [](ListView& l) { l.on_select = [] {}; }, Effect::keeps},
               });
}

// A report list of negative row height draws its lines upwards, as many as
// its height over that row height says, past its own height in rows: the
// cells of each of them count.
TEST(DrawStateTest, report_list_with_a_negative_row_height_counts_every_row_it_draws) {
    ListView base = placed(ListView{});
    base.view_mode = view_report;
    base.bottom = base.top + 10;
    base.header_height = 20;
    base.row_height = -1;  // (10 - 20 - 4) / -1: fourteen lines
    base.rows = numbered_rows(30);
    ListView changed = base;
    changed.rows[13][0] = "drawn";
    EXPECT_NE(draw_state(changed), draw_state(base));
    changed = base;
    changed.rows[14][0] = "not drawn";
    EXPECT_EQ(draw_state(changed), draw_state(base));
}

// The line layouts draw rows of their own height, at least a pixel each: a
// row past a whole list height of rows after first_visible cannot show. The
// icon grid shows its first rows.
TEST(DrawStateTest, line_and_icon_list_state_follows_the_rows_they_show) {
    for (const int mode : {view_list, view_large_list, view_icons}) {
        SCOPED_TRACE("layout " + std::to_string(mode));
        ListView base = placed(ListView{});
        base.view_mode = mode;
        base.rows = numbered_rows(400);
        base.selected = 0;
        // The icon grid starts at the first row whatever a line layout left
        // scrolled.
        if (mode == view_icons) base.first_visible = 5;
        std::vector<Row<ListView>> rows = {
            {"first row's caption", [](ListView& l) { l.rows[0][0] = "first"; }},
            {"first row emptied", [](ListView& l) { l.rows[0].clear(); }},
            {"selection", [](ListView& l) { l.selected = 1; }},
        };
        if (mode != view_icons) {
            rows.push_back({"scrolled", [](ListView& l) { l.first_visible = 1; }});
            // Scrolled before the first row, a line list shows none.
            rows.push_back({"scrolled before the rows", [](ListView& l) { l.first_visible = -1; }});
            rows.push_back({"the other line layout", [mode](ListView& l) {
                                l.view_mode = mode == view_list ? view_large_list : view_list;
                            }});
            rows.push_back(
                {"row past the view", [](ListView& l) { l.rows[399][0] = "x"; }, Effect::keeps});
        }
        check_rows(base, {}, rows);
    }
}

}  // namespace

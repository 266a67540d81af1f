// A list of text rows: report with header, two line lists, an icon grid.
#pragma once

#include "toolkit/widgets/widget.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The four layouts.
enum ListViewMode : int { view_icons = 0, view_list = 1, view_large_list = 2, view_report = 3 };

struct ListColumn {
    std::string title;
    int width = 0;  // pixels
};

struct ListView : Widget {
    int view_mode = view_report;
    std::vector<ListColumn> columns;
    std::vector<std::vector<std::string>> rows;
    int selected = 0;
    int first_visible = 0;   // first row shown in the line layouts
    int header_height = 20;
    int row_height = 18;
    RgbTriple body_rgb{255, 255, 255};       // theme bg when a theme is selected
    RgbTriple selection_rgb{180, 205, 240};
    RgbTriple grid_rgb{215, 215, 215};       // theme border
    RgbTriple disabled_rgb{140, 140, 140};   // theme muted
    std::function<void()> on_select;         // after a press or key moved the selection

    ListView() = default;
    ListView(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
             int width, int height);

    void add_column(std::string title, int width);
    // Draws into the window now, then XFlush.
    void draw();
    // Records the draw into `list`.
    void draw(DrawList& list);
    // True when the press belongs to the list (selection may or may not change).
    bool press(int x, int y, int button);
    // Moves first_visible so the selected row is shown (line layouts only).
    void scroll_to_selected();
};

// Icons one row of the list's icon grid holds (at least 1).
int icon_grid_columns(const ListView& list);

// `text` shortened until text + ".." fits, or ".." alone.
std::string clip_with_dots(std::string_view text, const std::function<bool(std::string_view)>& fits);

// What a report cell shows in a column `column_width` pixels wide, measured in
// `font` (8 pixels per byte when null): nothing when the room (width - 8) is
// 7 or less, the text when it fits the room, else the text clipped with "..".
std::string report_cell_text(XFontStruct* font, std::string_view text, int column_width);

// List view: construction, the four layouts, clipping, presses and scrolling.
//
// Sections: geometry helpers; drawing primitives; the three layouts; public
// operations.
//
// Indices and coordinates are combined in 64 bits: first_visible, selected,
// the sizes and the column widths are public fields a caller may set to
// anything, and first_visible + k or a sum of column widths must not overflow.
#include "toolkit/widgets/list_view.h"

#include "framework/themes.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace {

// ---- geometry helpers -------------------------------------------------------

using i64 = long long;

// The X protocol carries coordinates as 16-bit signed values and sizes as
// 16-bit unsigned ones; anything outside would wrap around on the wire and
// land somewhere else entirely, so such primitives are cut or skipped.
constexpr i64 coord_min = -32768;
constexpr i64 coord_max = 32767;

bool in_coord_range(i64 v) { return v >= coord_min && v <= coord_max; }

// Icon grid cells: a 78 x 66 pitch holding a 74 x 62 selection, the icon and
// a caption that must stay narrower than 69 pixels.
constexpr i64 icon_pitch_x = 78;
constexpr i64 icon_pitch_y = 66;
constexpr i64 icon_cell_w = 74;
constexpr i64 icon_cell_h = 62;
constexpr i64 icon_caption_limit = 68;

// Line height of the line lists; modes the list does not know draw like the
// small list.
i64 list_line_height(int view_mode) { return view_mode == view_large_list ? 30 : 20; }

i64 floor_div(i64 a, i64 b) {
    const i64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

i64 icon_columns(i64 w) { return std::max<i64>(w / icon_pitch_x, 1); }

RgbTriple to_triple(Rgb c) { return {c.r, c.g, c.b}; }

// ---- drawing primitives -----------------------------------------------------

struct Canvas {
    Display* display = nullptr;
    DrawList* list = nullptr;
    GC gc = nullptr;
    Style box_style;              // header and icon boxes: the widget's own style
    XFontStruct* font = nullptr;  // the content style's font; null draws no text
    std::uint32_t text_pixel = 0;
    std::uint32_t selection_pixel = 0;
    std::uint32_t grid_pixel = 0;
    i64 ascent = 0, descent = 0;
    // Columns wider than the list, or long titles and first cells, would
    // reach past the list's rectangle, where nothing repaints what they leave.
    WidgetClip* clip = nullptr;
};

void fill_rect(const Canvas& c, i64 x, i64 y, i64 w, i64 h) {
    if (w <= 0 || h <= 0) return;
    const i64 x0 = std::max(x, coord_min), y0 = std::max(y, coord_min);
    const i64 x1 = std::min(x + w, coord_max + 1), y1 = std::min(y + h, coord_max + 1);
    if (x1 <= x0 || y1 <= y0) return;
    c.clip->cover(x0, y0, x1, y1);
    c.list->fill_rectangle(c.gc, static_cast<int>(x0), static_cast<int>(y0),
                           static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
}

void fill_selection(const Canvas& c, i64 x, i64 y, i64 w, i64 h) {
    XSetForeground(c.display, c.gc, c.selection_pixel);
    fill_rect(c, x, y, w, h);
}

void draw_grid_line(const Canvas& c, i64 x0, i64 x1, i64 y) {
    if (!in_coord_range(y)) return;
    XSetForeground(c.display, c.gc, c.grid_pixel);
    c.list->line(c.gc, static_cast<int>(std::clamp(x0, coord_min, coord_max)),
                 static_cast<int>(y), static_cast<int>(std::clamp(x1, coord_min, coord_max)),
                 static_cast<int>(y));
}

// An inverted or unaddressable box is left out rather than handed on: its
// negative size would become a huge unsigned one further down.
void draw_box_at(const Canvas& c, i64 x0, i64 y0, i64 x1, i64 y1) {
    if (x1 < x0 || y1 < y0) return;
    if (!in_coord_range(x0) || !in_coord_range(y0) || !in_coord_range(x1) || !in_coord_range(y1))
        return;
    // The plain outline runs along column x1 and row y1.
    c.clip->cover(x0, y0, x1 + 1, y1 + 1);
    draw_box(*c.list, c.gc, c.box_style, static_cast<int>(x0), static_cast<int>(y0),
             static_cast<int>(x1), static_cast<int>(y1));
}

void draw_text(const Canvas& c, i64 x, i64 y, std::string_view text) {
    if (c.font == nullptr || text.empty()) return;
    if (!in_coord_range(x) || !in_coord_range(y) || text.size() > INT_MAX) return;
    c.clip->cover_text(c.font, x, y, text);
    XSetFont(c.display, c.gc, c.font->fid);
    XSetForeground(c.display, c.gc, c.text_pixel);
    c.list->string(c.gc, c.font, static_cast<int>(x), static_cast<int>(y), text);
}

// The text unchanged when its width is at most `limit`, else clip_with_dots
// under the same rule. Core font widths are sums of per-character advances,
// so width(prefix + "..") is width(prefix) + width(".."): measuring the
// prefixes once keeps a long cell linear instead of quadratic.
std::string shown_text(XFontStruct* font, std::string_view text, i64 limit) {
    if (text_width(font, text) <= limit) return std::string(text);
    std::vector<i64> prefix(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        prefix[i + 1] = prefix[i] + text_width(font, text.substr(i, 1));
    const i64 dots = text_width(font, "..");
    // Every candidate clip_with_dots asks about is a prefix followed by "..".
    return clip_with_dots(text, [&](std::string_view candidate) {
        return prefix[candidate.size() - 2] + dots <= limit;
    });
}

// ---- the three layouts ------------------------------------------------------

void draw_report(const ListView& list, const Canvas& c) {
    const i64 left = list.left, top = list.top, right = list.right;
    const i64 w = right - left, h = i64{list.bottom} - top;
    const i64 header = list.header_height, row_h = list.row_height;

    std::vector<i64> column_x(list.columns.size());
    i64 x = left + 2;
    for (std::size_t i = 0; i < list.columns.size(); ++i) {
        column_x[i] = x;
        x += list.columns[i].width;
    }

    for (std::size_t i = 0; i < list.columns.size(); ++i) {
        const ListColumn& col = list.columns[i];
        draw_box_at(c, column_x[i], top + 1, column_x[i] + col.width, top + header);
        draw_text(c, column_x[i] + 5, top + (header + c.ascent - c.descent - 1) / 2 + 1, col.title);
    }

    if (row_h == 0) return;
    const i64 lines = (h - header - 4) / row_h;
    if (lines <= 0 || list.first_visible < 0) return;

    const i64 row_count = static_cast<i64>(list.rows.size());
    for (i64 k = 0; k < lines; ++k) {
        const i64 r = list.first_visible + k;
        if (r >= row_count) break;
        const i64 y = top + header + 2 + k * row_h;
        if (r == list.selected) fill_selection(c, left + 2, y, w - 4, row_h);
        draw_grid_line(c, left + 2, right - 2, y + row_h);
        if (c.font == nullptr) continue;  // cells are text only

        const std::vector<std::string>& cells = list.rows[static_cast<std::size_t>(r)];
        const std::size_t shown = std::min(cells.size(), list.columns.size());
        const i64 baseline = y + (row_h + c.ascent - c.descent) / 2;
        for (std::size_t i = 0; i < shown; ++i) {
            if (cells[i].empty()) continue;
            if (!in_coord_range(column_x[i] + 5) || !in_coord_range(baseline)) continue;
            draw_text(c, column_x[i] + 5, baseline,
                      report_cell_text(c.font, cells[i], list.columns[i].width));
        }
    }
}

void draw_line_list(const ListView& list, const Canvas& c) {
    const i64 left = list.left, top = list.top;
    const i64 w = i64{list.right} - left, h = i64{list.bottom} - top;
    const bool large = list.view_mode == view_large_list;
    const i64 b = list_line_height(list.view_mode);

    const i64 lines = (h - 4) / b;
    if (lines <= 0 || list.first_visible < 0) return;

    const i64 row_count = static_cast<i64>(list.rows.size());
    for (i64 k = 0; k < lines; ++k) {
        const i64 r = list.first_visible + k;
        if (r >= row_count) break;
        const i64 y = top + 2 + k * b;
        if (r == list.selected) fill_selection(c, left + 2, y, w - 4, b);
        if (large)
            draw_box_at(c, left + 6, y + 4, left + 28, y + 26);
        else
            draw_box_at(c, left + 6, y + 3, left + 20, y + 17);
        const std::vector<std::string>& cells = list.rows[static_cast<std::size_t>(r)];
        if (!cells.empty())
            draw_text(c, left + (large ? 34 : 26), y + (c.ascent + b - c.descent) / 2, cells[0]);
    }
}

void draw_icon_grid(const ListView& list, const Canvas& c) {
    const i64 left = list.left, top = list.top, bottom = list.bottom;
    const i64 per_line = icon_columns(i64{list.right} - left);

    const i64 row_count = static_cast<i64>(list.rows.size());
    for (i64 i = 0; i < row_count; ++i) {
        const i64 x = left + (i % per_line) * icon_pitch_x + 4;
        const i64 y = top + (i / per_line) * icon_pitch_y + 4;
        if (y + icon_pitch_y > bottom) break;
        if (i == list.selected) fill_selection(c, x, y, icon_cell_w, icon_cell_h);
        draw_box_at(c, x + 20, y + 3, x + 54, y + 37);

        const std::vector<std::string>& cells = list.rows[static_cast<std::size_t>(i)];
        if (cells.empty() || c.font == nullptr || cells[0].empty()) continue;
        const std::string caption = shown_text(c.font, cells[0], icon_caption_limit);
        const i64 caption_top = y + 40;
        const i64 baseline = caption_top + floor_div(22 + c.ascent - c.descent, 2);
        const i64 caption_x = x + floor_div(icon_cell_w - text_width(c.font, caption), 2);
        draw_text(c, caption_x, baseline, caption);
    }
}

}  // namespace

// ---- public operations ------------------------------------------------------

ListView::ListView(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x,
                   int y, int width, int height)
    : Widget(display, screen, window, gc, styles, x, y, width, height, "TListView", "TListView") {
    if (const Theme* theme = current_theme()) {
        body_rgb = to_triple(theme->bg);
        grid_rgb = to_triple(theme->border);
        disabled_rgb = to_triple(theme->muted);
    }
    columns = {{"Name", 130}, {"Size", 70}, {"Type", 110}};
    rows = {
        {"alpha.txt", "12 KB", "Text file"},
        {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"},
        {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},
        {"zeta.dat", "96 KB", "Data file"},
    };
}

int icon_grid_columns(const ListView& list) {
    return static_cast<int>(std::min<i64>(icon_columns(i64{list.right} - list.left), INT_MAX));
}

void ListView::add_column(std::string title, int width) {
    columns.push_back({std::move(title), width});
}

void ListView::draw() {
    if (!visible || display == nullptr) return;
    draw_now(display, window, [this](DrawList& list) { draw(list); });
    XFlush(display);
}

void ListView::draw(DrawList& list) {
    if (!visible || display == nullptr) return;

    // Colours go to the style set's connection and screen, like the styles' own.
    Display* color_display = (styles != nullptr && styles->display != nullptr) ? styles->display
                                                                               : display;
    const int color_screen = (styles != nullptr && styles->display != nullptr) ? styles->screen
                                                                               : screen;
    const Style style = resolve_style(*this);
    const auto pixel_of = [&](RgbTriple c) {
        return alloc_color(color_display, color_screen, c.r, c.g, c.b);
    };

    Canvas c;
    c.display = display;
    c.list = &list;
    c.gc = gc;
    WidgetClip clip(*this, list);
    c.clip = &clip;
    c.box_style = style;
    const std::uint32_t body_pixel = pixel_of(body_rgb);
    c.selection_pixel = pixel_of(selection_rgb);
    c.grid_pixel = pixel_of(grid_rgb);

    // An empty rectangle shows nothing; drawing on would send the outline's
    // w - 1 of -1 as a 65535-pixel size and lay lines across the window.
    const i64 w = i64{right} - left, h = i64{bottom} - top;
    if (w <= 0 || h <= 0) return;

    XSetForeground(display, gc, body_pixel);
    fill_rect(c, left, top, w, h);
    XSetForeground(display, gc, style.line());
    XGCValues values{};
    values.line_width = std::clamp(style.border_width, 0, 65535);  // a 16-bit field on the wire
    XChangeGC(display, gc, GCLineWidth, &values);
    if (in_coord_range(left) && in_coord_range(top) && w - 1 <= 65535 && h - 1 <= 65535)
        list.rectangle(gc, static_cast<int>(left), static_cast<int>(top),
                       static_cast<unsigned>(w - 1), static_cast<unsigned>(h - 1));

    Style content = style;
    if (!enabled) {
        content.pixel[slot_text] = pixel_of(disabled_rgb);
        content.rgb[slot_text] = disabled_rgb;
        content.rgb_known = true;
    }
    c.font = content.font;
    c.text_pixel = content.text_color();
    if (c.font != nullptr) {
        c.ascent = c.font->ascent;
        c.descent = c.font->descent;
    }

    switch (view_mode) {
    case view_report: draw_report(*this, c); break;
    case view_icons: draw_icon_grid(*this, c); break;
    default: draw_line_list(*this, c); break;
    }
    clip.release();
}

std::string clip_with_dots(std::string_view text,
                           const std::function<bool(std::string_view)>& fits) {
    std::string candidate;
    candidate.reserve(text.size() + 2);
    for (;;) {
        candidate.assign(text);
        candidate += "..";
        if (fits(candidate) || text.empty()) return candidate;
        text.remove_suffix(1);
    }
}

std::string report_cell_text(XFontStruct* font, std::string_view text, int column_width) {
    const i64 room = i64{column_width} - 8;
    if (room <= 7) return {};
    return shown_text(font, text, room);
}

bool ListView::press(int x, int y, int button) {
    if (!visible) return false;
    if (!contains(x, y)) return false;
    const i64 w = i64{right} - left, h = i64{bottom} - top;
    // The body is drawn square, yet a press in a corner the rounded look
    // would cut off still misses, as it does on the buttons.
    if (rounded_active() && w <= INT_MAX && h <= INT_MAX) {
        const int radius = corner_radius_for(static_cast<int>(w), static_cast<int>(h), 0);
        if (!point_in_rounded_rect(x, y, left, top, right, bottom, radius)) return false;
    }
    if (!enabled || button != 1) return false;

    const i64 px = x, py = y;
    i64 r = 0;
    if (view_mode == view_report) {
        if (py < i64{top} + header_height) return true;
        if (row_height == 0) return true;
        r = (py - top - header_height - 2) / row_height + first_visible;
    } else if (view_mode == view_icons) {
        const i64 column = (px - left - 4) / icon_pitch_x;
        const i64 line = (py - top - 4) / icon_pitch_y;
        if (column < 0 || line < 0) return true;
        const i64 per_line = icon_columns(w);
        if (column >= per_line) return true;
        r = line * per_line + column;
    } else {
        r = (py - top - 2) / list_line_height(view_mode) + first_visible;
    }
    if (r < 0 || r >= static_cast<i64>(rows.size()) || r > INT_MAX) return true;

    selected = static_cast<int>(r);
    if (on_select) on_select();
    return true;
}

void ListView::scroll_to_selected() {
    if (view_mode < view_list || view_mode > view_report) return;
    const bool report = view_mode == view_report;
    const i64 space = i64{bottom} - top - (report ? header_height : 0);
    const i64 line_h = report ? row_height : list_line_height(view_mode);
    if (line_h == 0) return;
    // A list too short for one line still scrolls as if it had one, so the
    // selected row becomes the first one and never lies before first_visible.
    const i64 lines = std::max<i64>((space - 4) / line_h, 1);

    if (selected < first_visible) first_visible = selected;
    if (i64{selected} >= i64{first_visible} + lines)
        first_visible = static_cast<int>(i64{selected} - lines + 1);  // > old first_visible
}

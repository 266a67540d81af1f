// The application window's widgets: building them, the full redraw, and the
// redraw of what changed. Sections: the records of the last draws; the
// plain and the rounded redraw of what changed; building the widgets; the
// public operations.
#include "app/window_contents.h"

#include "app/probes.h"
#include "app/sampling.h"
#include "app/views.h"
#include "framework/console.h"
#include "framework/themes.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/widgets/draw_state.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// Theme slots the window reads (their positions in a theme's slot order).
enum ThemeSlotIndex : int { theme_bg = 0, theme_fg = 1, theme_surface = 2, theme_selection = 4,
                            theme_border = 5, theme_muted = 6 };

constexpr const char* font_pattern = "-misc-fixed-medium-r-normal--13-*";
constexpr const char* title_text = "ohmcurve -- power draw estimate in watts (real or estimated)";
constexpr const char* estimate_status =
    "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)";
constexpr const char* real_status = "ohmcurve: battery power sensor available (real watts shown)";
constexpr const char* estimate_notice = "(estimate only - not a measurement)";

RgbTriple triple(Rgb c) { return {c.r, c.g, c.b}; }

// What a widget's last draw left: its draw_state (empty before the first
// draw) and the window areas the draw may have changed, its rectangle and
// the ink of the boxes it composited.
struct DrawnWidget {
    std::string state;
    std::vector<Rect> ink;
    std::string panel;  // the chart's panel_state; empty for the others
    // The plain look's last draw, recorded; empty when it was not recorded
    // whole.
    std::optional<PaintRecording> recording;
    // The chart's last redraw of only its plot over its panel, recorded;
    // empty when the chart was drawn whole since.
    std::optional<PaintRecording> plot;
    // The list's last draw in the rounded look, recorded with its
    // composited boxes noted instead of drawn; empty when it is unknown.
    std::optional<PaintRecording> over_boxes;
};

// The widgets' records, in drawing order.
std::array<DrawnWidget, 8>& drawn_widgets() {
    static std::array<DrawnWidget, 8> widgets;
    return widgets;
}

// Whether the records were last drawn in the rounded look.
bool& drawn_rounded() {
    static bool rounded = false;
    return rounded;
}

// The strips cleared before the changing labels draw (they paint no
// background of their own), and the label rectangles themselves.
constexpr XRectangle status_strip{20, 40, 920, 26};
constexpr XRectangle summary_strip{20, 576, 920, 28};

void clear_strip(Display* display, Window window, const XRectangle& strip) {
    paint_clear_area(display, window, strip.x, strip.y, strip.width, strip.height);
}

Rect area_of(const XRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

XRectangle rectangle_of(const Rect& r) {
    auto coord = [](long long v) { return static_cast<short>(std::clamp<long long>(v, -32768, 32767)); };
    auto size = [](long long v) { return static_cast<unsigned short>(std::clamp<long long>(v, 0, 65535)); };
    return {coord(r.x0), coord(r.y0), size(r.x1 - std::max<long long>(r.x0, -32768)),
            size(r.y1 - std::max<long long>(r.y0, -32768))};
}

// The widget's closed rectangle: a frame may run along its right column and
// bottom row (the graph's does).
XRectangle widget_rectangle(const Widget& w) {
    return {static_cast<short>(w.left), static_cast<short>(w.top),
            static_cast<unsigned short>(std::max(w.width() + 1, 0)),
            static_cast<unsigned short>(std::max(w.height() + 1, 0))};
}

// The smallest rectangle holding both.
XRectangle bounding(const XRectangle& a, const XRectangle& b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return {static_cast<short>(left), static_cast<short>(top),
            static_cast<unsigned short>(right - left), static_cast<unsigned short>(bottom - top)};
}

bool same_areas(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Rect& x, const Rect& y) {
        return x.x0 == y.x0 && x.y0 == y.y0 && x.x1 == y.x1 && x.y1 == y.y1;
    });
}

// Whether any area of `a` shares a pixel with any of `b`.
bool areas_meet(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    for (const Rect& x : a) {
        for (const Rect& y : b) {
            if (!intersect(x, y).empty()) return true;
        }
    }
    return false;
}

// Draws the widget; what the draw may change: its rectangle and the ink of
// the boxes it composited.
template <typename W>
std::vector<Rect> draw_noting_ink(W& widget) {
    std::vector<Rect> ink{area_of(widget_rectangle(widget))};
    collect_composited_ink(&ink);
    widget.draw();
    collect_composited_ink(nullptr);
    return ink;
}

// Draws the widget and records its draw_state and what the draw covered.
template <typename W>
void draw_recording(W& widget, DrawnWidget& drawn) {
    drawn.plot.reset();
    drawn.over_boxes.reset();
    drawn.ink = draw_noting_ink(widget);
    // Taken after the draw: the graph's draw works out its margin.
    drawn.state = draw_state(widget);
    if constexpr (std::is_same_v<W, Graph>) drawn.panel = panel_state(widget);
}

// Ends the recording of a draw and sends it: when `compare` and its last
// recording tells, only where the two differ, after before_sending(changes);
// else all of it. `last` then holds this recording, or nothing when it was
// not recorded whole. The areas painted; nullopt: all the draw reaches.
template <class BeforeSending>
std::optional<std::vector<Rect>> send_recorded(std::optional<PaintRecording>& last, bool compare,
                                               BeforeSending before_sending) {
    PaintRecording now = paint_stop_recording();
    std::optional<std::vector<Rect>> changes;
    if (compare && last) changes = paint_changes(*last, now);
    before_sending(changes);
    paint_replay(now, changes ? &*changes : nullptr);
    if (now.whole) {
        last = std::move(now);
    } else {
        last.reset();
    }
    return changes;
}

// Draws the chart's plot again over its composited panel when the panel's
// own drawing is unchanged since the last draw (which composited it: that
// draw noted more than its rectangle); true when it did, with the areas it
// painted. Other widgets have no such part. The redraw is recorded: after
// one like it, only where the two differ is painted.
template <typename W>
bool redraw_inside(W& widget, DrawnWidget& drawn, std::vector<Rect>& painted) {
    if constexpr (std::is_same_v<W, Graph>) {
        if (drawn.ink.size() < 2 || drawn.panel != panel_state(widget)) return false;
        paint_start_recording(widget.display);
        const bool drew = widget.redraw_inside_panel();
        auto changes = send_recorded(drawn.plot, drew, [](const auto&) {});
        if (!drew) {
            drawn.plot.reset();
            return false;
        }
        painted = changes ? std::move(*changes)
                          : std::vector<Rect>{area_of(widget_rectangle(widget))};
        drawn.state = draw_state(widget);
        return true;
    } else {
        (void)widget;
        (void)drawn;
        (void)painted;
        return false;
    }
}

// Draws the list again over its composited boxes, which stay as they are:
// the draw is recorded with the boxes noted instead of drawn and compared
// with the last such recording. When the boxes are the same and the two
// differ only where the boxes are painted over or do not reach, only the
// differences are painted, and true is returned with their areas.
// Otherwise false, and the caller draws the list whole; the recording is
// then the one compared with next time. Other widgets have no such draw.
template <typename W>
bool redraw_over_boxes(W& widget, DrawnWidget& drawn, std::vector<Rect>& painted,
                       std::optional<PaintRecording>& recorded) {
    if constexpr (std::is_same_v<W, ListView>) {
        paint_start_recording(widget.display, true);
        const std::vector<Rect> ink = draw_noting_ink(widget);
        PaintRecording now = paint_stop_recording();
        std::optional<std::vector<Rect>> changes;
        if (drawn.over_boxes && same_areas(ink, drawn.ink))
            changes = paint_changes(*drawn.over_boxes, now);
        if (!changes || !paint_keeps_composites(now, *changes)) {
            recorded = std::move(now);
            return false;
        }
        paint_replay(now, &*changes);
        drawn.over_boxes = std::move(now);
        drawn.state = draw_state(widget);
        painted = std::move(*changes);
        return true;
    } else {
        (void)widget;
        (void)drawn;
        (void)painted;
        (void)recorded;
        return false;
    }
}

// Calls visit(widget, record, strip) for every widget in drawing order; the
// strip is the one cleared before the widget's text, or null.
template <typename Visit>
void each_widget(Visit&& visit) {
    WindowContents& c = window_contents();
    std::array<DrawnWidget, 8>& drawn = drawn_widgets();
    visit(c.title_label.get(), drawn[0], static_cast<const XRectangle*>(nullptr));
    visit(c.status_label.get(), drawn[1], &status_strip);
    visit(c.chart.get(), drawn[2], static_cast<const XRectangle*>(nullptr));
    visit(c.sample_list.get(), drawn[3], static_cast<const XRectangle*>(nullptr));
    visit(c.refresh_button.get(), drawn[4], static_cast<const XRectangle*>(nullptr));
    visit(c.stop_button.get(), drawn[5], static_cast<const XRectangle*>(nullptr));
    visit(c.example_button.get(), drawn[6], static_cast<const XRectangle*>(nullptr));
    visit(c.summary_label.get(), drawn[7], &summary_strip);
}

// Every widget in drawing order, or (in the plain look) only those whose
// drawing changed, each after clearing its strip; notes what was painted.
// In the plain look the draws are recorded: a widget drawn again paints only
// where its requests differ from its last draw's (over the pixels that draw
// left), its strip cleared only there.
void draw_widgets(bool all, std::vector<XRectangle>* painted) {
    const bool record = !rounded_active();
    each_widget([&](auto* widget, DrawnWidget& drawn, const XRectangle* strip) {
        if (!widget) return;
        if (!all && draw_state(*widget) == drawn.state) return;
        auto clear_whole_strip = [&] {
            if (strip && !all) clear_strip(widget->display, widget->window, *strip);
        };
        std::optional<std::vector<Rect>> changes;
        if (!record) {
            drawn.recording.reset();
            clear_whole_strip();
            draw_recording(*widget, drawn);
        } else {
            paint_start_recording(widget->display);
            draw_recording(*widget, drawn);
            changes = send_recorded(drawn.recording, !all, [&](const auto& areas) {
                if (!areas) {
                    clear_whole_strip();
                    return;
                }
                for (const Rect& r : *areas) {
                    const Rect part = strip ? intersect(r, area_of(*strip)) : Rect{};
                    if (!part.empty())
                        clear_strip(widget->display, widget->window, rectangle_of(part));
                }
            });
        }
        if (!painted) return;
        if (changes) {
            for (const Rect& r : *changes) painted->push_back(rectangle_of(r));
        } else {
            painted->push_back(strip ? bounding(widget_rectangle(*widget), *strip)
                                     : widget_rectangle(*widget));
        }
    });
    drawn_rounded() = rounded_active();
}

// The rounded look's redraw of what changed, in the full redraw's order (the
// label strips cleared first, then every widget). A composited box blends
// over what its shape covered when it was first drawn there, remembered per
// pixel with the boxes drawn over it since; drawn again, it forgets those
// later boxes, which must then be drawn again too, and it repaints what
// plain drawing had put over it. So a strip whose label changed is cleared,
// and a widget is drawn again when its drawing changed or when what it
// covered meets what an earlier redraw in this pass covered (its own old or
// new drawing), which carries on down the order. What is not drawn again
// meets nothing that was, and shows what a full redraw would leave there.
// False when that cannot be vouched for and the whole window was drawn: a
// widget's new drawing covered other areas than its last (the areas met
// before were decided by the old ones), or the records are not all of this
// look.
bool draw_rounded_changes(std::vector<XRectangle>& painted) {
    std::vector<Rect> redrawn;
    bool known = drawn_rounded();
    std::array<bool, 8> changed{};
    std::size_t i = 0;
    each_widget([&](auto* widget, DrawnWidget& drawn, const XRectangle* strip) {
        const std::size_t k = i++;
        if (!widget) return;
        if (drawn.ink.empty()) known = false;
        changed[k] = draw_state(*widget) != drawn.state;
        if (strip && (changed[k] || areas_meet({area_of(*strip)}, redrawn))) {
            clear_strip(widget->display, widget->window, *strip);
            redrawn.push_back(area_of(*strip));
        }
    });
    if (!known) {
        draw_contents();
        return false;
    }
    bool moved = false;
    i = 0;
    each_widget([&](auto* widget, DrawnWidget& drawn, const XRectangle*) {
        const std::size_t k = i++;
        if (!widget) return;
        const bool met = areas_meet(drawn.ink, redrawn);
        if (!changed[k] && !met) return;
        // Nothing drawn again so far meets the chart: only its plot needs
        // drawing, within its rectangle.
        std::vector<Rect> inside;
        if (!met && redraw_inside(*widget, drawn, inside)) {
            redrawn.insert(redrawn.end(), inside.begin(), inside.end());
            return;
        }
        std::optional<PaintRecording> recorded;
        if (!met && redraw_over_boxes(*widget, drawn, inside, recorded)) {
            redrawn.insert(redrawn.end(), inside.begin(), inside.end());
            return;
        }
        std::vector<Rect> before = std::move(drawn.ink);
        draw_recording(*widget, drawn);
        drawn.over_boxes = std::move(recorded);
        if (!same_areas(before, drawn.ink)) moved = true;
        redrawn.insert(redrawn.end(), before.begin(), before.end());
        redrawn.insert(redrawn.end(), drawn.ink.begin(), drawn.ink.end());
    });
    if (moved) {
        draw_contents();
        return false;
    }
    for (const Rect& r : redrawn) painted.push_back(rectangle_of(r));
    return true;
}

// Applies the theme's surface colour to a label's selection highlight.
void theme_label(Label& label) {
    if (current_theme()) label.selection_rgb = pick_rgb(theme_surface, label.selection_rgb);
}

template <typename W>
std::unique_ptr<W> make_widget(WindowContents& c, int x, int y, int width, int height) {
    return std::make_unique<W>(c.styles.display, c.styles.screen, c.styles.window, c.styles.gc,
                               &c.styles, x, y, width, height);
}

std::unique_ptr<Button> make_button(WindowContents& c, int x, int width, const char* caption,
                                    void (*action)()) {
    auto button = make_widget<Button>(c, x, 520, width, 34);
    button->text = caption;
    button->on_click = action;
    return button;
}

void print_power_source_notice(WindowContents& c, bool real) {
    if (real) {
        console_write(ConsoleStream::out, "ohmcurve: battery power sensor available (real watts shown)\n");
        set_label_text(c.status_label.get(), real_status);
        set_label_text(c.summary_label.get(), "");
    } else {
        console_print(ConsoleStream::out,
                      "ohmcurve: no battery sensor; watts estimated from CPU utilization "
                      "(tdp %.0fW, idle %.0fW)\n"
                      "ohmcurve: (estimate only - not a measurement)\n",
                      tdp_watts, idle_watts);
        set_label_text(c.status_label.get(), estimate_status);
        set_label_text(c.summary_label.get(), estimate_notice);
    }
}

}  // namespace

WindowContents& window_contents() {
    static WindowContents contents;
    return contents;
}

RgbTriple pick_rgb(int slot, RgbTriple fallback) {
    const Theme* theme = current_theme();
    return theme ? triple(theme->slot(slot)) : fallback;
}

void set_label_text(Label* label, std::string text) {
    if (label) label->set_text(std::move(text));
}

void build_window_contents(Display* display, int screen, Window window, GC gc) {
    WindowContents& c = window_contents();
    c.styles.display = display;
    c.styles.window = window;
    c.styles.screen = screen;
    c.styles.gc = gc;
    // Widgets leave the shared GC's line width at 1 once drawn; starting
    // there makes the first frame's thin lines identical to every later one
    // (a width of 0 lets the server pick other pixels).
    XGCValues line{};
    line.line_width = 1;
    XChangeGC(display, gc, GCLineWidth, &line);
    c.styles.styles.clear();
    c.styles.current_style = 0;

    register_style(c.styles, "default", pick_rgb(theme_surface, {225, 225, 225}),
                   pick_rgb(theme_border, {120, 120, 120}), pick_rgb(theme_fg, {60, 60, 60}),
                   pick_rgb(theme_fg, {20, 20, 20}), 6, 1, font_pattern);
    register_style(c.styles, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6,
                   1, font_pattern);
    for (std::size_t i = 0; i < c.styles.styles.size(); ++i) {
        if (c.styles.styles[i].name == "default") {
            c.styles.current_style = static_cast<int>(i);
            break;
        }
    }

    c.title_label = make_widget<Label>(c, 20, 12, 920, 26);
    c.title_label->set_text(title_text);
    theme_label(*c.title_label);

    c.status_label = make_widget<Label>(c, 20, 40, 920, 26);
    theme_label(*c.status_label);

    c.chart = make_widget<Graph>(c, 20, 70, 920, 200);
    if (current_theme()) {
        c.chart->bg_rgb = pick_rgb(theme_bg, c.chart->bg_rgb);
        c.chart->grid_rgb = pick_rgb(theme_border, c.chart->grid_rgb);
        c.chart->axis_rgb = pick_rgb(theme_muted, c.chart->axis_rgb);
    }
    c.chart->auto_range = true;

    c.sample_list = make_widget<ListView>(c, 20, 280, 920, 220);
    if (current_theme()) {
        c.sample_list->body_rgb = pick_rgb(theme_surface, c.sample_list->body_rgb);
        c.sample_list->selection_rgb = pick_rgb(theme_selection, c.sample_list->selection_rgb);
        c.sample_list->grid_rgb = pick_rgb(theme_border, c.sample_list->grid_rgb);
        c.sample_list->disabled_rgb = pick_rgb(theme_fg, c.sample_list->disabled_rgb);
    }
    c.sample_list->columns.clear();
    c.sample_list->add_column("TIME (s)", 140);
    c.sample_list->add_column("CPU%", 170);
    c.sample_list->add_column("WATTS", 170);
    c.sample_list->add_column("SOURCE", 400);

    c.refresh_button = make_button(c, 20, 160, "Refresh", on_refresh);
    c.stop_button = make_button(c, 200, 160, "Stop", on_stop);
    c.example_button = make_button(c, 380, 180, "Show example data", on_show_example);

    c.summary_label = make_widget<Label>(c, 20, 576, 920, 28);
    theme_label(*c.summary_label);

    SamplingState& s = sampling_state();
    print_power_source_notice(c, read_battery_watts(s.probe_root).has_value());

    if (auto counters = read_cpu_counters(s.probe_root)) {
        s.prev_idle = counters->idle;
        s.prev_total = counters->total;
        s.baseline_valid = true;
    }

    s.hooks.set_status = [](const std::string& text) {
        set_label_text(window_contents().status_label.get(), text);
    };
    s.hooks.refresh_views = refresh_views;
    s.hooks.redraw = render_changes;

    set_render_target(display, window, draw_contents);
    set_change_hook(draw_changed_contents);
    render_all();
}

void draw_contents() {
    WindowContents& c = window_contents();
    Display* display = c.styles.display;
    if (!display) return;
    // The status and summary texts change at run time and labels paint no
    // background, so their strips are cleared before every draw.
    clear_strip(display, c.styles.window, status_strip);
    clear_strip(display, c.styles.window, summary_strip);
    draw_widgets(true, nullptr);
}

bool draw_changed_contents(std::vector<XRectangle>& painted) {
    if (!window_contents().styles.display) return true;
    if (rounded_active()) return draw_rounded_changes(painted);
    // The widgets lie apart and each draw stays within its rectangle, and a
    // plain draw gives the same pixels however often it is repeated: what
    // did not change is already on the window as a full redraw would leave it.
    draw_widgets(false, &painted);
    return true;
}

void release_styles() {
    StyleSet& styles = window_contents().styles;
    styles.styles.clear();
    styles.styles.shrink_to_fit();
}

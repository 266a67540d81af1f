// The application window's widgets: building them, and what each draws in
// a frame.
#include "app/window_contents.h"

#include "app/probes.h"
#include "app/sampling.h"
#include "app/views.h"
#include "framework/console.h"
#include "framework/themes.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/widgets/draw_state.h"

#include <cstdio>
#include <utility>

namespace {

// Theme slots the window reads (their positions in a theme's slot order).
enum ThemeSlotIndex : int { theme_bg = 0, theme_fg = 1, theme_surface = 2, theme_selection = 4,
                            // Slot 3 is left out because no code here reads it. The values go
                            // straight to theme->slot() through pick_rgb, so they must stay in
                            // step with the order of a theme's slots.
                            theme_border = 5, theme_muted = 6 };

constexpr const char* font_pattern = "-misc-fixed-medium-r-normal--13-*";
constexpr const char* title_text = "ohmcurve -- power draw estimate in watts (real or estimated)";
// The 65W and 5W are fixed text, while the console line formats tdp_watts and idle_watts; a change
// to those constants needs a matching edit here.
constexpr const char* estimate_status =
    "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)";
constexpr const char* real_status = "ohmcurve: battery power sensor available (real watts shown)";
constexpr const char* estimate_notice = "(estimate only - not a measurement)";

RgbTriple triple(Rgb c) { return {c.r, c.g, c.b}; }

// Adds the widget's part to the frame: what its draw depends on, and its draw.
template <typename W>
void add_part(FrameBuilder& frame, W* widget) {
    if (!widget) return;
    // Both lambdas hold the bare widget pointer and read the widget when they are called, not now,
    // so the widget must outlive the frame's use of its part. The unique_ptrs in WindowContents
    // own it.
    frame.part([widget] { return draw_state(*widget); },
               [widget](DrawList& list) { widget->draw(list); });
}

// Applies the theme's surface colour to a label's selection highlight.
void theme_label(Label& label) {
    if (current_theme()) label.selection_rgb = pick_rgb(theme_surface, label.selection_rgb);
}

// Display, screen, window and GC are read from c.styles at the moment of the call, so these must
// be filled in before the first widget is made. Every widget gets the address of the same
// StyleSet, which stays put because it lives in a static.
template <typename W>
std::unique_ptr<W> make_widget(WindowContents& c, int x, int y, int width, int height) {
    return std::make_unique<W>(c.styles.display, c.styles.screen, c.styles.window, c.styles.gc,
                               &c.styles, x, y, width, height);
}

std::unique_ptr<Button> make_button(WindowContents& c, int x, int width, const char* caption,
                                    void (*action)()) {
    // A fixed y of 520 and height of 34 put all buttons in one row; the caller chooses only x and
    // width. The three used span 20-180, 200-360 and 380-560, leaving gaps of 20.
    auto button = make_widget<Button>(c, x, 520, width, 34);
    button->text = caption;
    button->on_click = action;
    return button;
}

// Both labels must exist by now: set_label_text skips a null label, and the notice would then
// reach only the console. Each branch sets both labels, so no text from the other case can remain.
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

// The object is created on the first call and shared from then on. Drawing and the status hook
// look their widgets up here on each use, which lets them work as plain functions without captured
// state.
WindowContents& window_contents() {
    static WindowContents contents;
    return contents;
}

// The theme is looked up on every call. Without one, pick_rgb(theme_surface, {225, 225, 225})
// returns that grey unchanged; with one, the fallback is ignored.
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
    // Index 0 stands unless the search below finds the style named "default".
    c.styles.current_style = 0;

    // The third and fourth colours both come from theme_fg, so under a theme they are equal; only
    // the plain fallbacks, 60 and 20, tell them apart. The "dark" style below uses fixed colours
    // whatever the theme.
    register_style(c.styles, "default", pick_rgb(theme_surface, {225, 225, 225}),
                   pick_rgb(theme_border, {120, 120, 120}), pick_rgb(theme_fg, {60, 60, 60}),
                   pick_rgb(theme_fg, {20, 20, 20}), 6, 1, font_pattern);
    register_style(c.styles, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6,
                   1, font_pattern);
    // Looking the style up by name keeps the selection independent of the order of registration.
    for (std::size_t i = 0; i < c.styles.styles.size(); ++i) {
        if (c.styles.styles[i].name == "default") {
            c.styles.current_style = static_cast<int>(i);
            break;
        }
    }

    // The layout is fixed, from x 20 to 940. Going down, the rows cover y 12-38 title, 40-66
    // status, 70-270 chart, 280-500 list, 520-554 buttons and 576-604 summary, so a taller row
    // means moving those beneath it.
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
    // Clearing first guarantees that the list has just these four columns. Their widths add up to
    // 880, which fits in the list's 920.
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
    // Only the presence of a battery reading matters here; the watts value itself is dropped. This
    // has to follow the creation of summary_label, which the notice writes to.
    print_power_source_notice(c, read_battery_watts(s.probe_root).has_value());

    // Stores the starting counters that a later reading can be compared with. If they cannot be
    // read, the previous values and baseline_valid are left as they were.
    if (auto counters = read_cpu_counters(s.probe_root)) {
        s.prev_idle = counters->idle;
        s.prev_total = counters->total;
        s.baseline_valid = true;
    }

    // The label is fetched when the hook runs, so the lambda captures nothing and a missing label
    // is simply skipped.
    s.hooks.set_status = [](const std::string& text) {
        set_label_text(window_contents().status_label.get(), text);
    };
    s.hooks.refresh_views = refresh_views;
    s.hooks.redraw = render_changes;

    // The draw function is registered before render_all, so that the first frame already has its
    // contents.
    set_render_target(display, window, draw_contents);
    render_all();
}

void draw_contents(FrameBuilder& frame) {
    WindowContents& c = window_contents();
    // The display stays null until build_window_contents has run; a frame requested earlier gets
    // no parts.
    if (!c.styles.display) return;
    // The window's background lies under every frame, so the labels whose
    // texts change (and which paint no background) show no trace of a
    // longer text before.
    add_part(frame, c.title_label.get());
    add_part(frame, c.status_label.get());
    add_part(frame, c.chart.get());
    add_part(frame, c.sample_list.get());
    add_part(frame, c.refresh_button.get());
    add_part(frame, c.stop_button.get());
    add_part(frame, c.example_button.get());
    add_part(frame, c.summary_label.get());
}

void release_styles() {
    StyleSet& styles = window_contents().styles;
    styles.styles.clear();
    // clear() keeps the vector's capacity, so shrink_to_fit asks for that memory back as well. The
    // registry is then empty and current_style refers to no entry until the window is built again.
    styles.styles.shrink_to_fit();
}

// One full redraw of a window holding three labels and three buttons (plain
// look, 960 x 680 on $DISPLAY), with and without the snapshot copy that
// follows every redraw in the snapshot-keeping render modes.
#include "toolkit/render/render_mode.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/draw_state.h"
#include "toolkit/widgets/label.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <array>

namespace {

// Builds one window with its widgets on first use and measures how long render_all takes to redraw
// it in two render modes. The Scene constructor opens the display, waits until the window is
// visible, fills in the style set and registers its draw method as the render target. run_frames
// then selects a mode, renders once untimed and loops over render_all, counting the X requests.
// Both benchmarks use the same static Scene, while the render mode and the rounded look are
// process-wide state.
constexpr int window_width = 960, window_height = 680;

struct Scene {
    Display* display = nullptr;
    Window window = 0;
    StyleSet styles;
    std::array<Label, 3> labels;
    std::array<Button, 3> buttons;

    // Without a display it returns early with `display` null and nothing else set up; run_frames
    // tests for that before it renders.
    Scene() {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        const int screen = DefaultScreen(display);
        rounded_look().look_enabled = false;
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, window_width,
                                     window_height, 0, 0, WhitePixel(display, screen));
        // Selected before the mapping so that the Expose awaited below cannot be missed.
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent event;
        do XNextEvent(display, &event);
        while (event.type != Expose);
        // Exposures are needed only for the wait above; from here on the server sends none for
        // this window.
        XSelectInput(display, window, NoEventMask);

        GC gc = DefaultGC(display, screen);
        styles.display = display;
        styles.window = window;
        styles.screen = screen;
        styles.gc = gc;
        register_style(styles, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60},
                       {20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");

        const struct {
            int y, height;
            const char* text;
        } label_rows[] = {
            {12, 26, "ohmcurve -- power draw estimate in watts (real or estimated)"},
            {40, 26, "ohmcurve: no battery sensor; watts estimated from CPU utilization "
                     "(tdp 65W, idle 5W)"},
            {576, 28, "(estimate only - not a measurement)"},
        };
        // The loop runs over the array, so label_rows needs at least as many rows as there are
        // labels. The same holds for button_columns and the buttons.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Widgets receive the address of `styles`, and the render target below captures
            // `this`, so a Scene must stay where it was built; the static in scene() ensures that.
            labels[i] = Label(display, screen, window, gc, &styles, 20, label_rows[i].y, 920,
                              label_rows[i].height);
            labels[i].set_text(label_rows[i].text);
        }
        const struct {
            int x, width;
            const char* caption;
        } button_columns[] = {{20, 160, "Refresh"}, {200, 160, "Stop"},
                              {380, 180, "Show example data"}};
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            buttons[i] = Button(display, screen, window, gc, &styles, button_columns[i].x, 520,
                                button_columns[i].width, 34);
            buttons[i].text = button_columns[i].caption;
        }
        buttons[1].focused = true;

        set_render_target(display, window, [this](FrameBuilder& frame) { draw(frame); });
    }

    ~Scene() {
        if (display) XCloseDisplay(display);
    }

    // Hands each widget to the frame as two callables, one returning its draw state and one
    // drawing it. They capture the array element itself, not a copy, and labels come before
    // buttons.
    void draw(FrameBuilder& frame) {
        for (Label& label : labels)
            frame.part([&label] { return draw_state(label); },
                       [&label](DrawList& l) { label.draw(l); });
        for (Button& button : buttons)
            frame.part([&button] { return draw_state(button); },
                       [&button](DrawList& l) { button.draw(l); });
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// Each frame ends with XSync so the server's share of the work is counted;
// it also discards the NoExpose answers to the snapshot copies, which would
// otherwise pile up in the event queue.
void run_frames(benchmark::State& state, RenderMode mode) {
    Scene& s = scene();
    if (!s.display) {
        state.SkipWithError("no X display");
        return;
    }
    // Set before the warm-up frame, so that frame already runs in the mode being measured.
    active_render_mode() = mode;
    // The constructor took the Expose event off the queue itself, so the flag is set by hand.
    window_snapshot().exposed_once = true;
    render_all();  // creates the snapshot pixmap outside the timing
    XSync(s.display, False);
    unsigned long requests = 0;
    for (auto _ : state) {
        // NextRequest gives the serial number the next request will get, so the difference is what
        // one frame issued: 1000 before and 1045 after means 45. It is taken before XSync, whose
        // own request is therefore not counted.
        const unsigned long before = NextRequest(s.display);
        render_all();
        requests += NextRequest(s.display) - before;
        XSync(s.display, True);
    }
    // The average is worked out here, so a plain counter suffices: 45,000 requests over 1,000
    // iterations are reported as 45.
    state.counters["requests_per_frame"] =
        benchmark::Counter(static_cast<double>(requests) / static_cast<double>(state.iterations()));
}

void BM_render_all_immediate(benchmark::State& state) { run_frames(state, RenderMode::immediate); }
// Same scene and same loop as the immediate run, so the difference between the two results comes
// from the render mode.
void BM_render_all_retained(benchmark::State& state) { run_frames(state, RenderMode::retained); }

}  // namespace

BENCHMARK(BM_render_all_immediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_all_retained)->Unit(benchmark::kMicrosecond);

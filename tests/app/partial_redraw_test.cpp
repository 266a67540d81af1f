// A window that redraws only what changed shows, after every step of a long
// scripted run, the pixels of a second window that got a full redraw after
// every step; its snapshot holds the same pixels too. In the rounded look
// the widgets whose composited boxes meet those drawn again come along, so
// the runs cover several themes and a look whose shadows reach the
// neighbouring widgets and label strips.
#include "tests/support/test_env.h"  // gtest before Xlib

#include "app/dispatch.h"
#include "app/sampling.h"
#include "app/views.h"
#include "app/window_contents.h"
#include "framework/themes.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int win_w = 960, win_h = 680;

struct Case {
    const char* name;
    const char* theme;  // nullptr: no theme
    bool rounded;
    RenderMode mode;
    // Shadows wide enough that the chart's reaches the status strip and the
    // list, the buttons' meet and reach the summary strip.
    bool wide_shadows = false;
};

// A server wide enough for the two windows side by side, so neither covers
// the other; one per test process.
Display* wide_display() {
    static XvfbServer server("1940x700x24");
    static Display* display = server.running() ? XOpenDisplay(server.name().c_str()) : nullptr;
    return display;
}

std::vector<std::uint32_t> pixels_of(Display* display, Drawable drawable) {
    XSync(display, False);
    XImage* image = XGetImage(display, drawable, 0, 0, win_w, win_h, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    pixels.reserve(win_w * win_h);
    for (int y = 0; y < win_h; ++y) {
        for (int x = 0; x < win_w; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return pixels;
}

// How many pixels differ, and where the first one is.
std::string difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return "unreadable";
    std::size_t n = 0, first = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && n++ == 0) first = i;
    }
    if (n == 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, "%zu pixels differ, first at (%zu, %zu)", n, first % win_w,
                  first / win_w);
    return text;
}

class PartialRedrawTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        display = wide_display();
        if (!display) GTEST_SKIP() << "no Xvfb";
        screen = DefaultScreen(display);
        const Case& c = GetParam();
        if (c.theme) current_theme() = find_theme(c.theme);
        if (c.rounded) setup_rounded_look(current_theme());
        if (c.wide_shadows) {
            rounded_look().shadow_offset = 10;
            rounded_look().shadow_blur = 40;
            rounded_look().shadow_opacity = 0.9;
        }
        ASSERT_EQ(rounded_active(), c.rounded);
        active_render_mode() = c.mode;
        const Theme* t = current_theme();
        background = t ? (t->bg.r << 16 | t->bg.g << 8 | t->bg.b) : WhitePixel(display, screen);

        write_cpu(800, 1000);
        root.mkdir("sys/class/power_supply");
        sampling_state() = SamplingState{};
        sampling_state().probe_root = root.path();

        // The window under test, followed (and in the rounded look modelled)
        // as the program does; it hears the events the program selects.
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, win_w, win_h, 0,
                                     BlackPixel(display, screen), background);
        XSelectInput(display, window, ExposureMask | StructureNotifyMask);
        follow_new_window(display, screen, window, 0, 0, win_w, win_h, 0,
                          DefaultDepth(display, screen));
        if (rounded_active()) set_window_background(display, window, background);
        XMapWindow(display, window);
        // The window that only ever gets full redraws.
        full = XCreateSimpleWindow(display, RootWindow(display, screen), win_w + 10, 0, win_w,
                                   win_h, 0, BlackPixel(display, screen), background);
        XMapWindow(display, full);
        XSync(display, False);
        capture_stdout(
            [&] { build_window_contents(display, screen, window, DefaultGC(display, screen)); });
        draw_full();
        pump();
    }

    void write_cpu(unsigned long long idle, unsigned long long total) {
        char line[128];
        std::snprintf(line, sizeof line, "cpu  %llu 0 0 %llu 0 0 0 0 0 0\n", total - idle, idle);
        root.write("proc/stat", line);
    }

    // The whole window drawn on `full` over its background, as render_all
    // draws it on the window under test.
    void draw_full() {
        WindowContents& c = window_contents();
        std::vector<Widget*> widgets = {c.title_label.get(),    c.status_label.get(),
                                        c.chart.get(),          c.sample_list.get(),
                                        c.refresh_button.get(), c.stop_button.get(),
                                        c.example_button.get(), c.summary_label.get()};
        for (Widget* w : widgets) w->window = full;
        c.styles.window = full;
        XClearWindow(display, full);
        c.title_label->draw();
        c.status_label->draw();
        c.chart->draw();
        c.sample_list->draw();
        c.refresh_button->draw();
        c.stop_button->draw();
        c.example_button->draw();
        c.summary_label->draw();
        for (Widget* w : widgets) w->window = window;
        c.styles.window = window;
        XSync(display, False);
    }

    // Hands the window's queued events to the dispatch, as the main loop
    // would; the answers to snapshot copies are among them.
    void pump() {
        XSync(display, False);
        XEvent e;
        while (XPending(display)) {
            XNextEvent(display, &e);
            if (e.xany.window == full) continue;
            dispatch_event(e);
        }
    }

    XEvent event_of(int type) {
        XEvent e{};
        e.type = type;
        e.xany.display = display;
        e.xany.window = window;
        return e;
    }
    void motion(int x, int y) {
        XEvent e = event_of(MotionNotify);
        e.xmotion.x = x;
        e.xmotion.y = y;
        dispatch_event(e);
    }
    void button(int type, int x, int y, unsigned number = Button1) {
        XEvent e = event_of(type);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = number;
        dispatch_event(e);
    }
    void click(int x, int y) {
        button(ButtonPress, x, y);
        button(ButtonRelease, x, y);
    }
    void key(KeySym keysym) {
        XEvent e = event_of(KeyPress);
        e.xkey.keycode = XKeysymToKeycode(display, keysym);
        dispatch_event(e);
    }
    // The server clears part of the window and sends its Expose, as when a
    // window over it goes away.
    void expose(int x, int y, int w, int h) { XClearArea(display, window, x, y, w, h, True); }

    // Runs the step, draws `full` whole, and compares both windows, and the
    // snapshot when it holds the window.
    void step(const std::string& name, const std::function<void()>& body) {
        if (HasFatalFailure()) return;  // the first difference is the one to see
        ++steps;
        capture_stdout(body);
        pump();
        draw_full();
        const std::vector<std::uint32_t> shown = pixels_of(display, window);
        const std::string diff = difference(shown, pixels_of(display, full));
        ASSERT_EQ(diff, "") << "after step " << steps << " (" << name << ")";
        const WindowSnapshot& snapshot = window_snapshot();
        if (snapshot.valid && snapshot.pixmap && snapshot.window == window) {
            ++snapshot_checks;
            ASSERT_EQ(difference(pixels_of(display, snapshot.pixmap), shown), "")
                << "snapshot after step " << steps << " (" << name << ")";
        }
    }

    Display* display = nullptr;
    int screen = 0;
    unsigned long background = 0;
    Window window = 0, full = 0;
    ScratchDir root;
    int steps = 0, snapshot_checks = 0;
};

TEST_P(PartialRedrawTest, long_run_matches_a_window_redrawn_whole_after_every_step) {
    unsigned long long idle = 800, total = 1000;
    auto sample = [&](unsigned long long busy) {
        idle += 100 - busy;
        total += 100;
        write_cpu(idle, total);
        take_sample();
    };
    step("first expose", [&] { expose(0, 0, win_w, win_h); });
    step("baseline-only tick", [&] { take_sample(); });
    for (int i = 0; i < 14; ++i) {
        step("sample " + std::to_string(i), [&] { sample(static_cast<unsigned>((i * 37) % 100)); });
    }
    step("hover over the chart", [&] { motion(400, 150); });
    step("hover moves", [&] { motion(420, 160); });
    step("hover moves across", [&] { motion(470, 160); });
    step("hover leaves the chart", [&] { motion(400, 600); });
    step("zoom in", [&] { button(ButtonPress, 600, 150, Button4); });
    step("zoom in again", [&] { button(ButtonPress, 300, 150, Button4); });
    step("pan by drag", [&] {
        button(ButtonPress, 600, 150);
        motion(500, 150);
        button(ButtonRelease, 500, 150);
    });
    step("pan key", [&] { key(XK_Right); });
    step("sample resets the view", [&] { sample(50); });
    step("select a row", [&] { button(ButtonPress, 100, 340); });
    step("arrow down", [&] { key(XK_Down); });
    step("arrow down again", [&] { key(XK_Down); });
    step("focus the stop button", [&] { button(ButtonPress, 280, 537); });
    step("stop", [&] { button(ButtonRelease, 280, 537); });
    step("tick while stopped", [&] { take_sample(); });
    step("stop again", [&] { click(280, 537); });
    step("expose a strip", [&] { expose(0, 30, win_w, 60); });
    step("show example data", [&] { click(470, 537); });
    step("key activates the focused button", [&] { key(XK_Return); });
    step("expose the list", [&] { expose(100, 300, 500, 150); });
    step("refresh resumes", [&] { click(100, 537); });
    step("unreadable /proc/stat", [&] {
        root.write("proc/stat", "");
        take_sample();
    });
    step("readable again", [&] {
        write_cpu(idle, total);
        take_sample();
    });
    for (int i = 0; i < 45; ++i) {
        step("steady sample " + std::to_string(i), [&] { sample(static_cast<unsigned>((i * 53) % 100)); });
        if (i % 15 == 7) step("expose a corner", [&] { expose(900, 600, 200, 200); });
    }
    step("refresh samples at once", [&] { click(100, 537); });
    step("expose everything", [&] { expose(0, 0, win_w, win_h); });
    EXPECT_EQ(steps, 89);  // every step ran
    if (GetParam().mode != RenderMode::immediate) {
        EXPECT_GT(snapshot_checks, 80);
    }
}

std::vector<Case> cases() {
    std::vector<Case> list;
    const struct {
        const char* name;
        const char* theme;
        bool rounded;
        bool wide_shadows = false;
    } looks[] = {{"plain", nullptr, false},
                 {"plain_nord", "nord", false},
                 {"plain_github_light", "github-light", false},
                 {"rounded_github_dark", "github-dark", true},
                 {"rounded_nord", "nord", true},
                 {"rounded_github_light", "github-light", true},
                 {"rounded_nord_wide_shadows", "nord", true, true}};
    const struct {
        const char* name;
        RenderMode mode;
    } modes[] = {{"immediate", RenderMode::immediate},
                 {"dirty", RenderMode::dirty},
                 {"retained", RenderMode::retained}};
    static std::vector<std::string> names;
    names.reserve(std::size(looks) * std::size(modes));
    for (const auto& look : looks) {
        for (const auto& mode : modes) {
            names.push_back(std::string(look.name) + "_" + mode.name);
            list.push_back(
                {names.back().c_str(), look.theme, look.rounded, mode.mode, look.wide_shadows});
        }
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Runs, PartialRedrawTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

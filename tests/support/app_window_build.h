// The application window built as the program builds it, for the
// benchmarks and the tests that measure a whole window.
#pragma once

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

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Sends standard output to /dev/null while it lives (sample lines would
// otherwise interleave with the benchmark report).
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// Builds the application window on `display` in the current theme's look,
// serves its first Expose and fills the history, as in the running program.
inline Window build_app_window(Display* display) {
    const int screen = DefaultScreen(display);
    unsigned long bg = WhitePixel(display, screen);
    if (current_theme()) {
        XColor c{};
        c.red = static_cast<unsigned short>(current_theme()->bg.r * 257);
        c.green = static_cast<unsigned short>(current_theme()->bg.g * 257);
        c.blue = static_cast<unsigned short>(current_theme()->bg.b * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, DefaultColormap(display, screen), &c)) bg = c.pixel;
    }
    Window w = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 680, 1,
                                   BlackPixel(display, screen), bg);
    XSelectInput(display, w, ExposureMask | StructureNotifyMask);
    // Followed from its creation and, in the rounded look, modelled, as the
    // program does.
    follow_new_window(display, screen, w, 20, 20, 960, 680, 1, DefaultDepth(display, screen));
    if (rounded_active()) set_window_background(display, w, bg);
    XMapWindow(display, w);
    XEvent e;
    do {
        XNextEvent(display, &e);
        note_window_event(e);
    } while (e.type != Expose);
    QuietStdout quiet;
    build_window_contents(display, screen, w, DefaultGC(display, screen));
    // Serve the first Expose so render_all keeps its snapshot as it does
    // in the running program.
    restore_exposed(display, w, 0, 0, 960, 680);
    render_all();
    // A full history, as after the first 80 seconds.
    for (int i = 0; i < 40; ++i) take_sample();
    XSync(display, True);
    return w;
}

// build_app_window in `theme`'s look (plain when null), chosen afresh as at
// start-up.
inline Window build_app_window_in_look(Display* display, const char* theme) {
    current_theme() = theme ? find_theme(theme) : nullptr;
    rounded_look() = RoundedLook{};
    setup_rounded_look(current_theme());
    return build_app_window(display);
}

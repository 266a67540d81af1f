// A fully built application window on the test display, with the probes
// pointed at a scratch tree.
#pragma once

#include "tests/support/test_env.h"  // gtest before Xlib

#include "app/dispatch.h"
#include "app/sampling.h"
#include "app/window_contents.h"
#include "tests/support/test_env.h"
#include "toolkit/render/render_pipeline.h"

#include <cstdio>
#include <functional>
#include <string>

// Requests sent on `display` by `body`.
inline unsigned long requests_sent(Display* display, const std::function<void()>& body) {
    const unsigned long before = NextRequest(display);
    body();
    return NextRequest(display) - before;
}

class AppWindowTest : public XDisplayTest {
protected:
    void SetUp() override {
        XDisplayTest::SetUp();
        if (IsSkipped()) return;
        write_cpu(800, 1000);
        root.mkdir("sys/class/power_supply");
        state() = SamplingState{};
        state().probe_root = root.path();
        window = make_window(960, 680);
    }

    // The aggregate cpu line of the scratch /proc/stat with these sums.
    void write_cpu(unsigned long long idle, unsigned long long total) {
        char line[128];
        std::snprintf(line, sizeof line, "cpu  %llu 0 0 %llu 0 0 0 0 0 0\ncpu0 1 2 3 4\n",
                      total - idle, idle);
        root.write("proc/stat", line);
    }

    void add_power_now(const std::string& entry, long long microwatts) {
        root.write("sys/class/power_supply/" + entry + "/power_now",
                   std::to_string(microwatts) + "\n");
    }

    // Builds the window contents; returns what was printed meanwhile.
    std::string build() {
        return capture_stdout([&] {
            build_window_contents(display, screen, window, DefaultGC(display, screen));
        });
    }

    // Feeds one synthetic event to the dispatch.
    // The event as the server would send it now: of our window, after
    // every request sent so far.
    DispatchOutcome send(XEvent event) {
        event.xany.display = display;
        event.xany.window = window;
        if (event.xany.serial == 0) event.xany.serial = NextRequest(display) - 1;
        return dispatch_event(event);
    }
    DispatchOutcome pointer_button(int type, int x, int y, unsigned button) {
        XEvent e{};
        e.type = type;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = button;
        return send(e);
    }
    DispatchOutcome press(int x, int y, unsigned button = Button1) {
        return pointer_button(ButtonPress, x, y, button);
    }
    DispatchOutcome release(int x, int y, unsigned button = Button1) {
        return pointer_button(ButtonRelease, x, y, button);
    }
    DispatchOutcome key(KeySym keysym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.display = display;
        e.xkey.keycode = XKeysymToKeycode(display, keysym);
        return send(e);
    }

    WindowContents& contents() { return window_contents(); }
    SamplingState& state() { return sampling_state(); }

    ScratchDir root;
    Window window = 0;
};

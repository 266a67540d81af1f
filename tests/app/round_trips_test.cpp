#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "app/dispatch.h"
#include "app/sampling.h"
#include "app/window_contents.h"
#include "bench/round_trip_proxy.h"
#include "framework/themes.h"
#include "tests/app/app_fixture.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"
#include "toolkit/render/x_errors.h"

namespace {

// The application window made as the program makes it, on a connection
// through a proxy that counts the times the client waited for the server.
class RoundTripsTest : public AppWindowTest {
protected:
    // Builds the window in `theme`'s look (plain when null) and returns the
    // round trips of a steady redraw, averaged over motions across the chart.
    double steady_redraw_trips(const char* theme) {
        if (proxy.display_name().empty()) return -1;
        Display* d = XOpenDisplay(proxy.display_name().c_str());
        if (!d) return -1;
        install_x_error_handler();
        current_theme() = theme ? find_theme(theme) : nullptr;
        rounded_look() = RoundedLook{};
        setup_rounded_look(current_theme());
        const int s = DefaultScreen(d);
        unsigned long background = WhitePixel(d, s);
        if (const Theme* t = current_theme()) {
            XColor c{};
            c.red = static_cast<unsigned short>(t->bg.r * 257);
            c.green = static_cast<unsigned short>(t->bg.g * 257);
            c.blue = static_cast<unsigned short>(t->bg.b * 257);
            c.flags = DoRed | DoGreen | DoBlue;
            if (XAllocColor(d, DefaultColormap(d, s), &c)) background = c.pixel;
        }
        const Window w = XCreateSimpleWindow(d, RootWindow(d, s), 20, 20, 960, 680, 1,
                                             BlackPixel(d, s), background);
        XSelectInput(d, w, ExposureMask | StructureNotifyMask);
        follow_new_window(d, s, w, 20, 20, 960, 680, 1, DefaultDepth(d, s));
        if (rounded_active()) set_window_background(d, w, background);
        XMapWindow(d, w);
        XEvent e;
        do {
            XNextEvent(d, &e);
            note_window_event(e);
        } while (e.type != Expose);
        capture_stdout([&] {
            build_window_contents(d, s, w, DefaultGC(d, s));
            restore_exposed(d, w, 0, 0, 960, 680);
            render_all();
            for (int i = 0; i < 40; ++i) take_sample();
        });
        for (int i = 0; i < 3; ++i) render_all();
        XSync(d, True);
        XEvent motion{};
        motion.type = MotionNotify;
        motion.xmotion.display = d;
        motion.xmotion.window = w;
        constexpr int motions = 40;
        const long before = proxy.round_trips();
        for (int i = 0; i < motions; ++i) {
            motion.xmotion.x = 100 + 17 * i;
            motion.xmotion.y = 150;
            dispatch_event(motion);
            XSync(d, True);  // one round trip of its own
        }
        const long trips = proxy.round_trips() - before - motions;
        EXPECT_EQ(model_mismatches(d, w), rounded_active() ? 0 : -1);
        return static_cast<double>(trips) / motions;
    }

    RoundTripProxy proxy;
};

// Over a slow link every reply waited for is felt: the plain look's redraw
// waits for none, the rounded look's reads back at most the chart panel's
// ring where the crosshair and the curve cross it.
TEST_F(RoundTripsTest, plain_redraws_wait_for_no_reply) {
    EXPECT_EQ(steady_redraw_trips(nullptr), 0.0);
}

TEST_F(RoundTripsTest, rounded_redraws_wait_at_most_once) {
    const double trips = steady_redraw_trips("nord");
    RecordProperty("round_trips_per_redraw", std::to_string(trips));
    EXPECT_GE(trips, 0.0);
    EXPECT_LE(trips, 1.0);
}

}  // namespace

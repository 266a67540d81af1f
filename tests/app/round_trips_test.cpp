#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "app/dispatch.h"
#include "tests/support/app_window_build.h"
#include "app/sampling.h"
#include "app/window_contents.h"
#include "tests/support/child_process.h"
#include "tests/support/program_window.h"
#include "tests/support/round_trip_proxy.h"
#include "tests/support/steady_redraw.h"
#include "framework/themes.h"
#include "tests/app/app_fixture.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"
#include "toolkit/render/x_errors.h"

#ifdef OHM_HAVE_XTST
#include <X11/extensions/XTest.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
        SteadyRedraw steady(proxy, d, theme);
        for (int i = 0; i < 40; ++i) steady.redraw();
        const double trips = steady.round_trips_per_redraw();  // before the check's own reads
        EXPECT_EQ(model_mismatches(d, steady.window()), rounded_active() ? 0 : -1);
        return trips;
    }

    // Runs the program in `theme`'s look (plain when null) through the proxy
    // until it has been quiet for half a second after its first frame (its
    // first sample comes later); the round trips it made until then, or -1.
    long first_frame_trips(const char* theme) {
        if (proxy.display_name().empty()) return -1;
        std::vector<std::string> argv{OHM_BINARY};
        if (theme) argv.insert(argv.end(), {"--theme", theme});
        const long before = proxy.round_trips();
        ChildProcess program(argv, {"DISPLAY=" + proxy.display_name()});
        if (!program.started()) return -1;
        const bool quiet = wait_until(
            [&] { return proxy.round_trips() > before && proxy.quiet_ms() >= 500; }, 20.0);
        EXPECT_TRUE(quiet) << program.err();
        EXPECT_TRUE(program.running()) << program.describe_end() << program.err();
        return proxy.round_trips() - before;
    }

    // Runs the program in `theme`'s look through the proxy, with the
    // example data shown and the pointer resting on the Stop button. Another
    // window covers the buttons and goes away again, and the program
    // restores them from its snapshot; then button 1 goes down on Stop. The
    // round trips the program made for the press, or -1.
    long first_press_after_uncover_trips(const char* theme) {
#ifdef OHM_HAVE_XTST
        if (proxy.display_name().empty()) return -1;
        std::vector<std::string> argv{OHM_BINARY, "--render-mode", "retained"};
        if (theme) argv.insert(argv.end(), {"--theme", theme});
        ChildProcess program(argv, {"DISPLAY=" + proxy.display_name()});
        if (!program.started()) return -1;
        const Window shown = wait_for_named_window(display, "ohmcurve - util_tilework", 10.0);
        if (!shown) return -1;
        // The program has answered what was sent once it has sent something
        // since and then nothing for half a second.
        auto settle = [&](const char* after) {
            SCOPED_TRACE(after);
            const auto sent = std::chrono::steady_clock::now();
            XSync(display, False);
            auto since_sent_ms = [&] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - sent)
                    .count();
            };
            EXPECT_TRUE(wait_until([&] { return proxy.quiet_ms() <= since_sent_ms(); }, 20.0));
            EXPECT_TRUE(wait_until([&] { return proxy.quiet_ms() >= 500; }, 20.0));
        };
        auto pointer_to = [&](int x, int y) {
            int rx = 0, ry = 0;
            Window child = 0;
            XTranslateCoordinates(display, shown, DefaultRootWindow(display), x, y, &rx, &ry,
                                  &child);
            XTestFakeMotionEvent(display, screen, rx, ry, 0);
        };
        settle("start");
        pointer_to(470, 537);  // "Show example data": no sample comes after it
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        pointer_to(280, 537);  // Stop
        settle("example data");

        int wx = 0, wy = 0;
        Window child = 0;
        XTranslateCoordinates(display, shown, DefaultRootWindow(display), 0, 0, &wx, &wy, &child);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x00FF00;
        const Window cover = XCreateWindow(display, DefaultRootWindow(display), wx + 40, wy + 480,
                                           640, 120, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(display, cover);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        XDestroyWindow(display, cover);
        settle("uncover");

        const long before = proxy.round_trips();
        XTestFakeButtonEvent(display, 1, True, 0);
        settle("press");
        const long trips = proxy.round_trips() - before;
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
        EXPECT_TRUE(program.running()) << program.describe_end() << program.err();
        return trips;
#else
        (void)theme;
        return -1;
#endif
    }

    RoundTripProxy proxy;
};

// Start-up and the first frame: connecting, the atoms, the font. The
// rounded look waits no more: the window model knows what its boxes are
// blended over (the background, and the fills the widgets painted under
// their shadows), so it reads nothing back.
TEST_F(RoundTripsTest, first_frame_waits_no_more_than_it_must) {
    for (const auto& [theme, most] : {std::pair<const char*, long>{nullptr, 9}, {"nord", 9}}) {
        SCOPED_TRACE(theme ? theme : "plain");
        const long trips = first_frame_trips(theme);
        RecordProperty(theme ? "first_frame_round_trips_rounded" : "first_frame_round_trips_plain",
                       std::to_string(trips));
        EXPECT_GT(trips, 0);
        EXPECT_LE(trips, most);
    }
}

// Over a slow link every reply waited for is felt: the plain look's redraw
// waits for none, and neither does the rounded look's: the crosshair and the
// curve reach only pixels the chart panel covers opaquely, which need no read.
TEST_F(RoundTripsTest, plain_redraws_wait_for_no_reply) {
    EXPECT_EQ(steady_redraw_trips(nullptr), 0.0);
}

TEST_F(RoundTripsTest, rounded_redraws_wait_for_no_reply) {
    const double trips = steady_redraw_trips("nord");
    RecordProperty("round_trips_per_redraw", std::to_string(trips));
    EXPECT_EQ(trips, 0.0);
}

// A restore from the snapshot leaves the program knowing what it put back,
// so the pressed button's rounded face is blended over known pixels: the
// press reads nothing back.
TEST_F(RoundTripsTest, first_press_after_an_uncover_waits_for_no_reply) {
#ifndef OHM_HAVE_XTST
    GTEST_SKIP() << "needs XTEST to press";
#endif
    const long trips = first_press_after_uncover_trips("nord");
    RecordProperty("first_press_after_uncover_round_trips", std::to_string(trips));
    ASSERT_GE(trips, 0) << "the program could not be run through the proxy";
    EXPECT_EQ(trips, 0);
}

}  // namespace

// The steady-state redraw whose round trips the tests and the benchmarks
// count: the application window on a connection through a RoundTripProxy,
// drawn three times ahead (its shapes rendered, what its boxes blend over
// known), then drawn again by pointer motions across the chart.
#pragma once

#include "app/dispatch.h"
#include "tests/support/app_window_build.h"
#include "tests/support/round_trip_proxy.h"
#include "toolkit/render/render_pipeline.h"

#include <X11/Xlib.h>

class SteadyRedraw {
public:
    // Builds the window on `display`, a connection through `proxy`, in
    // `theme`'s look (plain when null).
    SteadyRedraw(const RoundTripProxy& proxy, Display* display, const char* theme)
        : proxy_(proxy), display_(display), window_(build_app_window_in_look(display, theme)) {
        for (int i = 0; i < 3; ++i) render_all();
        XSync(display_, True);
        before_ = proxy_.round_trips();
    }

    // One motion across the chart, dispatched, and waited for.
    void redraw() {
        XEvent motion{};
        motion.type = MotionNotify;
        motion.xmotion.display = display_;
        motion.xmotion.window = window_;
        motion.xmotion.x = 100 + 17 * redraws_ % 700;
        motion.xmotion.y = 150;
        ++redraws_;
        dispatch_event(motion);
        XSync(display_, True);  // one round trip of its own, not counted
    }

    // The round trips per redraw so far, without the XSyncs' own; 0 before
    // the first redraw.
    double round_trips_per_redraw() const {
        if (redraws_ == 0) return 0;
        return static_cast<double>(proxy_.round_trips() - before_ - redraws_) /
               static_cast<double>(redraws_);
    }

    Window window() const { return window_; }

private:
    const RoundTripProxy& proxy_;
    Display* display_;
    Window window_;
    long before_ = 0;
    int redraws_ = 0;
};

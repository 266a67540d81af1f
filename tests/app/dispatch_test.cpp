#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "app/dispatch.h"

#include "app/views.h"
#include "framework/themes.h"
#include "tests/app/app_fixture.h"
#include "tests/support/render_support.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/rounded.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Centres of the three buttons (window coordinates).
constexpr int refresh_x = 100, stop_x = 280, example_x = 470, buttons_y = 537;

class DispatchTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        if (IsSkipped()) return;
        build();
    }
    // Press and release button 1 at (x, y); returns what was printed.
    std::string click(int x, int y) {
        return capture_stdout([&] {
            press(x, y);
            release(x, y);
        });
    }
};

TEST_F(DispatchTest, press_on_refresh_release_on_stop_activates_nothing) {
    EXPECT_EQ(press(refresh_x, buttons_y), DispatchOutcome::redrawn);
    EXPECT_TRUE(contents().refresh_button->pressed);
    EXPECT_TRUE(contents().refresh_button->focused);
    std::string out = capture_stdout([&] { EXPECT_EQ(release(stop_x, buttons_y), DispatchOutcome::redrawn); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(contents().refresh_button->pressed);
    EXPECT_TRUE(contents().refresh_button->focused);
    EXPECT_FALSE(contents().stop_button->focused);
    EXPECT_TRUE(state().history.empty());
    EXPECT_TRUE(state().live);
}

TEST_F(DispatchTest, click_runs_the_action_once) {
    EXPECT_EQ(click(example_x, buttons_y).size(), 8 * std::string("      0s cpu   5.0%    8.00 W (estimated, mock)\n").size());
    EXPECT_TRUE(state().mock_shown);
}

TEST_F(DispatchTest, return_activates_the_first_focused_button_in_order) {
    click(refresh_x, buttons_y);  // a sample
    click(stop_x, buttons_y);     // stop report
    EXPECT_TRUE(contents().refresh_button->focused);
    EXPECT_TRUE(contents().stop_button->focused);
    std::string out = capture_stdout([&] { EXPECT_EQ(key(XK_Return), DispatchOutcome::redrawn); });
    EXPECT_EQ(out, "");  // Refresh restarted sampling rather than Stop reporting again
    EXPECT_TRUE(state().live);
    EXPECT_EQ(contents().status_label->text, "ohmcurve: resuming live sampling (2.0s interval)...");
}

TEST_F(DispatchTest, return_picks_stop_before_show_example_data) {
    capture_stdout(take_sample);  // something for the stop report to sum up
    contents().stop_button->focused = true;
    contents().example_button->focused = true;
    std::string out = capture_stdout([&] { EXPECT_EQ(key(XK_Return), DispatchOutcome::redrawn); });
    EXPECT_EQ(out.rfind("ohmcurve: stopped after 1 samples;", 0), 0u) << out;
    EXPECT_FALSE(state().mock_shown);
}

TEST_F(DispatchTest, space_activates_too_and_unfocused_buttons_ignore_keys) {
    EXPECT_EQ(key(XK_space), DispatchOutcome::ignored);
    click(example_x, buttons_y);
    std::string out = capture_stdout([&] { key(XK_space); });
    EXPECT_NE(out.find("(estimated, mock)"), std::string::npos);
}

TEST_F(DispatchTest, other_pointer_buttons_neither_press_nor_focus) {
    EXPECT_EQ(press(refresh_x, buttons_y, Button3), DispatchOutcome::ignored);
    EXPECT_FALSE(contents().refresh_button->pressed);
    EXPECT_FALSE(contents().refresh_button->focused);
    EXPECT_EQ(release(refresh_x, buttons_y, Button3), DispatchOutcome::ignored);
}

TEST_F(DispatchTest, release_without_press_does_nothing) {
    EXPECT_EQ(release(refresh_x, buttons_y), DispatchOutcome::ignored);
    EXPECT_TRUE(state().history.empty());
}

TEST_F(DispatchTest, disabled_button_passes_the_press_on) {
    contents().refresh_button->enabled = false;
    EXPECT_EQ(press(refresh_x, buttons_y), DispatchOutcome::ignored);
    EXPECT_FALSE(contents().refresh_button->focused);
}

TEST_F(DispatchTest, corner_press_misses_in_the_rounded_look_only) {
    // One pixel inside the top-left corner of "Refresh" (20, 520, 160 x 34; radius 8).
    setup_rounded_look(find_theme("nord"));
    ASSERT_TRUE(rounded_active());
    EXPECT_FALSE(hit_button(*contents().refresh_button, 21, 521));
    EXPECT_TRUE(hit_button(*contents().refresh_button, 28, 528));
    setenv("PANEKIT_ROUNDED", "off", 1);
    EXPECT_TRUE(hit_button(*contents().refresh_button, 21, 521));
    unsetenv("PANEKIT_ROUNDED");
    rounded_look().look_enabled = false;
    EXPECT_TRUE(hit_button(*contents().refresh_button, 21, 521));
    EXPECT_TRUE(hit_button(*contents().refresh_button, 180, 554));  // closed rectangle
    EXPECT_FALSE(hit_button(*contents().refresh_button, 181, 554));
}

TEST_F(DispatchTest, close_request_needs_the_delete_atom) {
    wm_delete_atom() = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XEvent e{};
    e.type = ClientMessage;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
    EXPECT_EQ(send(e), DispatchOutcome::ignored);
    e.xclient.data.l[0] = static_cast<long>(wm_delete_atom());
    EXPECT_EQ(send(e), DispatchOutcome::close_requested);
}

TEST_F(DispatchTest, list_arrows_move_the_selection_within_the_rows) {
    ListView& list = *contents().sample_list;
    EXPECT_EQ(press(100, 320), DispatchOutcome::redrawn);  // a row of the demo list
    EXPECT_TRUE(list.focused);
    const int rows = static_cast<int>(list.rows.size());
    list.selected = 0;
    EXPECT_EQ(key(XK_Down), DispatchOutcome::redrawn);
    EXPECT_EQ(list.selected, 1);
    for (int i = 0; i < rows + 3; ++i) key(XK_Down);
    EXPECT_EQ(list.selected, rows - 1);
    for (int i = 0; i < rows + 3; ++i) key(XK_Up);
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(key(XK_a), DispatchOutcome::ignored);
}

TEST_F(DispatchTest, focused_chart_takes_left_and_right_before_the_list) {
    contents().sample_list->focused = true;
    contents().sample_list->selected = 2;
    EXPECT_EQ(press(400, 150), DispatchOutcome::redrawn);  // focuses the chart, starts a drag
    release(400, 150);
    EXPECT_TRUE(contents().chart->focused);
    EXPECT_EQ(key(XK_Right), DispatchOutcome::redrawn);
    EXPECT_EQ(key(XK_Left), DispatchOutcome::redrawn);
    EXPECT_EQ(contents().sample_list->selected, 2);
    EXPECT_EQ(key(XK_Down), DispatchOutcome::redrawn);  // the chart has no Down
    EXPECT_EQ(contents().sample_list->selected, 3);
}

TEST_F(DispatchTest, wheel_over_a_button_does_nothing_but_zooms_the_chart) {
    EXPECT_EQ(press(refresh_x, buttons_y, Button4), DispatchOutcome::ignored);
    const double before = contents().chart->visible_count();
    EXPECT_EQ(press(400, 150, Button4), DispatchOutcome::redrawn);
    EXPECT_LT(contents().chart->visible_count(), before);
}

TEST_F(DispatchTest, motion_redraws_and_records_the_hover) {
    XEvent e{};
    e.type = MotionNotify;
    e.xmotion.x = 300;
    e.xmotion.y = 100;
    EXPECT_EQ(send(e), DispatchOutcome::redrawn);
    EXPECT_TRUE(contents().chart->hovering);
    EXPECT_EQ(contents().chart->hover_x, 300);
}

// Queued events, as the loop would find them; the outcome of each.
struct QueuedCase {
    const char* name;
    std::vector<int> types;  // MotionNotify in this window, KeyPress, or -MotionNotify elsewhere
    std::vector<DispatchOutcome> outcomes;
};

class QueuedMotions : public DispatchTest, public ::testing::WithParamInterface<QueuedCase> {
protected:
    XEvent motion(Window in, int x) const {
        XEvent e{};
        e.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = in;
        e.xmotion.x = x;
        e.xmotion.y = 150;
        return e;
    }
    // Puts the events on the queue in order (XPutBackEvent adds at the
    // head, so the last goes first), then handles them as the loop does.
    std::vector<DispatchOutcome> handle_queued(std::vector<XEvent> events) {
        XSync(display, True);
        for (auto it = events.rbegin(); it != events.rend(); ++it) XPutBackEvent(display, &*it);
        std::vector<DispatchOutcome> outcomes;
        for (std::size_t i = 0; i < events.size(); ++i) {
            XEvent e;
            XNextEvent(display, &e);
            outcomes.push_back(dispatch_event(e));
        }
        return outcomes;
    }
};

TEST_P(QueuedMotions, only_the_last_of_consecutive_motions_redraws) {
    std::vector<XEvent> events;
    int x = 100;
    for (const int type : GetParam().types) {
        if (type == KeyPress) {
            XEvent e{};
            e.type = KeyPress;
            e.xkey.display = display;
            e.xkey.window = window;
            e.xkey.keycode = XKeysymToKeycode(display, XK_a);
            events.push_back(e);
        } else {
            events.push_back(motion(type == MotionNotify ? window : window + 1, x += 37));
        }
    }
    EXPECT_EQ(handle_queued(events), GetParam().outcomes);
}

using O = DispatchOutcome;
INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedMotions,
    ::testing::Values(
        QueuedCase{"one", {MotionNotify}, {O::redrawn}},
        QueuedCase{"run_of_four",
                   {MotionNotify, MotionNotify, MotionNotify, MotionNotify},
                   {O::deferred, O::deferred, O::deferred, O::redrawn}},
        QueuedCase{"broken_by_a_key",
                   {MotionNotify, KeyPress, MotionNotify, MotionNotify},
                   {O::redrawn, O::ignored, O::deferred, O::redrawn}},
        QueuedCase{"next_in_another_window", {MotionNotify, -MotionNotify}, {O::redrawn, O::redrawn}}),
    [](const auto& info) { return std::string(info.param.name); });

// A motion whose redraw is left to the next one still reaches the chart:
// between the two the hover is where that motion was.
TEST_F(QueuedMotions, a_deferred_motion_still_moves_the_hover) {
    XSync(display, True);
    XEvent later = motion(window, 340);
    XEvent first = motion(window, 300);
    XPutBackEvent(display, &later);
    XPutBackEvent(display, &first);
    XEvent e;
    XNextEvent(display, &e);
    EXPECT_EQ(dispatch_event(e), O::deferred);
    EXPECT_TRUE(contents().chart->hovering);
    EXPECT_EQ(contents().chart->hover_x, 300);
    XNextEvent(display, &e);
    EXPECT_EQ(dispatch_event(e), O::redrawn);
    EXPECT_EQ(contents().chart->hover_x, 340);
}

// Dragging the chart with ten motions queued at once ends on the frame that
// handling them one by one, each with its own redraw, ends on.
TEST_F(QueuedMotions, a_queued_drag_ends_on_the_frame_of_one_redraw_per_motion) {
    for (int i = 0; i < 30; ++i) capture_stdout([] { take_sample(); });
    ASSERT_EQ(press(400, 150), DispatchOutcome::redrawn);
    ASSERT_EQ(key(XK_plus), DispatchOutcome::redrawn);  // zoomed in, so the drag pans
    const double start = contents().chart->view_offset;
    std::vector<XEvent> drag;
    for (int i = 0; i < 10; ++i) drag.push_back(motion(window, 400 + 23 * i));
    const std::vector<DispatchOutcome> outcomes = handle_queued(drag);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), O::redrawn), 1);
    const double offset = contents().chart->view_offset;
    EXPECT_NE(offset, start);
    const std::vector<std::uint32_t> coalesced = read_pixels(display, window, 0, 0, 960, 680);

    // The same drag again, one motion at a time: the view does not move on
    // (it is measured from the drag's start), and every motion redraws.
    for (const XEvent& e : drag) {
        XSync(display, True);
        EXPECT_EQ(send(e), O::redrawn);
    }
    EXPECT_EQ(contents().chart->view_offset, offset);
    const std::vector<std::uint32_t> one_by_one = read_pixels(display, window, 0, 0, 960, 680);
    ASSERT_FALSE(coalesced.empty());
    EXPECT_TRUE(coalesced == one_by_one);
}

// A request that waits for a reply is a round trip; over a slow link each
// one is felt. Xlib's count of requests the server is known to have handled
// moves only when something comes back, and nothing but a reply can: the
// plain look's drawing asks for no events, and the snapshot's copy, the one
// request the server answers with an event, is still unsent when the redraw
// returns.
TEST_F(DispatchTest, plain_redraws_and_restores_wait_for_no_reply) {
    ASSERT_FALSE(rounded_active());
    XEvent expose{};
    expose.type = Expose;
    expose.xexpose.width = 960;
    expose.xexpose.height = 680;
    send(expose);  // from here on the snapshot is kept
    XEvent motion{};
    motion.type = MotionNotify;
    motion.xmotion.x = 300;
    motion.xmotion.y = 120;
    // What each case does, and whether it sends anything at all.
    struct Case {
        const char* name;
        std::function<void()> act;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"motion", [&] { EXPECT_EQ(send(motion), DispatchOutcome::redrawn); }, true},
        // Dirty mode and a rectangle beside the window: served with nothing
        // to copy, so no copy's answer can arrive during the flush.
        {"expose",
         [&] {
             const RenderMode mode = active_render_mode();
             active_render_mode() = RenderMode::dirty;
             XEvent beside = expose;
             beside.xexpose.x = 2000;
             EXPECT_EQ(send(beside), DispatchOutcome::restored);
             active_render_mode() = mode;
         },
         false},
        {"sample", [&] { capture_stdout([] { take_sample(); }); }, true},
        {"render_all", [] { render_all(); }, true},
    };
    for (const Case& c : cases) {
        XSync(display, True);
        const unsigned long handled = LastKnownRequestProcessed(display);
        const unsigned long mark = NextRequest(display);
        c.act();
        EXPECT_EQ(NextRequest(display) > mark, c.sends) << c.name;
        EXPECT_EQ(LastKnownRequestProcessed(display), handled) << c.name;
    }
    window_snapshot() = WindowSnapshot{};  // a later test's first Expose is its first
}

TEST_F(DispatchTest, unhandled_event_types_are_dropped) {
    XEvent e{};
    e.type = ConfigureNotify;
    EXPECT_EQ(requests_sent(display, [&] { EXPECT_EQ(send(e), DispatchOutcome::ignored); }), 0u);
    e.type = NoExpose;
    EXPECT_EQ(send(e), DispatchOutcome::ignored);
}

TEST_F(DispatchTest, first_expose_redraws_then_the_snapshot_serves) {
    XEvent e{};
    e.type = Expose;
    e.xexpose.width = 960;
    e.xexpose.height = 680;
    EXPECT_EQ(send(e), DispatchOutcome::redrawn);
    EXPECT_EQ(send(e), DispatchOutcome::restored);
}

}  // namespace

/*
 * Checks that a window's recorded size, border, depth, mapping and root position, kept up to date
 * from X events, agree with what the X server itself reports. The fixture opens a private display,
 * creates windows and keeps them in a list that it destroys after each test. A test changes a
 * window, syncs so that the resulting events are queued, then lets either the state query or an
 * event loop like the program's take them in, and compares. Others compare request marks to see
 * whether a call had to ask the server, and the last group places rectangles against the screen
 * using hand-filled states.
 */
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"

#include <functional>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// A server of this program's own: the steps below move windows about and
// reparent them, which a display shared with other tests must not see.
Display* private_display() {
    static XvfbServer server("640x480x24");
    // Initialised after the server, whose name it needs. Both last for the whole program, so a
    // server that failed to start leaves this null and each later test is skipped as well.
    static Display* display = server.running() ? open_display(server.name().c_str()) : nullptr;
    return display;
}

// Not zero, so that a window's outer corner and the origin of its contents differ: a window put at
// x 40 on the root has its contents at 42.
constexpr int border = 2;

// Public: the step table's lambdas act on the fixture.
class WindowStateX : public ::testing::Test {
public:
    void SetUp() override {
        display = private_display();
        if (!display) GTEST_SKIP() << "Xvfb did not start";
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
    }
    void TearDown() override {
        // Googletest runs TearDown even when SetUp has skipped, so there may be no display here.
        if (!display) return;
        for (Window w : windows) XDestroyWindow(display, w);
        // Waits until the server has handled the destroys, so their events are in the queue before
        // the loop below looks; False keeps those events.
        XSync(display, False);
        // Reads the DestroyNotify events, so the states are forgotten.
        XEvent event;
        while (XPending(display)) {
            XNextEvent(display, &event);
            note_window_event(event);
        }
    }

    Window create(Window parent, int x, int y, int w, int h, int border_width) {
        const Window window = XCreateSimpleWindow(display, parent, x, y, static_cast<unsigned>(w),
                                                  static_cast<unsigned>(h),
                                                  static_cast<unsigned>(border_width), 0, 0xFFFFFF);
        windows.insert(windows.begin(), window);  // children go before their parents
        return window;
    }

    // A window made as the application makes its own: on the root, events
    // selected before it is mapped, followed without asking.
    Window new_followed_window(int x, int y, int w, int h) {
        const Window window = create(root, x, y, w, h, border);
        // Must come before any change a test makes: the server reports moves, resizes, mapping and
        // reparenting only to clients that have already selected them.
        XSelectInput(display, window, StructureNotifyMask);
        follow_new_window(display, screen, window, x, y, w, h, border,
                          DefaultDepth(display, screen));
        return window;
    }

    // What the server says, compared with the followed state.
    void expect_matches_server(Window window, bool root_known, const std::string& step) {
        // Brings the events of the step just made into the queue, where the state query below
        // picks them up; no event loop runs in between.
        XSync(display, False);
        const WindowState* state = current_window_state(display, window);
        // A failed assertion leaves only this helper, so the calling test goes on with its next
        // step.
        ASSERT_NE(state, nullptr) << step;
        XWindowAttributes truth{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &truth));
        EXPECT_EQ(state->width, truth.width) << step;
        EXPECT_EQ(state->height, truth.height) << step;
        EXPECT_EQ(state->border_width, truth.border_width) << step;
        EXPECT_EQ(state->depth, truth.depth) << step;
        // A mapped window under an unmapped parent is reported as IsUnviewable, which counts as
        // mapped here.
        EXPECT_EQ(state->mapped, truth.map_state != IsUnmapped) << step;
        EXPECT_EQ(state->root_known, root_known) << step;
        if (state->root_known) {
            int rx = 0, ry = 0;
            Window child = 0;
            // Translates the origin of the contents, inside the border: a window created at (20,
            // 30) with border 2 gives (22, 32), and the state must hold the same.
            XTranslateCoordinates(display, window, root, 0, 0, &rx, &ry, &child);
            EXPECT_EQ(state->root_x, rx) << step;
            EXPECT_EQ(state->root_y, ry) << step;
        }
    }

    // What a window manager sends after moving a frame: the window's outer
    // corner in root coordinates, and the border it asked for.
    void send_synthetic_configure(Window window) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, 0, &rx, &ry, &child);
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = window;
        e.xconfigure.window = window;
        // Steps back over the border from the contents to the outer corner. With the frame at
        // (100, 50) and the window at (30, 40) in it, the contents are at (132, 92) and the event
        // says (130, 90).
        e.xconfigure.x = rx - border;
        e.xconfigure.y = ry - border;
        e.xconfigure.width = a.width;
        e.xconfigure.height = a.height;
        e.xconfigure.border_width = border;
        // The event comes back through the server marked as sent by a client, which tells its root
        // coordinates from the parent-relative ones of a real ConfigureNotify.
        XSendEvent(display, window, False, StructureNotifyMask, &e);
    }

    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    // Windows still to be destroyed, in that order. Destroying a parent destroys its children too,
    // so a child left for later would be a bad window by then.
    std::vector<Window> windows;
};

// One change to the window or its frame, and whether the state may claim to know the root position
// afterwards.
struct Step {
    const char* name;
    std::function<void(WindowStateX&, Window window, Window frame)> act;
    bool root_known;
};

// The steps act on one window in turn, so their order matters. Inside the frame, real events give
// places relative to the frame: the root position is lost on reparenting, regained from the
// manager's event, lost again on a resize, and known once more back on the root.
TEST_F(WindowStateX, follows_resizes_moves_unmapping_and_reparenting_without_asking) {
    const Window window = new_followed_window(20, 30, 200, 150);
    // Created last, so it is destroyed first; the last step has by then taken the window out of
    // it.
    const Window frame = create(root, 100, 50, 400, 300, 0);
    XMapWindow(display, frame);
    const std::vector<Step> steps = {
        {"created", [](auto&, Window, Window) {}, true},
        {"mapped", [](auto& t, Window w, Window) { XMapWindow(t.display, w); }, true},
        {"resized", [](auto& t, Window w, Window) { XResizeWindow(t.display, w, 260, 180); }, true},
        {"moved partly off the screen",
         [](auto& t, Window w, Window) { XMoveWindow(t.display, w, -60, -30); }, true},
        {"unmapped, as when iconified", [](auto& t, Window w, Window) { XUnmapWindow(t.display, w); },
         true},
        {"mapped again", [](auto& t, Window w, Window) { XMapWindow(t.display, w); }, true},
        {"reparented into a frame",
         [](auto& t, Window w, Window f) { XReparentWindow(t.display, w, f, 30, 40); }, false},
        {"told its place by the manager",
         [](auto& t, Window w, Window) { t.send_synthetic_configure(w); }, true},
        {"frame moved, then told",
         [](auto& t, Window w, Window f) {
             // The window gets no event of its own when its frame moves. Its new contents origin,
             // 150 + 30 + 2 = 182 and 70 + 40 + 2 = 112, reaches the state through the event sent
             // below.
             XMoveWindow(t.display, f, 150, 70);
             XSync(t.display, False);
             t.send_synthetic_configure(w);
         },
         true},
        {"resized inside the frame",
         [](auto& t, Window w, Window) { XResizeWindow(t.display, w, 240, 170); }, false},
        {"frame unmapped: the window stays mapped in itself",
         [](auto& t, Window, Window f) { XUnmapWindow(t.display, f); }, false},
        {"reparented back to the root",
         [](auto& t, Window w, Window) { XReparentWindow(t.display, w, t.root, 5, 6); }, true},
    };
    for (const Step& step : steps) {
        step.act(*this, window, frame);
        expect_matches_server(window, step.root_known, step.name);
    }
}

TEST_F(WindowStateX, events_the_loop_reads_reach_the_state_once) {
    const Window window = new_followed_window(10, 10, 100, 80);
    XMapWindow(display, window);
    XResizeWindow(display, window, 120, 90);
    XMoveWindow(display, window, 40, 50);
    XSync(display, False);
    // The loop reads everything first; the state hears it from the loop.
    XEvent event;
    while (XPending(display)) {
        XNextEvent(display, &event);
        note_window_event(event);
    }
    // The queue is empty by now, so these values can only have come through note_window_event.
    const WindowState* state = followed_state(display, window);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->mapped);
    EXPECT_EQ(state->width, 120);
    EXPECT_EQ(state->height, 90);
    EXPECT_EQ(state->root_x, 40 + border);
    EXPECT_EQ(state->root_y, 50 + border);
    expect_matches_server(window, true, "after the loop");
}

TEST_F(WindowStateX, any_window_is_asked_about_once_and_then_reports_itself) {
    const Window window = map_test_window(display, 90, 70, 0xFFFFFF);  // selects nothing
    windows.push_back(window);
    unsigned long mark = request_mark(display);
    const WindowState* state = start_following(display, window);
    ASSERT_NE(state, nullptr);
    EXPECT_GT(request_mark(display) - mark, 0u);
    EXPECT_EQ(state->width, 90);
    EXPECT_TRUE(state->mapped);
    EXPECT_FALSE(state->root_known);  // its parent was never told

    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    // The window had selected nothing, so following it must have added this mask for our
    // connection; without it no later change would be reported.
    EXPECT_TRUE(a.your_event_mask & StructureNotifyMask);

    // Taken afresh, because the attribute query above sent requests of its own. From here on, the
    // answers must come from the recorded state.
    mark = request_mark(display);
    EXPECT_EQ(start_following(display, window), state);
    EXPECT_NE(current_window_state(display, window), nullptr);
    int w = 0, h = 0, depth = 0;
    EXPECT_TRUE(drawable_geometry(display, window, w, h, depth));
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 70);
    EXPECT_EQ(depth, DefaultDepth(display, screen));

    XResizeWindow(display, window, 50, 40);
    expect_matches_server(window, false, "resized");
}

// A window followed late reports its own mapping, whatever its parent's:
// mapped under an unmapped parent is mapped, and stays so when the parent
// is mapped and unmapped around it.
TEST_F(WindowStateX, a_window_followed_late_is_mapped_by_itself_whatever_its_parent) {
    struct Case {
        const char* name;
        bool parent_mapped, child_mapped;
    } cases[] = {
        {"mapped under an unmapped parent", false, true},
        {"unmapped under a mapped parent", true, false},
        {"mapped under a mapped parent", true, true},
        {"unmapped under an unmapped parent", false, false},
    };
    for (const Case& c : cases) {
        const Window parent = create(root, 10, 10, 200, 150, 0);
        const Window child = create(parent, 5, 5, 50, 40, 0);
        if (c.parent_mapped) XMapWindow(display, parent);
        if (c.child_mapped) XMapWindow(display, child);
        const WindowState* state = start_following(display, child);
        ASSERT_NE(state, nullptr) << c.name;
        EXPECT_EQ(state->mapped, c.child_mapped) << c.name;
        expect_matches_server(child, false, c.name);
        // The parent's mapping changes: the child's own stays.
        if (c.parent_mapped) {
            XUnmapWindow(display, parent);
        } else {
            XMapWindow(display, parent);
        }
        expect_matches_server(child, false, std::string(c.name) + ", parent toggled");
        EXPECT_EQ(current_window_state(display, child)->mapped, c.child_mapped) << c.name;
    }
}

TEST_F(WindowStateX, other_drawables_are_asked_about) {
    const Pixmap pixmap = XCreatePixmap(display, root, 33, 22,
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    // Marked after the pixmap's creation, so that only the geometry query is counted.
    const unsigned long mark = request_mark(display);
    int w = 0, h = 0, depth = 0;
    EXPECT_TRUE(drawable_geometry(display, pixmap, w, h, depth));
    EXPECT_GT(request_mark(display) - mark, 0u);
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 22);
    EXPECT_EQ(depth, DefaultDepth(display, screen));
    // Asking for a drawable's geometry must not begin following it.
    EXPECT_EQ(followed_state(display, pixmap), nullptr);
    XFreePixmap(display, pixmap);
}

TEST_F(WindowStateX, a_destroyed_window_is_forgotten) {
    const Window window = new_followed_window(0, 0, 30, 30);
    ASSERT_NE(current_window_state(display, window), nullptr);
    XDestroyWindow(display, window);
    // The window is the only one in the list; left there, TearDown would destroy it a second time.
    windows.erase(windows.begin());
    XSync(display, False);
    // The DestroyNotify is still queued, and this query must take it in before answering.
    EXPECT_EQ(current_window_state(display, window), nullptr);
}

struct PlacementCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    bool root_known;
    int root_x, root_y;
    // The far corner is exclusive: from 0, an x1 of 640 still fits the screen, while a window at
    // 500 with x1 141 ends at 641 and does not.
    int x0, y0, x1, y1;  // rectangle in window coordinates
    ScreenPlacement expected;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Placement : public WindowStateX, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, rectangle_against_the_screen) {
    const PlacementCase& c = GetParam();
    // Filled by hand with no window behind it. The rectangle is offset by the root position: a
    // window at (-60, -30) puts the corner (60, 30) at (0, 0), just on the screen.
    WindowState state;
    state.display = display;
    state.root = root;
    state.root_known = c.root_known;
    state.root_x = c.root_x;
    state.root_y = c.root_y;
    EXPECT_EQ(screen_placement(state, c.x0, c.y0, c.x1, c.y1), c.expected);
}

// The screen is 640 x 480.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"inside", true, 10, 10, 0, 0, 200, 100, ScreenPlacement::wholly_on_screen},
        PlacementCase{"to_the_edges", true, 0, 0, 0, 0, 640, 480,
                      ScreenPlacement::wholly_on_screen},
        PlacementCase{"past_the_right", true, 500, 0, 0, 0, 141, 10,
                      ScreenPlacement::partly_off_screen},
        PlacementCase{"above_the_top", true, 10, 5, 0, -6, 10, 10,
                      ScreenPlacement::partly_off_screen},
        PlacementCase{"window_off_but_rectangle_on", true, -60, -30, 60, 30, 100, 100,
                      ScreenPlacement::wholly_on_screen},
        PlacementCase{"position_unknown", false, 10, 10, 0, 0, 10, 10, ScreenPlacement::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

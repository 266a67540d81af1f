#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/render_pipeline.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/window_model.h"

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

// Connections stay open and fonts stay loaded for the life of the process
// (the caches key on them), so LeakSanitizer would report the structures
// Xlib allocated for them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr int win_w = 200, win_h = 150;
constexpr std::uint32_t blue = 0x0000FF, black = 0x000000;

// A server of this program's own: the tests read back window pixels and
// count on nothing covering the window except what they put there, which a
// display shared with other test programs cannot promise.
Display* private_display() {
    static XvfbServer server("640x480x24");
    static Display* display = server.running() ? open_display(server.name().c_str()) : nullptr;
    return display;
}

class PipelineX : public ::testing::Test {
protected:
    void SetUp() override {
        display = private_display();
        if (!display) GTEST_SKIP() << "Xvfb did not start";
        screen = DefaultScreen(display);
        window_snapshot() = WindowSnapshot{};
        active_render_mode() = RenderMode::retained;
        // Away from the screen's origin, with room to grow and to be moved
        // partly off the screen.
        origin_x = std::max(DisplayWidth(display, screen) - 300, 0);
        origin_y = std::max(DisplayHeight(display, screen) - 200, 0);
        window = map_window_at(origin_x, origin_y, win_w, win_h);
        gc = XCreateGC(display, window, 0, nullptr);
        set_render_target(display, window, [this](FrameBuilder& frame) { contents(frame); });
    }
    void TearDown() override {
        set_render_target(nullptr, 0, nullptr);
        window_snapshot() = WindowSnapshot{};
        if (!display) return;
        for (Window w : extra_windows) XDestroyWindow(display, w);
        if (window) XDestroyWindow(display, window);
        if (gc) XFreeGC(display, gc);
        XSync(display, True);
    }

    // The application's drawing: the left half in `colour`, the right half
    // blue, and the squares in green; `draws` counts the frames drawn.
    void contents(FrameBuilder& frame) {
        ++draws;
        frame.part([this] { return std::to_string(colour) + "," + std::to_string(width); },
                   [this](DrawList& l) {
                       XSetForeground(display, gc, colour);
                       l.fill_rectangle(gc, 0, 0, static_cast<unsigned>(width / 2),
                                        static_cast<unsigned>(height));
                       XSetForeground(display, gc, blue);
                       l.fill_rectangle(gc, width / 2, 0, static_cast<unsigned>(width - width / 2),
                                        static_cast<unsigned>(height));
                   });
        frame.part(
            [this] {
                std::string key;
                for (const XRectangle& r : squares) key += std::to_string(r.x) + "," + std::to_string(r.y) + ";";
                return key;
            },
            [this](DrawList& l) {
                XSetForeground(display, gc, 0x00FF00);
                for (const XRectangle& r : squares) l.fill_rectangle(gc, r.x, r.y, r.width, r.height);
            });
    }
    std::uint32_t expected_at(int x) const { return x < width / 2 ? colour : blue; }

    // What a lost window looks like: everything black.
    void scribble() {
        XSetForeground(display, gc, black);
        XFillRectangle(display, window, gc, 0, 0, width, height);
        XSync(display, False);
    }

    // The first Expose (always answered by a full redraw) and that redraw.
    void first_expose_and_redraw() {
        ASSERT_FALSE(restore_exposed(display, window, 0, 0, width, height));
        render_all();
        XSync(display, False);
    }

    // Reads every GraphicsExpose and NoExpose queued so far, as the event
    // loop would; the number note_snapshot_event claimed.
    int dispatch_copy_events() {
        XSync(display, False);
        int ours = 0;
        XEvent event;
        while (XCheckIfEvent(
            display, &event,
            [](Display*, XEvent* e, XPointer) -> Bool {
                return e->type == GraphicsExpose || e->type == NoExpose;
            },
            nullptr)) {
            if (note_snapshot_event(event)) ++ours;
        }
        return ours;
    }

    // Like map_test_window, at a chosen place.
    Window map_window_at(int x, int y, int w, int h) {
        const Window w2 = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0,
                                              0, 0xFFFFFF);
        XSelectInput(display, w2, ExposureMask);
        XMapWindow(display, w2);
        XEvent e;
        do {
            XNextEvent(display, &e);
        } while (!(e.type == Expose && e.xexpose.window == w2));
        XSelectInput(display, w2, NoEventMask);
        XSync(display, True);
        return w2;
    }

    // A window over the test window, at (x, y) relative to it.
    Window cover(int x, int y, int w, int h) {
        const Window w2 = XCreateSimpleWindow(display, DefaultRootWindow(display), origin_x + x,
                                              origin_y + y, w, h, 0, 0, 0x00FF00);
        XMapRaised(display, w2);
        XSync(display, False);
        extra_windows.push_back(w2);
        return w2;
    }

    Display* display = nullptr;
    int screen = 0;
    int origin_x = 0, origin_y = 0;
    Window window = 0;
    GC gc = nullptr;
    int width = win_w, height = win_h;
    std::uint32_t colour = 0xFF0000;
    std::vector<XRectangle> squares;
    int draws = 0;
    std::vector<Window> extra_windows;
};

class EveryMode : public PipelineX, public ::testing::WithParamInterface<RenderMode> {};

TEST_P(EveryMode, first_expose_always_redraws) {
    active_render_mode() = GetParam();
    render_all();  // start-up draw: no snapshot before the first Expose
    EXPECT_EQ(window_snapshot().pixmap, 0u);
    EXPECT_FALSE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_TRUE(window_snapshot().exposed_once);
    render_all();
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(window_snapshot().pixmap != 0, GetParam() != RenderMode::immediate);
    EXPECT_EQ(restore_exposed(display, window, 0, 0, win_w, win_h),
              GetParam() != RenderMode::immediate);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         ::testing::Values(RenderMode::immediate, RenderMode::dirty,
                                           RenderMode::retained),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param));
                         });

TEST_F(PipelineX, immediate_mode_keeps_no_pixmap) {
    active_render_mode() = RenderMode::immediate;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(restore_exposed(display, window, 0, 0, win_w, win_h));
        render_all();
    }
    EXPECT_EQ(window_snapshot().pixmap, 0u);
    EXPECT_EQ(draws, 3);
}

TEST_F(PipelineX, retained_mode_copies_the_whole_snapshot) {
    first_expose_and_redraw();
    const WindowSnapshot& snap = window_snapshot();
    ASSERT_NE(snap.pixmap, 0u);
    EXPECT_EQ(snap.width, win_w);
    EXPECT_EQ(snap.height, win_h);
    EXPECT_EQ(snap.window, window);
    EXPECT_TRUE(snap.valid);
    EXPECT_EQ(pixel_at(display, snap.pixmap, 10, 10), 0xFF0000u);
    EXPECT_EQ(pixel_at(display, snap.pixmap, 150, 10), blue);

    // A series of events (count > 0) is served one by one, each in full,
    // by one CopyArea: the window's size is known without asking.
    for (int i = 0; i < 3; ++i) {
        scribble();
        const unsigned long mark = request_mark(display);
        EXPECT_TRUE(restore_exposed(display, window, 10 * i, 10, 5, 5));
        EXPECT_EQ(request_mark(display) - mark, 1u);
        EXPECT_EQ(pixel_at(display, window, 0, 0), 0xFF0000u);
        EXPECT_EQ(pixel_at(display, window, win_w - 1, win_h - 1), blue);
    }
    EXPECT_EQ(draws, 1);
}

struct DirtyCase {
    const char* name;
    int x, y, w, h;
    int left, top, right, bottom;  // what comes back
};

class DirtyMode : public PipelineX, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(DirtyMode, copies_back_the_clipped_rectangle) {
    active_render_mode() = RenderMode::dirty;
    first_expose_and_redraw();
    scribble();
    const DirtyCase& c = GetParam();
    EXPECT_TRUE(restore_exposed(display, window, c.x, c.y, c.w, c.h));
    const std::vector<std::uint32_t> px = read_pixels(display, window, 0, 0, win_w, win_h);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(win_w * win_h));
    int wrong = 0;
    for (int y = 0; y < win_h; ++y) {
        for (int x = 0; x < win_w; ++x) {
            const bool restored = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
            const std::uint32_t want = restored ? expected_at(x) : black;
            if (px[static_cast<std::size_t>(y * win_w + x)] != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirtyMode,
    ::testing::Values(DirtyCase{"inside", 90, 10, 20, 30, 90, 10, 110, 40},
                      DirtyCase{"over_top_left", -10, -5, 30, 30, 0, 0, 20, 25},
                      DirtyCase{"over_bottom_right", 190, 140, 50, 50, 190, 140, 200, 150},
                      DirtyCase{"wholly_outside", 300, 300, 10, 10, 0, 0, 0, 0},
                      DirtyCase{"left_of_window", -40, 10, 40, 10, 0, 0, 0, 0},
                      DirtyCase{"zero_width_is_whole", 10, 10, 0, 20, 0, 0, win_w, win_h},
                      DirtyCase{"negative_height_is_whole", 10, 10, 5, -3, 0, 0, win_w, win_h},
                      DirtyCase{"huge", -2000000000, -2000000000, 2100000000, 2100000000, 0, 0,
                                win_w, win_h}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineX, resize_invalidates_and_the_next_redraw_recreates) {
    first_expose_and_redraw();
    const Pixmap old = window_snapshot().pixmap;
    XResizeWindow(display, window, 260, 180);
    XSync(display, False);
    width = 260;
    height = 180;
    EXPECT_FALSE(restore_exposed(display, window, 0, 0, 260, 180));
    EXPECT_FALSE(window_snapshot().valid);
    render_all();
    const WindowSnapshot& snap = window_snapshot();
    EXPECT_NE(snap.pixmap, old);
    EXPECT_EQ(snap.width, 260);
    EXPECT_EQ(snap.height, 180);
    EXPECT_TRUE(snap.valid);
    scribble();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, 260, 180));
    EXPECT_EQ(pixel_at(display, window, 259, 179), blue);
    EXPECT_EQ(pixel_at(display, window, 0, 179), 0xFF0000u);
}

TEST_F(PipelineX, another_window_is_not_served) {
    first_expose_and_redraw();
    const Window other = map_window_at(0, 0, 50, 50);
    extra_windows.push_back(other);
    EXPECT_FALSE(restore_exposed(display, other, 0, 0, 50, 50));
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, 50, 50));
}

TEST_F(PipelineX, redraw_while_hidden_retires_the_snapshot) {
    first_expose_and_redraw();
    XUnmapWindow(display, window);
    XSync(display, False);
    colour = 0x00FF00;  // the hidden redraw shows new content
    render_all();
    EXPECT_FALSE(window_snapshot().valid);
    XMapWindow(display, window);
    XSync(display, False);
    // Restoring would put back the red frame the window no longer shows.
    EXPECT_FALSE(restore_exposed(display, window, 0, 0, win_w, win_h));
    render_all();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_EQ(pixel_at(display, window, 0, 0), 0x00FF00u);
}

TEST_F(PipelineX, complete_copy_answers_with_no_expose) {
    first_expose_and_redraw();
    EXPECT_EQ(dispatch_copy_events(), 1);
    EXPECT_TRUE(window_snapshot().valid);
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
}

struct LostCase {
    const char* name;
    bool covered;  // else partly off screen
};

class LostCopy : public PipelineX, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostCopy, snapshot_missing_pixels_is_not_restored) {
    first_expose_and_redraw();
    dispatch_copy_events();
    ASSERT_TRUE(window_snapshot().valid);

    Window blocker = 0;
    if (GetParam().covered) {
        blocker = cover(50, 40, 100, 60);
    } else {
        XMoveWindow(display, window, -60, -30);  // partly off the screen
        XSync(display, False);
    }
    colour = 0xFF00FF;
    render_all();
    EXPECT_GE(dispatch_copy_events(), 1);
    EXPECT_FALSE(window_snapshot().valid);
    EXPECT_FALSE(restore_exposed(display, window, 0, 0, win_w, win_h));

    // Once the whole window is visible again, a redraw makes a good copy.
    if (blocker) {
        XUnmapWindow(display, blocker);
    } else {
        XMoveWindow(display, window, origin_x, origin_y);
    }
    XSync(display, False);
    render_all();
    EXPECT_EQ(dispatch_copy_events(), 1);
    EXPECT_TRUE(window_snapshot().valid);
    scribble();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_EQ(pixel_at(display, window, 100, 70), blue);
    EXPECT_EQ(pixel_at(display, window, 60, 50), 0xFF00FFu);
    EXPECT_EQ(pixel_at(display, window, 0, 0), 0xFF00FFu);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCopy,
                         ::testing::Values(LostCase{"covered", true},
                                           LostCase{"off_screen", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineX, a_redraw_of_changes_copies_only_its_damage) {
    first_expose_and_redraw();
    dispatch_copy_events();
    ASSERT_TRUE(window_snapshot().valid);
    // A square appears; beside it the window is painted behind the frame's
    // back, which a copy of the damage alone does not take.
    XSetForeground(display, gc, 0xFF00FF);
    XFillRectangle(display, window, gc, 40, 10, 16, 16);
    squares = {{16, 16, 8, 8}};
    render_changes();
    dispatch_copy_events();
    EXPECT_EQ(draws, 2);
    scribble();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_EQ(pixel_at(display, window, 18, 18), 0x00FF00u);  // copied
    EXPECT_EQ(pixel_at(display, window, 45, 15), 0xFF0000u);  // as before the redraw
    EXPECT_EQ(pixel_at(display, window, 150, 15), blue);

    // Areas apart are copied through a clip of just them, not as the box
    // around them.
    XSetForeground(display, gc, 0xFF00FF);
    XFillRectangle(display, window, gc, 60, 60, 40, 16);
    squares = {{16, 16, 8, 8}, {24, 64, 8, 8}, {144, 64, 8, 8}};
    render_changes();
    dispatch_copy_events();
    scribble();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_EQ(pixel_at(display, window, 26, 66), 0x00FF00u);
    EXPECT_EQ(pixel_at(display, window, 146, 66), 0x00FF00u);
    EXPECT_EQ(pixel_at(display, window, 80, 65), expected_at(80));  // as before the redraw
    EXPECT_FALSE(paint_clipped(display, DefaultGC(display, screen)));

    // A frame drawn whole has the whole window copied.
    XSetForeground(display, gc, 0xFF00FF);
    XFillRectangle(display, window, gc, 100, 100, 10, 10);
    render_all();
    scribble();
    EXPECT_TRUE(restore_exposed(display, window, 0, 0, win_w, win_h));
    EXPECT_EQ(pixel_at(display, window, 105, 105), expected_at(105));

    // An answer to a partial copy retires the snapshot even after later
    // copies of other areas: only a whole copy refills every pixel.
    const Window blocker = cover(20, 20, 40, 40);
    squares = {{24, 24, 8, 8}};
    render_changes();  // misses the covered part
    XUnmapWindow(display, blocker);
    XSync(display, False);
    squares = {{24, 24, 8, 8}, {150, 100, 8, 8}};
    render_changes();
    dispatch_copy_events();
    EXPECT_FALSE(window_snapshot().valid);
}

// A copy back from the snapshot leaves the window model knowing what it put
// back, so nothing drawn next reads the window; the model agrees with it.
TEST_F(PipelineX, a_restore_leaves_the_model_knowing_what_it_restored) {
    for (const RenderMode mode : {RenderMode::retained, RenderMode::dirty}) {
        SCOPED_TRACE(static_cast<int>(mode));
        active_render_mode() = mode;
        set_window_background(display, window, 0xFFFFFF);
        first_expose_and_redraw();
        dispatch_copy_events();
        ASSERT_TRUE(window_snapshot().valid);
        // The server clears the window and exposes it; the loop hands the
        // Expose to the model, then to the restore.
        XSelectInput(display, window, ExposureMask);
        XClearArea(display, window, 0, 0, 0, 0, True);
        XEvent e;
        do {
            XNextEvent(display, &e);
            note_window_event(e);
        } while (e.type != Expose);
        XSelectInput(display, window, NoEventMask);
        ASSERT_TRUE(restore_exposed(display, window, e.xexpose.x, e.xexpose.y, e.xexpose.width,
                                    e.xexpose.height));
        EXPECT_EQ(model_mismatches(display, window), 0);
        WindowModel* model = existing_window_model(display, window);
        ASSERT_NE(model, nullptr);
        spell_out(*model, {0, 0, win_w, win_h});
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{150, 100}}) {
            EXPECT_TRUE(model->marks_row(y)[x] & WindowModel::kKnown) << x << "," << y;
            EXPECT_EQ(model->row(y)[x], expected_at(x)) << x << "," << y;
        }
        window_snapshot() = WindowSnapshot{};
    }
}

// An Expose the server sent before it took a later copy that reached the
// exposed area: that copy may hold the area cleared, so the Expose is
// served by a redraw. One sent after every copy there is restored. (A cover
// moving off the window while a redraw's copy goes out.)
TEST_F(PipelineX, an_expose_sent_before_a_later_copy_of_its_area_is_not_restored) {
    first_expose_and_redraw();
    dispatch_copy_events();
    XEvent e{};
    e.type = Expose;
    e.xexpose.display = display;
    e.xexpose.window = window;
    e.xexpose.x = 100;  // beside the square below
    e.xexpose.width = 40;
    e.xexpose.height = 40;
    auto exposed = [&](unsigned long serial) {
        e.xexpose.serial = serial;
        EXPECT_FALSE(note_snapshot_event(e));  // the caller serves it
        return window_snapshot().valid;
    };
    // Sent after the whole copy: restored.
    const unsigned long before_whole = NextRequest(display) - 1;
    render_all();
    EXPECT_TRUE(exposed(NextRequest(display) - 1));
    EXPECT_TRUE(restore_exposed(display, window, 100, 0, 40, 40));
    // A copy of a square elsewhere since: an Expose sent before it, beside
    // it, is restored; one sent before the whole copy is not, though the
    // latest copy lies elsewhere.
    const unsigned long before_square = NextRequest(display) - 1;
    squares = {{16, 16, 8, 8}};
    render_changes();
    EXPECT_TRUE(exposed(before_square));
    EXPECT_FALSE(exposed(before_whole));
    EXPECT_FALSE(restore_exposed(display, window, 100, 0, 40, 40));
    // Over the square, sent before its copy: not restored either.
    render_all();
    const unsigned long before_other = NextRequest(display) - 1;
    squares = {{16, 16, 8, 8}, {24, 24, 8, 8}};
    render_changes();
    e.xexpose.x = 0;
    EXPECT_FALSE(exposed(before_other));
}

TEST_F(PipelineX, answers_to_an_older_copy_do_not_retire_a_newer_one) {
    first_expose_and_redraw();
    dispatch_copy_events();
    const Window blocker = cover(20, 20, 60, 60);
    render_all();  // misses the covered part
    XUnmapWindow(display, blocker);
    XSync(display, False);
    render_all();  // complete again, before the event loop saw the first answer
    dispatch_copy_events();
    EXPECT_TRUE(window_snapshot().valid);
}

TEST_F(PipelineX, foreign_events_are_not_ours) {
    XEvent event{};
    event.type = GraphicsExpose;
    event.xgraphicsexpose.display = display;
    event.xgraphicsexpose.drawable = window;
    EXPECT_FALSE(note_snapshot_event(event));  // no pixmap yet

    first_expose_and_redraw();
    dispatch_copy_events();
    EXPECT_FALSE(note_snapshot_event(event));  // another drawable
    event.type = Expose;
    event.xexpose.window = window;
    EXPECT_FALSE(note_snapshot_event(event));
    event = XEvent{};
    event.type = NoExpose;
    event.xnoexpose.display = display;
    event.xnoexpose.drawable = window_snapshot().pixmap;
    EXPECT_TRUE(note_snapshot_event(event));
    EXPECT_TRUE(window_snapshot().valid);
}

TEST_F(PipelineX, render_without_a_target_does_nothing) {
    set_render_target(nullptr, 0, [this](FrameBuilder&) { ++draws; });
    window_snapshot().exposed_once = true;
    render_all();
    render_changes();
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(window_snapshot().pixmap, 0u);
}

}  // namespace

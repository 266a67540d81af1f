#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/window_model.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/composite.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/window_state.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xutil.h>

#include <functional>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// A server of this program's own: windows are moved off the screen, covered
// and resized here.
XvfbServer& private_server() {
    static XvfbServer server("640x480x24");
    return server;
}
Display* private_display() {
    static Display* display =
        private_server().running() ? open_display(private_server().name().c_str()) : nullptr;
    return display;
}
// Another client of that server, whose windows cover ours.
Display* other_client() {
    static Display* display =
        private_server().running() ? open_display(private_server().name().c_str()) : nullptr;
    return display;
}

constexpr int win_w = 320, win_h = 220;
constexpr unsigned long background = 0x2E3440;

// Two windows drawn alike: one followed and modelled as the program's
// window is, one the toolkit knows nothing of, whose composites read the
// window back as they always did.
class WindowModelX : public ::testing::Test {
public:
    void SetUp() override {
        display = private_display();
        if (!display) GTEST_SKIP() << "no private X server";
        install_x_error_handler();
        screen = DefaultScreen(display);
        gc = XCreateGC(display, RootWindow(display, screen), 0, nullptr);
        font = XLoadQueryFont(display, "fixed");
        modelled = make(20, 20, true);
        plain = make(20, 250, false);
        pump();
    }
    void TearDown() override {
        if (!display) return;
        for (Window w : {modelled, plain, cover}) {
            if (w) XDestroyWindow(display, w);
        }
        pump();
        if (font) XFreeFont(display, font);
        XFreeGC(display, gc);
        XSync(display, True);
    }

    Window make(int x, int y, bool follow) {
        const Window w = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, win_w,
                                             win_h, 0, 0, background);
        XSelectInput(display, w, ExposureMask | StructureNotifyMask);
        if (follow) {
            follow_new_window(display, screen, w, x, y, win_w, win_h, 0,
                              DefaultDepth(display, screen));
            set_window_background(display, w, background);
        }
        XMapWindow(display, w);
        return w;
    }

    // Hands every event to the toolkit, as the event loop does.
    void pump() {
        XSync(display, False);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            note_window_event(e);
        }
    }

    // A redraw drawn whole, as a frame is: the background, a fill, boxes
    // and text inside one; with `over_edges` text over a box's edge and a
    // line through a shadow too, whose pixels the model cannot know.
    void draw(Window w, bool over_edges = true) {
        paint_clear_area(display, w, 0, 0, 0, 0);
        XSetForeground(display, gc, 0x3B4252);
        paint_fill_rectangle(display, w, gc, 0, 0, win_w, 30);
        composite_box(display, w, gc, 20, 40, 200, 120, 12, {136, 192, 208}, {94, 129, 172},
                      {46, 52, 64}, 1.0, std::nullopt);
        composite_box(display, w, gc, 180, 100, 300, 190, 8, {229, 233, 240}, {216, 222, 233},
                      {76, 86, 106}, 0.8, std::nullopt);
        XSetForeground(display, gc, 0xECEFF4);
        if (font) {
            XSetFont(display, gc, font->fid);
            paint_string(display, w, gc, font, 60, 85, "inside");
            if (over_edges) paint_string(display, w, gc, font, 190, 110, "watts");
        }
        if (over_edges) paint_line(display, w, gc, 10, 200, 310, 200);
    }
    void redraw() {
        draw(modelled);
        draw(plain);
        pump();
    }
    // Both windows show the same pixels, and the model agrees with its window.
    void expect_alike(const std::string& when) {
        EXPECT_EQ(model_mismatches(display, modelled), 0) << when;
        EXPECT_TRUE(read_pixels(display, modelled, 0, 0, win_w, win_h) ==
                    read_pixels(display, plain, 0, 0, win_w, win_h))
            << when;
    }
    // Another client's window shown at root (x, y) and taken away again:
    // the server exposes what it covered of ours once it has gone.
    static void flash_cover(Display* other, int x, int y, unsigned w, unsigned h) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xFF0000;
        const Window c = XCreateWindow(other, RootWindow(other, DefaultScreen(other)), x, y, w, h,
                                       0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(other, c);
        XSync(other, False);
        XDestroyWindow(other, c);
        XSync(other, False);
    }
    void move(Window w, int x, int y) {
        XMoveWindow(display, w, x, y);
        pump();
    }

    Display* display = nullptr;
    int screen = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    Window modelled = 0, plain = 0, cover = 0;
};

// A redraw drawn whole, bottom up, blends every box over pixels the model
// knows: it waits for no reply, also where text and lines lay over the
// boxes' edges the frame before.
TEST_F(WindowModelX, steady_redraws_read_nothing_back) {
    for (const bool over_edges : {false, true}) {
        for (int i = 0; i < 2; ++i) {
            draw(modelled, over_edges);
            draw(plain, over_edges);
            pump();
        }
        const unsigned long handled = LastKnownRequestProcessed(display);
        draw(modelled, over_edges);
        XFlush(display);
        EXPECT_EQ(LastKnownRequestProcessed(display), handled) << over_edges;
        pump();
        draw(plain, over_edges);
        pump();
        expect_alike(over_edges ? "steady, over edges" : "steady");
    }
}

// The program draws its first frame as soon as the window is mapped and
// handles the Expose afterwards: the map has cleared the window, so nothing
// is read back, and the late Expose leaves what was drawn since alone.
TEST_F(WindowModelX, a_first_frame_before_its_expose_reads_nothing) {
    for (Window w : {modelled, plain}) XDestroyWindow(display, w);
    pump();
    modelled = make(20, 20, true);
    plain = make(20, 250, false);
    XSync(display, False);
    current_window_state(display, modelled);  // the map, as a redraw takes it from the queue
    const unsigned long handled = LastKnownRequestProcessed(display);
    draw(modelled, false);
    XFlush(display);
    EXPECT_EQ(LastKnownRequestProcessed(display), handled);
    draw(plain, false);
    pump();
    expect_alike("first frame");
    redraw();
    expect_alike("second frame");
}

// Each trip ends with both windows back in place, redrawn twice; their
// pixels and the model must then agree with what is on the screen.
TEST_F(WindowModelX, model_follows_every_trip_and_pixels_stay_alike) {
    struct Trip {
        const char* name;
        std::function<void(WindowModelX&)> go, back;
        bool readable_away = false;  // on the screen and uncovered while away
    };
    auto resize_both = [](unsigned width, unsigned height) {
        return [width, height](WindowModelX& t) {
            for (Window w : {t.modelled, t.plain}) XResizeWindow(t.display, w, width, height);
            t.pump();
        };
    };
    const std::vector<Trip> trips = {
        {"covered",
         [](WindowModelX& t) {
             for (Window w : {t.modelled, t.plain}) {
                 XWindowAttributes a{};
                 XGetWindowAttributes(t.display, w, &a);
                 const Window c = XCreateSimpleWindow(t.display, RootWindow(t.display, t.screen),
                                                      a.x + 60, a.y + 30, 150, 120, 0, 0, 0xFF0000);
                 XMapWindow(t.display, c);
                 XSync(t.display, False);
                 XDestroyWindow(t.display, c);
             }
             t.pump();
         },
         [](WindowModelX& t) { t.pump(); }},
        {"off screen",
         [](WindowModelX& t) {
             t.move(t.modelled, 500, 20);
             t.move(t.plain, 500, 250);
         },
         [](WindowModelX& t) {
             t.move(t.modelled, 20, 20);
             t.move(t.plain, 20, 250);
         }},
        {"unmapped",
         [](WindowModelX& t) {
             XUnmapWindow(t.display, t.modelled);
             XUnmapWindow(t.display, t.plain);
             t.pump();
         },
         [](WindowModelX& t) {
             XMapWindow(t.display, t.modelled);
             XMapWindow(t.display, t.plain);
             t.pump();
         }},
        {"resized", resize_both(200, 100), resize_both(win_w, win_h), true},
        {"narrowed only", resize_both(200, win_h), resize_both(win_w, win_h), true},
        {"lowered only", resize_both(win_w, 120), resize_both(win_w, win_h), true},
    };
    redraw();
    for (const Trip& trip : trips) {
        trip.go(*this);
        redraw();  // while away
        if (trip.readable_away) {
            EXPECT_EQ(model_mismatches(display, modelled), 0) << trip.name << ", while away";
        }
        trip.back(*this);
        redraw();
        redraw();
        expect_alike(trip.name);
    }
}

// Partly off the screen, a window still reads and blends the boxes that lie
// wholly on it: left of the second box's image (x 156 on), which crosses
// the screen's edge, the window shows what the unmoved one does.
TEST_F(WindowModelX, boxes_wholly_on_the_screen_of_a_window_partly_off_it_are_blended) {
    redraw();
    move(modelled, 640 - 260, 20);
    redraw();
    redraw();
    EXPECT_TRUE(read_pixels(display, modelled, 0, 0, 150, win_h) ==
                read_pixels(display, plain, 0, 0, 150, win_h));
    EXPECT_EQ(model_mismatches(display, modelled), -1) << "the window cannot be read whole";
}

// Every painter tells the model exactly the pixels it may have changed: a
// known colour only where the request certainly painted it. Each case paints
// over a window whose every pixel the model knows.
TEST_F(WindowModelX, painters_note_no_pixel_outside_what_they_paint) {
    struct Case {
        const char* name;
        std::function<void(WindowModelX&, Window)> paint;
    };
    const std::vector<Case> cases = {
        {"a fill through a clip smaller than itself",
         [](WindowModelX& t, Window w) {
             XRectangle r[] = {{50, 40, 30, 20}, {150, 100, 8, 60}};
             paint_set_clip(t.display, t.gc, 10, 5, r, 2, Unsorted);
             XSetForeground(t.display, t.gc, 0xBF616A);
             paint_fill_rectangle(t.display, w, t.gc, 0, 0, win_w, win_h);
             paint_clear_clip(t.display, t.gc);
         }},
        {"wide lines with every cap",
         [](WindowModelX& t, Window w) {
             XSetForeground(t.display, t.gc, 0xA3BE8C);
             const int caps[] = {CapNotLast, CapButt, CapRound, CapProjecting};
             for (int width = 2; width <= 9; ++width) {
                 for (int c = 0; c < 4; ++c) {
                     XSetLineAttributes(t.display, t.gc, static_cast<unsigned>(width), LineSolid,
                                        caps[c], JoinMiter);
                     const int x = 12 + (width - 2) * 38, y = 14 + c * 50;
                     paint_line(t.display, w, t.gc, x, y, x + 20, y);       // rightwards
                     paint_line(t.display, w, t.gc, x + 25, y + 30, x + 25, y + 5);  // upwards
                     paint_line(t.display, w, t.gc, x, y + 10, x + 15, y + 35);      // slanted
                 }
             }
             XSetLineAttributes(t.display, t.gc, 0, LineSolid, CapButt, JoinMiter);
         }},
        {"a composite through a clipped GC",
         [](WindowModelX& t, Window w) {
             XRectangle r[] = {{30, 30, 90, 50}, {200, 150, 60, 40}};
             paint_set_clip(t.display, t.gc, 0, 0, r, 2, Unsorted);
             composite_box(t.display, w, t.gc, 20, 40, 250, 180, 12, {136, 192, 208},
                           {94, 129, 172}, {46, 52, 64}, 1.0, std::nullopt);
             paint_clear_clip(t.display, t.gc);
         }},
    };
    for (const Case& c : cases) {
        for (Window w : {modelled, plain}) {
            XSetForeground(display, gc, 0x4C566A);
            paint_fill_rectangle(display, w, gc, 0, 0, win_w, win_h);
            c.paint(*this, w);
        }
        pump();
        expect_alike(c.name);
        // A redraw afterwards blends over what the window really shows.
        redraw();
        expect_alike(std::string(c.name) + ", redrawn");
    }
}

// What the server exposes it has cleared, after every request it had
// processed when it sent the Expose: the event's own serial included.
TEST_F(WindowModelX, an_expose_clears_what_the_request_of_its_serial_painted) {
    Display* other = other_client();
    ASSERT_NE(other, nullptr);
    redraw();
    XSetForeground(display, gc, 0xD08770);
    paint_fill_rectangle(display, modelled, gc, 0, 0, win_w, win_h);
    XFlush(display);
    // Sends nothing more until the fill is on the screen, so the Expose the
    // cover leaves carries the fill's serial.
    for (int tries = 0; tries < 2000; ++tries) {
        if (read_pixels(other, modelled, 5, 5, 1, 1) == std::vector<std::uint32_t>{0xD08770})
            break;
    }
    ASSERT_EQ(read_pixels(other, modelled, 5, 5, 1, 1), std::vector<std::uint32_t>{0xD08770});
    flash_cover(other, 80, 60, 150, 100);
    pump();
    EXPECT_EQ(model_mismatches(display, modelled), 0);
}

// Paints sent after the server had exposed the window (a cover went while
// the program drew) keep their pixels when the Expose is read: a few exactly,
// and more than the model notes one by one as unknown, never as cleared.
TEST_F(WindowModelX, paints_sent_after_an_expose_are_not_taken_for_cleared) {
    Display* other = other_client();
    ASSERT_NE(other, nullptr);
    redraw();
    WindowModel* model = window_model(display, modelled);
    ASSERT_NE(model, nullptr);
    keep_pixels(*model, {0, 0, win_w, win_h});
    for (int count : {40, 3000}) {
        SCOPED_TRACE(count);
        XSync(display, False);
        flash_cover(other, 60, 50, 160, 120);  // its Expose carries the serial of what we had sent
        for (int i = 0; i < count; ++i) {
            XSetForeground(display, gc, 0x102030u + static_cast<unsigned>(i) * 0x010203u);
            paint_fill_rectangle(display, modelled, gc, 30 + (i * 7) % 150, 40 + (i / 150) % 100, 3, 2);
        }
        pump();
        EXPECT_EQ(model_mismatches(display, modelled), 0);
    }
}

// Exposes still queued are not looked at (a redraw clears what it draws
// itself); read, each is applied once. Paints sent between the reads of two
// of them are never taken for cleared: a few stay known, and more than the
// model notes one by one become unknown at worst.
TEST_F(WindowModelX, exposes_spare_paints_sent_between_their_reads) {
    for (const int fills : {1, 3000}) {
        SCOPED_TRACE(fills);
        redraw();
        for (int i = 0; i < 2; ++i) XClearArea(display, modelled, 0, 0, 0, 0, True);
        XSync(display, False);
        ASSERT_GE(XEventsQueued(display, QueuedAlready), 2);
        auto read_expose = [&] {
            XEvent e;
            do {
                XNextEvent(display, &e);
                note_window_event(e);
            } while (e.type != Expose);
        };
        read_expose();
        XSetForeground(display, gc, 0xA3BE8C);
        for (int i = 0; i < fills; ++i)
            paint_fill_rectangle(display, modelled, gc, 30 + (i * 7) % 150, 40 + (i / 150) % 100,
                                 3, 2);
        read_expose();
        pump();
        EXPECT_EQ(model_mismatches(display, modelled), 0);
        WindowModel* model = window_model(display, modelled);
        ASSERT_NE(model, nullptr);
        spell_out(*model, {30, 40, 33, 42});
        if (fills == 1) {
            EXPECT_TRUE(model->marks_row(41)[31] & WindowModel::kKnown);
            EXPECT_EQ(model->row(41)[31], 0xA3BE8Cu);
        }
    }
}

// Another client's window over a shadow the model does not know (the
// retained copy was put back): the redraw under it must not take the
// cover's pixels for the window's. The cover then goes, and a redraw is
// sent before its Expose is read, as happens when a cover moves while the
// program draws: once the Expose is served (the redraw it brings) the
// window shows what an uncovered one shows, and the model agrees with it.
TEST_F(WindowModelX, redraw_under_a_cover_learns_nothing_from_it) {
    redraw();
    redraw();
    XWindowAttributes a{};
    XGetWindowAttributes(display, modelled, &a);
    XSetWindowAttributes o{};
    o.override_redirect = True;
    o.background_pixel = 0x000000;
    cover = XCreateWindow(display, RootWindow(display, screen), a.x + 150, a.y + 60, 120, 150, 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &o);
    XMapRaised(display, cover);
    XSync(display, False);
    model_painted_unknown(display, modelled, {0, 0, win_w, win_h});  // as the retained copy's return does
    draw(modelled);
    XUnmapWindow(display, cover);
    XSync(display, False);
    draw(modelled);  // before the Expose is handed over
    pump();
    draw(modelled);  // the redraw the Expose brings
    pump();
    expect_alike("uncovered");
    redraw();
    expect_alike("redrawn");
}

}  // namespace

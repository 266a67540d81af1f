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
Display* private_display() {
    static XvfbServer server("640x480x24");
    static Display* display = server.running() ? open_display(server.name().c_str()) : nullptr;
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

    // A redraw: a fill, boxes and text inside one; with `over_edges` text
    // over a box's edge and a line through a shadow too, whose pixels the
    // model cannot know.
    void draw(Window w, bool over_edges = true) {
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

// Once the model knows what lies around the boxes, a redraw waits for no
// reply; text and lines over their edges cost one read each time.
TEST_F(WindowModelX, steady_redraws_read_back_only_what_others_painted) {
    for (const bool over_edges : {false, true}) {
        for (int i = 0; i < 2; ++i) {
            draw(modelled, over_edges);
            draw(plain, over_edges);
            pump();
        }
        const unsigned long handled = LastKnownRequestProcessed(display);
        draw(modelled, over_edges);
        XFlush(display);
        EXPECT_EQ(LastKnownRequestProcessed(display) == handled, !over_edges) << over_edges;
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
    window_state(display, modelled);  // the map, as a redraw takes it from the queue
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
        {"resized",
         [](WindowModelX& t) {
             XResizeWindow(t.display, t.modelled, 200, 100);
             XResizeWindow(t.display, t.plain, 200, 100);
             t.pump();
         },
         [](WindowModelX& t) {
             XResizeWindow(t.display, t.modelled, win_w, win_h);
             XResizeWindow(t.display, t.plain, win_w, win_h);
             t.pump();
         }},
    };
    redraw();
    for (const Trip& trip : trips) {
        trip.go(*this);
        redraw();  // while away
        trip.back(*this);
        redraw();
        redraw();
        expect_alike(trip.name);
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
    model_painted(display, modelled, {0, 0, win_w, win_h});  // as the retained copy's return does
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

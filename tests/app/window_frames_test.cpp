// The whole window drawn again and again shows the same pixels as its first frame.
#include "tests/app/app_fixture.h"

#include "app/views.h"
#include "framework/themes.h"
#include "toolkit/render/rounded.h"

#include <X11/keysym.h>

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Tests that drawing the application window is repeatable under no theme and under two named ones.
// The tests share one path: build the window, read a reference frame back from the X server as a
// flat list of 24-bit pixels, redraw or work the chart, then read again and expect zero differing
// pixels. The fixture picks the theme before the window exists, and each reference must be taken
// before the redraws or gestures it is compared with.
std::vector<std::uint32_t> window_pixels(Display* display, Window window) {
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, 960, 680, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    pixels.reserve(960 * 680);
    for (int y = 0; y < 680; ++y) {
        // The mask keeps the low 24 bits, so bits above the colour channels cannot make two equal
        // colours differ.
        for (int x = 0; x < 960; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return pixels;
}

// Surplus pixels count as differences, so an empty capture against a full 960 by 680 one gives
// 652800, not 0. Two empty captures do give 0.
std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Like differing, outside the chart's closed rectangle (20, 70)-(940, 270).
std::size_t differing_beside_chart(const std::vector<std::uint32_t>& a,
                                   const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Pixels are stored row by row: index 67220 gives x = 20 and y = 70, the chart's top left
        // corner.
        const std::size_t x = i % 960, y = i / 960;
        const bool chart = x >= 20 && x <= 940 && y >= 70 && y <= 270;
        n += !chart && a[i] != b[i];
    }
    return n;
}

class WindowFramesTest : public AppWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // The empty parameter selects no theme here and skips the rounded look as well.
        if (*GetParam()) {
            current_theme() = find_theme(GetParam());
            setup_rounded_look(current_theme());
        }
        AppWindowTest::SetUp();
    }
    unsigned long background() const {
        const Theme* t = current_theme();
        return t ? (t->bg.r << 16 | t->bg.g << 8 | t->bg.b) : 0xFFFFFF;
    }
};

TEST_P(WindowFramesTest, two_hundred_redraws_match_the_first_frame) {
    if (current_theme()) {
        XSetWindowBackground(display, window, background());
        // Setting a window's background repaints nothing by itself; the clear fills the window
        // with the new colour.
        XClearWindow(display, window);
    }
    build();
    EXPECT_EQ(rounded_active(), current_theme() != nullptr);
    const std::vector<std::uint32_t> first = window_pixels(display, window);
    ASSERT_FALSE(first.empty());
    // Only the frame after the last redraw is compared, so drawing that builds up on itself, such
    // as blended edges, has 200 rounds to show.
    for (int i = 0; i < 200; ++i) render_all();
    EXPECT_EQ(differing(window_pixels(display, window), first), 0u);
}

TEST_P(WindowFramesTest, redraws_after_samples_match_a_fresh_draw_of_the_same_content) {
    build();
    capture_stdout([] {
        for (int i = 0; i < 12; ++i) take_sample();
    });
    // The samples are all in before this reference, so the redraws below repeat unchanged content.
    const std::vector<std::uint32_t> once = window_pixels(display, window);
    for (int i = 0; i < 50; ++i) render_all();
    EXPECT_EQ(differing(window_pixels(display, window), once), 0u);
}

// Zooming and panning the chart and then resetting its view gives back the
// frame from before, pixel for pixel: nothing the zoomed views drew stays.
TEST_P(WindowFramesTest, chart_view_reset_gives_back_the_unzoomed_frame) {
    if (current_theme()) {
        XSetWindowBackground(display, window, background());
        XClearWindow(display, window);
    }
    build();
    auto hover = [&](int x, int y) {
        XEvent e{};
        e.type = MotionNotify;
        e.xmotion.x = x;
        e.xmotion.y = y;
        send(e);
    };
    auto drag = [&](int from, int to) {
        press(from, 150);
        hover(to, 150);
        release(to, 150);
        // Puts the pointer back where it was for the reference frame, so hover drawing cannot
        // account for a difference.
        hover(500, 150);
    };
    struct Gesture {
        const char* name;
        std::function<void()> zoom_and_pan;
        KeySym reset;
    };
    // Gestures run in order on one chart, each starting from the view that the previous reset key
    // restored.
    const Gesture gestures[] = {
        {"wheel_up", [&] { press(500, 150, Button4); }, XK_r},
        {"zoom_and_drag",
         [&] {
             press(900, 150, Button4);
             press(900, 150, Button4);
             drag(600, 300);
         },
         XK_Home},
        {"deep_zoom_at_the_ends",
         [&] {
             for (int i = 0; i < 8; ++i) press(930, 150, Button4);
             drag(500, 537);
             for (int i = 0; i < 3; ++i) press(80, 150, Button4);
             drag(500, 455);
         },
         XK_R},
    };
    struct Content {
        const char* name;
        std::function<void()> show;
        int points;
    };
    // Order matters: the first entry does nothing and relies on the 48 points present after
    // build().
    const Content contents_shown[] = {
        {"demo", [] {}, 48},
        {"example", [] { capture_stdout(on_show_example); }, 8},
        {"live",
         [] {
             capture_stdout([] {
                 on_refresh();  // back to live sampling
                 for (int i = 0; i < 40; ++i) take_sample();
             });
         },
         40},
    };
    for (const Content& c : contents_shown) {
        c.show();
        ASSERT_EQ(contents().chart->point_count(), c.points) << c.name;
        hover(500, 150);
        const std::vector<std::uint32_t> unzoomed = window_pixels(display, window);
        ASSERT_FALSE(unzoomed.empty());
        for (const Gesture& g : gestures) {
            g.zoom_and_pan();
            // Proves that the gesture really zoomed; otherwise the comparison after the reset
            // would pass with nothing to undo.
            EXPECT_LT(contents().chart->visible_count(), contents().chart->point_count())
                << c.name << " " << g.name;
            // Zoomed, the chart changes no pixel beyond its own rectangle.
            EXPECT_EQ(differing_beside_chart(window_pixels(display, window), unzoomed), 0u)
                << c.name << " " << g.name;
            key(g.reset);
            EXPECT_EQ(differing(window_pixels(display, window), unzoomed), 0u)
                << c.name << " " << g.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowFramesTest, ::testing::Values("", "github-dark", "github-light"),
                         [](const auto& info) {
                             // gtest allows no empty names or hyphens in test names, so "" becomes
                             // plain and "github-dark" becomes dark.
                             return std::string(*info.param ? info.param : "plain") == "plain"
                                        ? std::string("plain")
                                        : std::string(info.param) == "github-dark" ? "dark" : "light";
                         });

}  // namespace

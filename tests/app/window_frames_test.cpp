// The whole window drawn again and again shows the same pixels as its first frame.
#include "tests/app/app_fixture.h"

#include "framework/themes.h"
#include "toolkit/render/rounded.h"

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint32_t> window_pixels(Display* display, Window window) {
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, 960, 680, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    pixels.reserve(960 * 680);
    for (int y = 0; y < 680; ++y) {
        for (int x = 0; x < 960; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return pixels;
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class WindowFramesTest : public AppWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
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
        XClearWindow(display, window);
    }
    build();
    EXPECT_EQ(rounded_active(), current_theme() != nullptr);
    const std::vector<std::uint32_t> first = window_pixels(display, window);
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 200; ++i) render_all();
    EXPECT_EQ(differing(window_pixels(display, window), first), 0u);
}

TEST_P(WindowFramesTest, redraws_after_samples_match_a_fresh_draw_of_the_same_content) {
    build();
    capture_stdout([] {
        for (int i = 0; i < 12; ++i) take_sample();
    });
    const std::vector<std::uint32_t> once = window_pixels(display, window);
    for (int i = 0; i < 50; ++i) render_all();
    EXPECT_EQ(differing(window_pixels(display, window), once), 0u);
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowFramesTest, ::testing::Values("", "github-dark", "github-light"),
                         [](const auto& info) {
                             return std::string(*info.param ? info.param : "plain") == "plain"
                                        ? std::string("plain")
                                        : std::string(info.param) == "github-dark" ? "dark" : "light";
                         });

}  // namespace

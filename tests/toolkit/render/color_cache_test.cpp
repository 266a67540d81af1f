#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/color_cache.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Connections stay open and fonts stay loaded for the life of the process
// (the caches key on them), so LeakSanitizer would report the structures
// Xlib allocated for them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

struct NoCacheCase {
    const char* name;
    const char* value;  // nullptr: unset
    bool off;
};

class NoCacheEnv : public ::testing::TestWithParam<NoCacheCase> {};

TEST_P(NoCacheEnv, reads_the_variable_once) {
    set_no_cache_env(GetParam().value);
    EXPECT_EQ(no_cache(), GetParam().off);
    EXPECT_EQ(no_cache_state(), GetParam().off ? 1 : 0);
    // Later changes of the environment are not looked at again.
    setenv("PANEKIT_NO_CACHE", GetParam().off ? "0" : "1", 1);
    EXPECT_EQ(no_cache(), GetParam().off);
    unsetenv("PANEKIT_NO_CACHE");
}

INSTANTIATE_TEST_SUITE_P(Values, NoCacheEnv,
                         ::testing::Values(NoCacheCase{"unset", nullptr, false},
                                           NoCacheCase{"one", "1", true},
                                           NoCacheCase{"on", "on", true},
                                           NoCacheCase{"zero", "0", false},
                                           NoCacheCase{"off", "off", false},
                                           NoCacheCase{"empty", "", false},
                                           NoCacheCase{"upper_on", "ON", false},
                                           NoCacheCase{"one_space", "1 ", false},
                                           NoCacheCase{"yes", "yes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ColorCacheTest : public SharedDisplayTest {
protected:
    void SetUp() override {
        SharedDisplayTest::SetUp();
        if (!display) return;
        set_no_cache_env(nullptr);
        const Visual* visual = DefaultVisual(display, screen);
        if (visual->c_class != TrueColor || DefaultDepth(display, screen) < 24) {
            GTEST_SKIP() << "needs a 24-bit TrueColor screen";
        }
    }
};

TEST_F(ColorCacheTest, repeated_colour_sends_one_request) {
    const std::size_t before = color_cache_size();
    unsigned long mark = request_mark(display);
    const std::uint32_t first = alloc_color(display, screen, 12, 34, 56);
    EXPECT_EQ(request_mark(display) - mark, 1u);
    EXPECT_EQ(color_cache_size(), before + 1);

    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 12, 34, 56), first);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(color_cache_size(), before + 1);
    EXPECT_EQ(first, 0x0C2238u);
}

TEST_F(ColorCacheTest, extremes_are_allocated_like_any_colour) {
    // 255 is asked for as 65280; a TrueColor screen still gives full white.
    EXPECT_EQ(alloc_color(display, screen, 0, 0, 0), 0x000000u);
    EXPECT_EQ(alloc_color(display, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(alloc_color(display, screen, 255, 0, 0), 0xFF0000u);
    EXPECT_EQ(alloc_color(display, screen, 0, 0, 255), 0x0000FFu);
}

TEST_F(ColorCacheTest, channels_out_of_range_share_the_key_of_their_low_byte) {
    const std::uint32_t wrapped = alloc_color(display, screen, 256 + 7, -256 + 9, 511);
    const unsigned long mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 7, 9, 255), wrapped);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(wrapped, 0x0709FFu);
}

TEST_F(ColorCacheTest, another_display_is_another_entry) {
    Display* other = open_display();
    ASSERT_NE(other, nullptr);
    alloc_color(display, screen, 1, 2, 3);
    const std::size_t before = color_cache_size();
    const unsigned long mark = request_mark(other);
    EXPECT_EQ(alloc_color(other, DefaultScreen(other), 1, 2, 3), 0x010203u);
    EXPECT_EQ(request_mark(other) - mark, 1u);
    EXPECT_EQ(color_cache_size(), before + 1);
    // `other` stays open: a later connection could reuse its address.
}

TEST_F(ColorCacheTest, a_screen_that_does_not_exist_gives_zero_without_a_request) {
    const unsigned long mark = request_mark(display);
    const std::size_t before = color_cache_size();
    EXPECT_EQ(alloc_color(display, ScreenCount(display), 1, 2, 3), 0u);
    EXPECT_EQ(alloc_color(display, -1, 1, 2, 3), 0u);
    EXPECT_EQ(alloc_color(nullptr, 0, 1, 2, 3), 0u);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(color_cache_size(), before);
}

struct CachingCase {
    const char* name;
    const char* value;
    unsigned long second_requests;
};

class ColorCacheSwitch : public ColorCacheTest,
                         public ::testing::WithParamInterface<CachingCase> {};

TEST_P(ColorCacheSwitch, second_request_follows_the_switch) {
    set_no_cache_env(GetParam().value);
    // A colour of its own per case, so cases sharing a process do not meet.
    static int blue = 100;
    ++blue;
    const std::size_t before = color_cache_size();
    alloc_color(display, screen, 90, 91, blue);
    const unsigned long mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 90, 91, blue), 0x5A5B00u + static_cast<unsigned>(blue));
    EXPECT_EQ(request_mark(display) - mark, GetParam().second_requests);
    EXPECT_EQ(color_cache_size(), before + (GetParam().second_requests == 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Values, ColorCacheSwitch,
                         ::testing::Values(CachingCase{"no_cache_1", "1", 1},
                                           CachingCase{"no_cache_on", "on", 1},
                                           CachingCase{"no_cache_0", "0", 0},
                                           CachingCase{"no_cache_off", "off", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorCacheScreens, same_colour_on_another_screen_is_another_entry) {
    XvfbServer server(std::vector<std::string>{"320x240x24", "320x240x24"});
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* display = open_display(server.name().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(ScreenCount(display), 2);
    set_no_cache_env(nullptr);

    const std::size_t before = color_cache_size();
    alloc_color(display, 0, 40, 50, 60);
    unsigned long mark = request_mark(display);
    alloc_color(display, 1, 40, 50, 60);
    EXPECT_EQ(request_mark(display) - mark, 1u);
    EXPECT_EQ(color_cache_size(), before + 2);
    mark = request_mark(display);
    alloc_color(display, 0, 40, 50, 60);
    alloc_color(display, 1, 40, 50, 60);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    // The connection stays open (see shared_display); the server goes away.
}

TEST(ColorCacheFull, failed_allocation_gives_black_and_is_tried_again) {
    XvfbServer server("320x240x8");
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* display = open_display(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    if (DefaultVisual(display, screen)->c_class != PseudoColor) {
        GTEST_SKIP() << "needs a PseudoColor default visual";
    }
    set_no_cache_env(nullptr);

    // Take every free cell of the default colormap as a private one.
    const Colormap colormap = DefaultColormap(display, screen);
    std::vector<unsigned long> taken;
    unsigned long cell = 0;
    while (XAllocColorCells(display, colormap, False, nullptr, 0, &cell, 1)) taken.push_back(cell);
    ASSERT_FALSE(taken.empty());

    const std::size_t before = color_cache_size();
    unsigned long mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), BlackPixel(display, screen));
    EXPECT_EQ(request_mark(display) - mark, 1u);
    EXPECT_EQ(color_cache_size(), before);

    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), BlackPixel(display, screen));
    EXPECT_EQ(request_mark(display) - mark, 1u);

    // A freed cell lets the colour through, and from then on it is remembered.
    XFreeColors(display, colormap, &taken.back(), 1, 0);
    const std::uint32_t pixel = alloc_color(display, screen, 10, 200, 30);
    EXPECT_EQ(pixel, taken.back());
    XColor check{};
    check.pixel = pixel;
    XQueryColor(display, colormap, &check);
    EXPECT_EQ(check.red >> 8, 10);
    EXPECT_EQ(check.green >> 8, 200);
    EXPECT_EQ(check.blue >> 8, 30);
    EXPECT_EQ(color_cache_size(), before + 1);
    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), pixel);
    EXPECT_EQ(request_mark(display) - mark, 0u);
}

}  // namespace

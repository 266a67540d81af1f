/*
 * Checks which pixel a colour request yields and what it costs, counted in X requests with
 * request_mark and in cache entries with color_cache_size. The cache belongs to the whole process,
 * so tests compare its size before and after a call instead of expecting a fixed number. The
 * on/off switch is read once and then held, so tests that depend on it set it first through
 * set_no_cache_env. TrueColor pixels are computed on the client and checked against the server's
 * XAllocColor; PseudoColor servers cover the path that does send requests, including a full
 * colormap.
 */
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
    // The expected no_cache() answer: true means the cache is switched off.
    bool off;
};

class NoCacheEnv : public ::testing::TestWithParam<NoCacheCase> {};

TEST_P(NoCacheEnv, reads_the_variable_once) {
    // Has to make the next no_cache() read the variable afresh. Cases can share a process, and an
    // answer held from the case before would otherwise be compared here.
    set_no_cache_env(GetParam().value);
    EXPECT_EQ(no_cache(), GetParam().off);
    EXPECT_EQ(no_cache_state(), GetParam().off ? 1 : 0);
    // Later changes of the environment are not looked at again.
    setenv("PANEKIT_NO_CACHE", GetParam().off ? "0" : "1", 1);
    // The variable now says the opposite, so a second look would flip the answer: in case "one" it
    // went from 1 to 0, yet no_cache() must still be true.
    EXPECT_EQ(no_cache(), GetParam().off);
    // Clears only the variable. The answer already read stays in force, so a later test that needs
    // caching must call set_no_cache_env itself.
    unsetenv("PANEKIT_NO_CACHE");
}

// Of these values just the exact strings "1" and "on" switch the cache off. Upper case, a trailing
// space, another word or an empty value leave it on.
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

// A test body runs only with caching on and a TrueColor default screen of at least 24 planes; on
// other screens the test is skipped.
class ColorCacheTest : public SharedDisplayTest {
protected:
    void SetUp() override {
        SharedDisplayTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only, so control
        // still arrives here. Without this check the Xlib macros below would read through a null
        // display.
        if (!display) return;
        set_no_cache_env(nullptr);
        const Visual* visual = DefaultVisual(display, screen);
        if (visual->c_class != TrueColor || DefaultDepth(display, screen) < 24) {
            GTEST_SKIP() << "needs a 24-bit TrueColor screen";
        }
    }
};

TEST_F(ColorCacheTest, true_colour_pixels_need_no_request_and_are_remembered) {
    const std::size_t before = color_cache_size();
    unsigned long mark = request_mark(display);
    const std::uint32_t first = alloc_color(display, screen, 12, 34, 56);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    // Holds only if no earlier test in the process asked for this colour on this screen. A new
    // test that counts entries needs a colour of its own.
    EXPECT_EQ(color_cache_size(), before + 1);

    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 12, 34, 56), first);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(color_cache_size(), before + 1);
    // 12, 34 and 56 are 0x0C, 0x22 and 0x38, placed as red, green and blue from the high byte
    // down.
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
    const std::size_t before = color_cache_size();
    // The low bytes of 263, -247 and 511 are 7, 9 and 255, so this call and the next must meet in
    // one entry. The out-of-range values go first, so the entry is made from them and the plain
    // ones find it.
    const std::uint32_t wrapped = alloc_color(display, screen, 256 + 7, -256 + 9, 511);
    EXPECT_EQ(alloc_color(display, screen, 7, 9, 255), wrapped);
    EXPECT_EQ(color_cache_size(), before + 1);
    EXPECT_EQ(wrapped, 0x0709FFu);
}

TEST_F(ColorCacheTest, another_display_is_another_entry) {
    Display* other = open_display();
    ASSERT_NE(other, nullptr);
    // Puts the colour in the cache for the shared display before counting, so the one new entry
    // below can come only from the other connection.
    alloc_color(display, screen, 1, 2, 3);
    const std::size_t before = color_cache_size();
    EXPECT_EQ(alloc_color(other, DefaultScreen(other), 1, 2, 3), 0x010203u);
    EXPECT_EQ(color_cache_size(), before + 1);
    // `other` stays open: a later connection could reuse its address.
}

TEST_F(ColorCacheTest, a_screen_that_does_not_exist_gives_zero_without_a_request) {
    const unsigned long mark = request_mark(display);
    const std::size_t before = color_cache_size();
    // Valid screens run from 0 to ScreenCount - 1, so this is the first index past the end, and -1
    // is the one just below the start. The size check at the end shows that such answers are not
    // stored either.
    EXPECT_EQ(alloc_color(display, ScreenCount(display), 1, 2, 3), 0u);
    EXPECT_EQ(alloc_color(display, -1, 1, 2, 3), 0u);
    EXPECT_EQ(alloc_color(nullptr, 0, 1, 2, 3), 0u);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    EXPECT_EQ(color_cache_size(), before);
}

struct CachingCase {
    const char* name;
    const char* value;
    bool caching;
};

// The switch on a TrueColor screen (the answer is computed, and remembered
// only while caching) and on a PseudoColor one (every uncached colour is an
// XAllocColor request).
class ColorCacheSwitch : public ColorCacheTest,
                         public ::testing::WithParamInterface<CachingCase> {};

TEST_P(ColorCacheSwitch, second_request_follows_the_switch) {
    // SetUp has just switched caching on; this replaces that answer with the case's own.
    set_no_cache_env(GetParam().value);
    // A colour of its own per case, so cases sharing a process do not meet.
    static int blue = 100;
    ++blue;
    const std::size_t before = color_cache_size();
    alloc_color(display, screen, 90, 91, blue);
    // 90 and 91 are 0x5A and 0x5B. The first case run in a process has blue 101 (0x65) and expects
    // 0x5A5B65. Adding blue is right only while it stays below 256.
    EXPECT_EQ(alloc_color(display, screen, 90, 91, blue), 0x5A5B00u + static_cast<unsigned>(blue));
    EXPECT_EQ(color_cache_size(), before + (GetParam().caching ? 1 : 0));

    // Static, so cases that share a process share one 8-bit server and one connection to it. The
    // server must be declared first, because the initialiser of pseudo asks it for its name.
    static XvfbServer server("320x240x8");
    static Display* pseudo = server.running() ? open_display(server.name().c_str()) : nullptr;
    if (!pseudo || DefaultVisual(pseudo, DefaultScreen(pseudo))->c_class != PseudoColor) {
        GTEST_SKIP() << "no PseudoColor server";
    }
    const std::uint32_t pixel = alloc_color(pseudo, DefaultScreen(pseudo), 90, 91, blue);
    // The first request is left out of the count because it goes to the server whichever way the
    // switch stands. The second is answered from the cache, or costs one XAllocColor, which finds
    // the same shared read-only cell and so returns the same pixel.
    const unsigned long mark = request_mark(pseudo);
    EXPECT_EQ(alloc_color(pseudo, DefaultScreen(pseudo), 90, 91, blue), pixel);
    EXPECT_EQ(request_mark(pseudo) - mark, GetParam().caching ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Values, ColorCacheSwitch,
                         ::testing::Values(CachingCase{"no_cache_1", "1", false},
                                           CachingCase{"no_cache_on", "on", false},
                                           CachingCase{"no_cache_0", "0", true},
                                           CachingCase{"no_cache_off", "off", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every 8-bit channel value, in both widths the program asks with (shifted
// by 8 bits, and times 257), gives the pixel the server's XAllocColor gives,
// on TrueColor screens of depth 24, 16 and 30.
class TrueColorDepths : public ::testing::TestWithParam<const char*> {};

TEST_P(TrueColorDepths, computed_pixel_is_what_the_server_allocates) {
    XvfbServer server(GetParam());
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* d = open_display(server.name().c_str());
    ASSERT_NE(d, nullptr);
    const int scr = DefaultScreen(d);
    ASSERT_EQ(DefaultVisual(d, scr)->c_class, TrueColor);
    const Colormap colormap = DefaultColormap(d, scr);
    int wrong = 0;
    for (int v = 0; v < 256; ++v) {
        // For v 255 the factors give 65280 and 65535, so the largest product still fits an
        // unsigned short and the casts below lose nothing.
        for (const int factor : {256, 257}) {
            // Distinct channels, so a swapped or misplaced mask shows.
            const auto red = static_cast<unsigned short>(v * factor);
            const auto green = static_cast<unsigned short>((255 - v) * factor);
            // As 7 is odd, v * 7 modulo 256 still takes each byte value once over the loop, in
            // another order than red: v 40 gives 280, which becomes 24.
            const auto blue = static_cast<unsigned short>(((v * 7) & 255) * factor);
            XColor asked{};
            asked.red = red;
            asked.green = green;
            asked.blue = blue;
            asked.flags = DoRed | DoGreen | DoBlue;
            // XAllocColor overwrites the channels in asked with the colour the screen really
            // gives, so alloc_pixel below is passed the separate variables. The mark is taken
            // after this call to keep its request out of the count.
            ASSERT_TRUE(XAllocColor(d, colormap, &asked));
            unsigned long computed = 0;
            const unsigned long mark = request_mark(d);
            ASSERT_TRUE(alloc_pixel(d, scr, red, green, blue, computed));
            EXPECT_EQ(request_mark(d) - mark, 0u);
            // wrong++ is reached only on a mismatch. It counts them all but prints the first five,
            // since a misplaced mask could fail nearly all of the 512 comparisons.
            if (computed != asked.pixel && wrong++ < 5) {
                ADD_FAILURE() << "v " << v << " factor " << factor << ": server " << std::hex
                              << asked.pixel << ", computed " << computed;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Depths, TrueColorDepths,
                         ::testing::Values("64x64x24", "64x64x16", "64x64x30"),
                         [](const auto& info) {
                             // "64x64x24" is cut after its last x, which gives the name depth_24.
                             const std::string screen = info.param;
                             return "depth_" + screen.substr(screen.rfind('x') + 1);
                         });

TEST(TrueColorPixel, other_visuals_are_left_to_the_server) {
    // Filled in by hand with the usual 24-bit masks, so the function is tested without a server.
    Visual visual{};
    visual.c_class = TrueColor;
    visual.red_mask = 0xFF0000;
    visual.green_mask = 0x00FF00;
    visual.blue_mask = 0x0000FF;
    visual.bits_per_rgb = 8;
    unsigned long pixel = 0;
    EXPECT_TRUE(true_color_pixel(&visual, 24, 0xFF00, 0x8000, 0x0100, pixel));
    // The high byte of each 16-bit channel is kept: 0xFF00, 0x8000 and 0x0100 give FF, 80 and 01.
    EXPECT_EQ(pixel, 0xFF8001u);
    // Bits beyond the colour masks (an alpha channel), a gap in a mask, and
    // other classes all go to XAllocColor.
    EXPECT_FALSE(true_color_pixel(&visual, 32, 0, 0, 0, pixel));
    // 0xF7 is 11110111 in binary, so the green mask has a hole at bit 11.
    visual.green_mask = 0x00F700;
    EXPECT_FALSE(true_color_pixel(&visual, 24, 0, 0, 0, pixel));
    // The mask is made whole again so that the refusals in the loop come from the class alone.
    visual.green_mask = 0x00FF00;
    for (const int c_class : {PseudoColor, DirectColor, StaticColor, GrayScale}) {
        visual.c_class = c_class;
        EXPECT_FALSE(true_color_pixel(&visual, 24, 0, 0, 0, pixel)) << c_class;
    }
}

TEST(ColorCacheScreens, same_colour_on_another_screen_is_another_entry) {
    XvfbServer server(std::vector<std::string>{"320x240x24", "320x240x24"});
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* display = open_display(server.name().c_str());
    ASSERT_NE(display, nullptr);
    // On a missing screen alloc_color gives zero and stores nothing, so the counts below need both
    // screens to exist.
    ASSERT_EQ(ScreenCount(display), 2);
    set_no_cache_env(nullptr);

    const std::size_t before = color_cache_size();
    alloc_color(display, 0, 40, 50, 60);
    alloc_color(display, 1, 40, 50, 60);
    EXPECT_EQ(color_cache_size(), before + 2);
    alloc_color(display, 0, 40, 50, 60);
    alloc_color(display, 1, 40, 50, 60);
    EXPECT_EQ(color_cache_size(), before + 2);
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
    // The steps below free and compare taken.back(), which needs at least one cell.
    ASSERT_FALSE(taken.empty());

    const std::size_t before = color_cache_size();
    unsigned long mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), BlackPixel(display, screen));
    EXPECT_EQ(request_mark(display) - mark, 1u);
    // A failure must leave no entry. If black were remembered, the colour would stay black even
    // after a cell became free.
    EXPECT_EQ(color_cache_size(), before);

    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), BlackPixel(display, screen));
    EXPECT_EQ(request_mark(display) - mark, 1u);

    // A freed cell lets the colour through, and from then on it is remembered.
    XFreeColors(display, colormap, &taken.back(), 1, 0);
    // The cell just freed is the only free one, so the colour must land in it. No XSync is needed
    // in between, as the server handles one connection's requests in order.
    const std::uint32_t pixel = alloc_color(display, screen, 10, 200, 30);
    EXPECT_EQ(pixel, taken.back());
    XColor check{};
    check.pixel = pixel;
    XQueryColor(display, colormap, &check);
    // The server holds 16 bits per channel; the shift recovers the 8-bit value whether 10 was
    // widened to 2560 (times 256) or 2570 (times 257).
    EXPECT_EQ(check.red >> 8, 10);
    EXPECT_EQ(check.green >> 8, 200);
    EXPECT_EQ(check.blue >> 8, 30);
    EXPECT_EQ(color_cache_size(), before + 1);
    // Taken again here, because the failed attempts, XFreeColors and XQueryColor have all sent
    // requests since the last mark.
    mark = request_mark(display);
    EXPECT_EQ(alloc_color(display, screen, 10, 200, 30), pixel);
    EXPECT_EQ(request_mark(display) - mark, 0u);
}

}  // namespace

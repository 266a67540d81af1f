/*
 * Checks how captions are measured, shortened and drawn, from plain arithmetic up to pixels on an
 * X server. Cases with a null font need no display and pin exact results; the later ones load real
 * fonts and compare text_width and elide_text with Xlib's own metrics or with a slower reference
 * routine. The drawing cases render into a pixmap and compare the bounds of the ink with positions
 * worked out from the font extents. The width cache, the rounded look and the environment
 * variables outlive a single test, so the fixtures reset the settings, and cache checks compare
 * sizes instead of assuming an empty cache.
 */
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/text.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/rounded.h"

#include <cstdlib>
#include <string>
#include <vector>

// Connections stay open and fonts stay loaded for the life of the process
// (the caches key on them), so LeakSanitizer would report the structures
// Xlib allocated for them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr const char* fixed13 = "-misc-fixed-medium-r-normal--13-*";
// Background of the test canvas; ink_bounds counts every pixel of another value as ink.
constexpr std::uint32_t white = 0xFFFFFF;

// The length comes from the string view, not from a terminator: the three bytes a, NUL, b give 3 *
// 8 = 24.
TEST(TextWidth, null_font_counts_eight_pixels_a_byte) {
    EXPECT_EQ(text_width(nullptr, ""), 0);
    EXPECT_EQ(text_width(nullptr, "a"), 8);
    EXPECT_EQ(text_width(nullptr, "W 12.5"), 48);
    EXPECT_EQ(text_width(nullptr, std::string(200, 'x')), 1600);
    EXPECT_EQ(text_width(nullptr, std::string_view("a\0b", 3)), 24);
}

// With a null font every byte is 8 pixels and "..." is 24.
struct ElideCase {
    const char* name;
    const char* text;
    int max_width;
    const char* expected;
};

class ElideNullFont : public ::testing::TestWithParam<ElideCase> {};

// Expected strings follow from 8 pixels a byte. "hello world" is 88 wide; in 40, the dots leave
// 16, so two bytes stay: "he...". "hello" in 39 leaves 15, room for one byte. Below 24 the dots no
// longer fit and a bare prefix is kept: 23 / 8 gives "he".
TEST_P(ElideNullFont, shortens_to_the_width) {
    const Style style;  // no font
    EXPECT_EQ(elide_text(style, GetParam().text, GetParam().max_width), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElideNullFont,
    ::testing::Values(ElideCase{"zero_width_empty_text", "", 0, ""},
                      ElideCase{"zero_width", "abc", 0, ""},
                      ElideCase{"negative_width", "abc", -5, ""},
                      ElideCase{"empty_text_fits", "", 10, ""},
                      ElideCase{"fits_exactly", "hello", 40, "hello"},
                      ElideCase{"fits_easily", "hello", 1000, "hello"},
                      ElideCase{"cut_with_ellipsis_exact", "hello world", 40, "he..."},
                      ElideCase{"cut_with_ellipsis", "hello", 39, "h..."},
                      ElideCase{"ellipsis_alone_exact", "hello", 24, "..."},
                      ElideCase{"ellipsis_alone", "hello", 31, "..."},
                      ElideCase{"prefix_without_ellipsis", "hello", 23, "he"},
                      ElideCase{"one_byte_prefix", "hello", 8, "h"},
                      ElideCase{"nothing_fits", "hello", 7, ""},
                      ElideCase{"long_text", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghij", 100,
                                "abcdefghi..."}),
    [](const auto& info) { return std::string(info.param.name); });

// The dots leave 100 - 24 = 76 pixels, and 76 / 8 keeps nine bytes however long the input is.
TEST(ElideNullFont, thousand_bytes_into_a_small_box) {
    const Style style;
    EXPECT_EQ(elide_text(style, std::string(1000, 'q'), 100), std::string(9, 'q') + "...");
}

TEST(TextInset, grows_with_the_rounded_look) {
    unsetenv("PANEKIT_ROUNDED");
    // A reference to state shared by the process, so the assignments below change what text_inset
    // sees, and the last line has to put the defaults back.
    RoundedLook& look = rounded_look();
    XFontStruct thirteen{};
    thirteen.ascent = 11;
    thirteen.descent = 2;
    XFontStruct tall{};
    tall.ascent = 40;
    tall.descent = 10;
    XFontStruct twenty{};
    twenty.ascent = 16;
    twenty.descent = 4;
    Style none, small, big, mid;
    small.font = &thirteen;
    big.font = &tall;
    mid.font = &twenty;

    // With the look off the inset is 2 whatever the font height, here 13 and 50.
    look.look_enabled = false;
    EXPECT_EQ(text_inset(small), 2);
    EXPECT_EQ(text_inset(big), 2);

    look.look_enabled = true;
    // No font means height 0, which is raised to 16: 16 * 0.9 = 14.4 rounds to 14. The 13-pixel
    // font below is raised to the same minimum.
    EXPECT_EQ(text_inset(none), 14);   // lround(16 * 0.9)
    EXPECT_EQ(text_inset(small), 14);
    EXPECT_EQ(text_inset(mid), 18);    // 20 * 0.9
    EXPECT_EQ(text_inset(big), 36);    // capped at 40, * 0.9

    // The variable wins over look_enabled, which is still true here. It also takes effect after
    // earlier calls, so text_inset must not keep the first answer it computed.
    setenv("PANEKIT_ROUNDED", "off", 1);
    EXPECT_EQ(text_inset(small), 2);
    unsetenv("PANEKIT_ROUNDED");
    look = RoundedLook{};
}

class TextX : public SharedDisplayTest {
protected:
    void SetUp() override {
        SharedDisplayTest::SetUp();
        // The base fixture can leave display null, and everything below needs a connection.
        if (!display) return;
        // Clears the setting that a test such as width_is_not_remembered_without_the_cache leaves
        // behind; the tests that count cache entries need caching on.
        set_no_cache_env(nullptr);
        unsetenv("PANEKIT_ROUNDED");
        rounded_look() = RoundedLook{};
        font = load_font(display, fixed13);
        ASSERT_NE(font, nullptr);
        other_font = load_font(display, "fixed");
        ASSERT_NE(other_font, nullptr);
        // The per-font cache test expects two entries for one text, which only works if the two
        // patterns give different font ids.
        ASSERT_NE(font->fid, other_font->fid);
    }
    void TearDown() override { rounded_look() = RoundedLook{}; }

    XFontStruct* font = nullptr;
    XFontStruct* other_font = nullptr;
};

TEST_F(TextX, width_matches_the_font_and_is_remembered_per_font) {
    // Texts no earlier case in this process measured.
    static int run = 0;
    // The cache lasts as long as the process, so when the test is repeated in one run the counter
    // still yields a text that has not been stored.
    const std::string text = "width check " + std::to_string(++run);
    const std::size_t before = text_width_cache_size();
    const int expected = XTextWidth(font, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(text_width(font, text), expected);
    EXPECT_EQ(text_width_cache_size(), before + 1);
    EXPECT_EQ(text_width(font, text), expected);
    EXPECT_EQ(text_width_cache_size(), before + 1);
    // The key holds the font id: the same text in another font is another entry.
    EXPECT_EQ(text_width(other_font, text),
              XTextWidth(other_font, text.data(), static_cast<int>(text.size())));
    EXPECT_EQ(text_width_cache_size(), before + 2);
    // Bytes after a NUL belong to the key as well.
    const std::string with_nul = std::string("ab\0", 3) + text;
    // Called only for its effect on the cache; the size check below is what matters.
    text_width(font, with_nul);
    EXPECT_EQ(text_width_cache_size(), before + 3);
    EXPECT_EQ(text_width(font, ""), 0);
}

TEST_F(TextX, width_is_not_remembered_without_the_cache) {
    set_no_cache_env("on");
    const std::size_t before = text_width_cache_size();
    // 14 is the byte count of the text.
    EXPECT_EQ(text_width(font, "not remembered"), XTextWidth(font, "not remembered", 14));
    EXPECT_EQ(text_width_cache_size(), before);
}

TEST_F(TextX, cache_is_emptied_when_it_passes_its_bound) {
    // Distinct texts until the cache holds 8193 entries, its largest size.
    int n = 0;
    while (text_width_cache_size() < 8193) text_width(font, "bound " + std::to_string(n++));
    // Earlier tests may have left entries, so the loop above runs until the size is reached
    // instead of adding a fixed number of texts.
    EXPECT_EQ(text_width_cache_size(), 8193u);
    // A hit stores nothing and keeps everything.
    text_width(font, "bound 0");
    EXPECT_EQ(text_width_cache_size(), 8193u);
    const std::string fresh = "fresh text";
    EXPECT_EQ(text_width(font, fresh), XTextWidth(font, fresh.data(), 10));
    // One entry, not zero: the cache is emptied before the new width is stored, so the text that
    // triggered it is kept.
    EXPECT_EQ(text_width_cache_size(), 1u);
}

TEST_F(TextX, elide_with_a_real_font_keeps_the_longest_fit) {
    Style style;
    style.font = font;
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (int max_width : {1, 5, 17, 18, 19, 60, 100, 257}) {
        const std::string shown = elide_text(style, text, max_width);
        EXPECT_LE(text_width(font, shown), max_width) << max_width;
        if (text_width(font, "...") <= max_width) {
            // Guards the subtraction below, which would wrap around for a string shorter than the
            // dots.
            ASSERT_GE(shown.size(), 3u);
            const std::size_t kept = shown.size() - 3;
            EXPECT_EQ(shown.substr(kept), "...");
            EXPECT_EQ(shown.substr(0, kept), text.substr(0, kept));
            // One more byte of the text would overflow, so the kept prefix is the longest
            // possible. Every width in the loop must be too narrow for the whole text, since an
            // uncut text would come back without dots.
            EXPECT_GT(text_width(font, text.substr(0, kept + 1) + "..."), max_width);
        } else {
            EXPECT_EQ(shown, text.substr(0, shown.size()));
            EXPECT_GT(text_width(font, text.substr(0, shown.size() + 1)), max_width);
        }
    }
}

// The eliding rule spelt out: each candidate measured whole by the server's
// font metrics.
std::string elide_by_measuring_each(XFontStruct* font, const std::string& text, int max_width) {
    // Calls XTextWidth directly, so neither text_width nor its cache can influence the reference
    // result.
    auto width = [font](const std::string& t) {
        return XTextWidth(font, t.data(), static_cast<int>(t.size()));
    };
    if (max_width <= 0) return "";
    if (width(text) <= max_width) return text;
    std::string rest = text;
    // Too narrow even for the dots: fall back to the longest bare prefix, which may be empty.
    if (width("...") > max_width) {
        while (!rest.empty() && width(rest) > max_width) rest.pop_back();
        return rest;
    }
    while (!rest.empty() && width(rest + "...") > max_width) rest.pop_back();
    // rest may have shrunk to nothing, leaving the dots alone.
    return rest + "...";
}

TEST_F(TextX, elide_agrees_with_measuring_every_candidate) {
    // The third text has an explicit length so that it continues past the NUL inside it; it also
    // holds bytes outside printable ASCII.
    const std::vector<std::string> texts = {
        "The quick brown fox jumps over the lazy dog",
        "iiiiWWWW....mmmm",
        std::string("caf\xe9 \xff\x01\x7f bytes\0 and more", 25),
        std::string(300, 'w'),
    };
    // A proportional font as well, where every byte has its own width.
    XFontStruct* proportional =
        load_font(display, "-adobe-helvetica-medium-r-normal--14-*-*-*-p-*-iso8859-1");
    std::vector<XFontStruct*> fonts = {font, other_font};
    if (proportional) fonts.push_back(proportional);  // a Type1 font; not every server has it
    for (XFontStruct* f : fonts) {
        Style style;
        style.font = f;
        for (const std::string& text : texts) {
            // Steps through every width, so each point where one more byte starts to fit is
            // crossed, along with zero and negative widths.
            for (int max_width = -2; max_width <= 320; ++max_width) {
                ASSERT_EQ(elide_text(style, text, max_width),
                          elide_by_measuring_each(f, text, max_width))
                    << text << " into " << max_width;
            }
        }
    }
}

class CaptionX : public TextX {
protected:
    void SetUp() override {
        TextX::SetUp();
        // A skip or fatal assertion in the base SetUp only returns from that function, so it has
        // to be detected here before the font and display are used.
        if (!display || IsSkipped() || HasFatalFailure()) return;
        if (DefaultDepth(display, screen) < 24) GTEST_SKIP() << "needs a 24-bit screen";
        // A pixmap: nothing another client maps can cover it.
        canvas = XCreatePixmap(display, DefaultRootWindow(display), 240, 120,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        gc = DefaultGC(display, screen);
        // A new pixmap has undefined contents; without this fill, leftover pixels would count as
        // ink.
        XSetForeground(display, gc, white);
        XFillRectangle(display, canvas, gc, 0, 0, 240, 120);
        style.font = font;
        style.rgb_known = true;
        style.pixel[slot_text] = alloc_color(display, screen, 200, 0, 0);
    }
    void TearDown() override {
        // TearDown also runs after SetUp stopped early, when canvas is still 0.
        if (canvas) XFreePixmap(display, canvas);
        TextX::TearDown();
    }

    // Bounds of the non-white pixels inside the box, or false when there are none.
    bool ink_bounds(int x0, int y0, int x1, int y1, int& left, int& right, int& top, int& bottom) {
        const std::vector<std::uint32_t> px =
            read_pixels(display, canvas, x0, y0, x1 - x0, y1 - y0);
        // Starting values that the first ink pixel replaces. right stays -1 if there is none,
        // which the return value relies on; all four bounds are inclusive canvas coordinates.
        left = top = INT32_MAX;
        right = bottom = -1;
        for (int y = 0; y < y1 - y0; ++y) {
            for (int x = 0; x < x1 - x0; ++x) {
                if (px[static_cast<std::size_t>(y * (x1 - x0) + x)] == white) continue;
                left = std::min(left, x0 + x);
                right = std::max(right, x0 + x);
                top = std::min(top, y0 + y);
                bottom = std::max(bottom, y0 + y);
            }
        }
        return right >= 0;
    }

    Pixmap canvas = 0;
    GC gc = nullptr;
    Style style;
};

TEST_F(CaptionX, centres_the_caption_on_its_baseline) {
    // The baseline offset of 21 below is worked out from these two metrics.
    ASSERT_EQ(font->ascent, 11);
    ASSERT_EQ(font->descent, 2);
    const std::string text = "Stop";
    const int x0 = 20, y0 = 30, x1 = 140, y1 = 64;  // 34 high
    draw_now(display, canvas, [&](DrawList& l) { draw_button_text(l, gc, style, x0, y0, x1, y1, text); });

    XCharStruct extents{};
    int direction = 0, ascent = 0, descent = 0;
    XTextExtents(font, text.data(), static_cast<int>(text.size()), &direction, &ascent, &descent,
                 &extents);
    const int w = text_width(font, text);
    const int x = x0 + (x1 - x0 - w) / 2;
    const int baseline = y0 + 21;  // floor((34 + 11 - 2) / 2)

    int left, right, top, bottom;
    ASSERT_TRUE(ink_bounds(x0, y0, x1, y1, left, right, top, bottom));
    EXPECT_EQ(left, x + extents.lbearing);
    // rbearing points one pixel past the last ink column, hence the - 1; descent works the same
    // way for rows.
    EXPECT_EQ(right, x + extents.rbearing - 1);
    EXPECT_EQ(bottom, baseline + extents.descent - 1);  // "Stop": p's tail
    EXPECT_EQ(top, baseline - extents.ascent);
    // The text colour is the style's.
    std::uint32_t ink = white;
    // Walks down the leftmost ink column, which must hold a coloured pixel somewhere between top
    // and bottom.
    for (int y = top; y <= bottom && ink == white; ++y) ink = pixel_at(display, canvas, left, y);
    // Red 200 is 0xC8.
    EXPECT_EQ(ink, 0xC80000u);
}

TEST_F(CaptionX, negative_heights_floor_the_baseline) {
    // A box 4 pixels high upside down: floor((-4 + 9) / 2) = 2, so the
    // baseline is at y0 + 2; -5 gives floor(4 / 2) = 2 and -6 floor(3 / 2) = 1.
    const std::string text = "H";
    XCharStruct extents{};
    int direction = 0, ascent = 0, descent = 0;
    XTextExtents(font, "H", 1, &direction, &ascent, &descent, &extents);
    struct Row {
        int height;
        int baseline_offset;
    };
    int x0 = 10;
    // The last row tells floor from truncation: (-10 + 9) / 2 is -0.5, which floors to -1 but
    // would truncate to 0.
    for (Row row : {Row{-4, 2}, Row{-6, 1}, Row{-10, -1}}) {
        const int y0 = 60;
        draw_now(display, canvas, [&](DrawList& l) { draw_button_text(l, gc, style, x0, y0, x0 + 40, y0 + row.height, text); });
        int left, right, top, bottom;
        // Searches well above and below y0, because the ink need not lie inside an upside-down
        // box.
        ASSERT_TRUE(ink_bounds(x0, 20, x0 + 40, 100, left, right, top, bottom)) << row.height;
        // "H" stands on the baseline, so its lowest ink row is the one just above it.
        EXPECT_EQ(bottom, y0 + row.baseline_offset - 1) << row.height;
        // Boxes are 40 wide and 50 apart, so no search picks up ink from an earlier row.
        x0 += 50;
    }
}

TEST_F(CaptionX, elides_a_caption_wider_than_the_box) {
    const std::string text = "Show example data, and then some more words";
    const int x0 = 30, y0 = 10, x1 = 110, y1 = 44;
    // The plain look insets 2 pixels on each side: 80 - 4 leaves 76 for the text.
    const std::string shown = elide_text(style, text, (x1 - x0) - 2 * 2);
    ASSERT_LT(shown.size(), text.size());
    ASSERT_EQ(shown.substr(shown.size() - 3), "...");
    draw_now(display, canvas, [&](DrawList& l) { draw_button_text(l, gc, style, x0, y0, x1, y1, text); });

    XCharStruct extents{};
    int direction = 0, ascent = 0, descent = 0;
    XTextExtents(font, shown.data(), static_cast<int>(shown.size()), &direction, &ascent, &descent,
                 &extents);
    const int x = x0 + (x1 - x0 - text_width(font, shown)) / 2;
    int left, right, top, bottom;
    // Searching the whole canvas means ink outside the box would shift the bounds and fail the
    // checks below.
    ASSERT_TRUE(ink_bounds(0, 0, 240, 120, left, right, top, bottom));
    EXPECT_EQ(left, x + extents.lbearing);
    EXPECT_EQ(right, x + extents.rbearing - 1);
    EXPECT_GE(left, x0 + 2);
    EXPECT_LT(right, x1 - 2);
}

TEST_F(CaptionX, rounded_look_insets_the_caption) {
    rounded_look().look_enabled = true;
    ASSERT_EQ(text_inset(style), 14);
    const std::string text = "Refresh the data now";
    const int x0 = 10, y0 = 10, x1 = 130, y1 = 44;
    // An inset of 14 on each side leaves 120 - 28 = 92 pixels.
    const std::string shown = elide_text(style, text, (x1 - x0) - 28);
    ASSERT_EQ(shown.substr(shown.size() - 3), "...");
    draw_now(display, canvas, [&](DrawList& l) { draw_button_text(l, gc, style, x0, y0, x1, y1, text); });
    int left, right, top, bottom;
    ASSERT_TRUE(ink_bounds(0, 0, 240, 120, left, right, top, bottom));
    EXPECT_GE(left, x0 + 14);
    EXPECT_LT(right, x1 - 14);
}

TEST_F(CaptionX, draws_nothing_it_cannot_show) {
    Style no_font = style;
    no_font.font = nullptr;
    struct Case {
        const Style* style;
        int x0, y0, x1, y1;
        const char* text;
    };
    // With insets of 2, the box from 10 to 14 leaves 0 pixels and the one from 10 to 16 leaves 2,
    // too few for the first letter.
    for (const Case& c : {Case{&style, 10, 10, 100, 40, ""}, Case{&no_font, 10, 10, 100, 40, "Hi"},
                          Case{&style, 10, 10, 14, 40, "Hi"},      // narrower than the insets
                          Case{&style, 100, 10, 10, 40, "Hi"},     // right of its right edge
                          Case{&style, 10, 10, 16, 40, "Hi"}}) {   // 2 pixels: nothing fits
        const unsigned long mark = request_mark(display);
        draw_now(display, canvas, [&](DrawList& l) { draw_button_text(l, gc, *c.style, c.x0, c.y0, c.x1, c.y1, c.text); });
        // Not a single request may be sent, which is stricter than an unchanged canvas. Pixels are
        // read back only after the loop, since reading sends requests too.
        EXPECT_EQ(request_mark(display) - mark, 0u) << c.text << " " << c.x1 - c.x0;
    }
    int left, right, top, bottom;
    EXPECT_FALSE(ink_bounds(0, 0, 240, 120, left, right, top, bottom));
}

}  // namespace

#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/styles.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"

#include <cstdlib>
#include <string>
#include <vector>

// Connections stay open and fonts stay loaded for the life of the process
// (the caches key on them), so LeakSanitizer would report the structures
// Xlib allocated for them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr const char* fixed13 = "-misc-fixed-medium-r-normal--13-*";

// A registered-looking style without any X resources.
Style named(const std::string& name, int radius) {
    Style s;
    s.name = name;
    s.rgb_known = true;
    s.corner_radius = radius;
    return s;
}

TEST(FontHeight, is_ascent_plus_descent_or_zero) {
    XFontStruct font{};
    font.ascent = 11;
    font.descent = 2;
    Style style;
    EXPECT_EQ(font_height(style), 0);
    style.font = &font;
    EXPECT_EQ(font_height(style), 13);
}

TEST(StyleFor, empty_set_gives_the_fallback) {
    StyleSet set;
    set.current_style = 3;
    const Style s = style_for(set, "default");
    EXPECT_EQ(s.pixel, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
    for (const RgbTriple& c : s.rgb) EXPECT_EQ(c, (RgbTriple{0, 0, 0}));
    EXPECT_FALSE(s.rgb_known);
    EXPECT_EQ(s.corner_radius, 0);
    EXPECT_EQ(s.border_width, 1);
    EXPECT_EQ(s.font, nullptr);
    EXPECT_TRUE(s.name.empty());
    EXPECT_TRUE(style_for(set, "").name.empty());
}

struct LookupCase {
    const char* name;
    const char* asked;
    int current_style;
    int expected_radius;  // identifies the style returned
    int current_after;
};

class StyleLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(StyleLookup, finds_the_named_or_current_style) {
    StyleSet set;
    set.styles = {named("default", 1), named("dark", 2), named("default", 3)};
    set.current_style = GetParam().current_style;
    EXPECT_EQ(style_for(set, GetParam().asked).corner_radius, GetParam().expected_radius);
    EXPECT_EQ(set.current_style, GetParam().current_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StyleLookup,
    ::testing::Values(LookupCase{"named", "dark", 0, 2, 0},
                      LookupCase{"first_of_duplicates", "default", 1, 1, 1},
                      LookupCase{"unknown_gives_current", "nosuch", 1, 2, 1},
                      LookupCase{"empty_gives_current", "", 2, 3, 2},
                      LookupCase{"case_matters", "Dark", 0, 1, 0},
                      LookupCase{"current_past_end_reset", "", 5, 1, 0},
                      LookupCase{"current_negative_reset", "nosuch", -1, 1, 0},
                      LookupCase{"named_leaves_bad_current", "dark", 7, 2, 7}),
    [](const auto& info) { return std::string(info.param.name); });

class StylesX : public SharedDisplayTest {
protected:
    void SetUp() override {
        SharedDisplayTest::SetUp();
        if (!display) return;
        set_no_cache_env(nullptr);
        set.display = display;
        set.screen = screen;
        set.window = DefaultRootWindow(display);
        set.gc = DefaultGC(display, screen);
    }

    void register_plain(const std::string& name, std::string_view pattern) {
        register_style(set, name, {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
                       1, pattern);
    }

    StyleSet set;
};

TEST_F(StylesX, register_fills_every_field) {
    register_style(set, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20},
                   6, 2, fixed13);
    ASSERT_EQ(set.styles.size(), 1u);
    const Style& s = set.styles[0];
    EXPECT_EQ(s.name, "default");
    EXPECT_TRUE(s.rgb_known);
    EXPECT_EQ(s.corner_radius, 6);
    EXPECT_EQ(s.border_width, 2);
    EXPECT_EQ(s.rgb[slot_background], (RgbTriple{225, 225, 225}));
    EXPECT_EQ(s.rgb[slot_text], (RgbTriple{20, 20, 20}));
    EXPECT_EQ(s.background(), alloc_color(display, screen, 225, 225, 225));
    EXPECT_EQ(s.shade(), alloc_color(display, screen, 120, 120, 120));
    EXPECT_EQ(s.line(), alloc_color(display, screen, 60, 60, 60));
    EXPECT_EQ(s.text_color(), alloc_color(display, screen, 20, 20, 20));
    ASSERT_NE(s.font, nullptr);
    EXPECT_EQ(s.font, load_font(display, fixed13));
    EXPECT_EQ(font_height(s), 13);
}

TEST_F(StylesX, font_loads_once_with_the_cache) {
    // A pattern of its own, so an earlier case in this process has not loaded it.
    const char* pattern = "-misc-fixed-medium-r-normal--10-*";
    unsigned long mark = request_mark(display);
    XFontStruct* first = load_font(display, pattern);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(request_mark(display) - mark, 0u);

    mark = request_mark(display);
    EXPECT_EQ(load_font(display, pattern), first);
    EXPECT_EQ(request_mark(display) - mark, 0u);
}

TEST_F(StylesX, font_loads_every_time_without_the_cache) {
    set_no_cache_env("1");
    unsigned long mark = request_mark(display);
    XFontStruct* first = load_font(display, fixed13);
    const unsigned long one_load = request_mark(display) - mark;
    ASSERT_NE(first, nullptr);
    EXPECT_GT(one_load, 0u);
    mark = request_mark(display);
    XFontStruct* second = load_font(display, fixed13);
    // At least OpenFont and QueryFont (the very first load on a connection
    // may also ask about an extension).
    EXPECT_GE(request_mark(display) - mark, 2u);
    EXPECT_NE(second, first);
    // Registering a second style with the same pattern loads it again too.
    register_plain("a", fixed13);
    mark = request_mark(display);
    register_plain("b", fixed13);
    // The font again; the four colours are computed on this TrueColor screen.
    EXPECT_GE(request_mark(display) - mark, 2u);
    ASSERT_EQ(set.styles.size(), 2u);
    EXPECT_NE(set.styles[0].font, set.styles[1].font);
}

TEST_F(StylesX, second_style_with_the_pattern_sends_nothing) {
    register_plain("a", fixed13);
    const unsigned long mark = request_mark(display);
    register_plain("b", fixed13);
    EXPECT_EQ(request_mark(display) - mark, 0u);
    ASSERT_EQ(set.styles.size(), 2u);
    EXPECT_EQ(set.styles[0].font, set.styles[1].font);
}

TEST_F(StylesX, failed_loads_are_not_remembered) {
    const char* pattern = "-nosuch-font-*";
    EXPECT_EQ(load_font(display, pattern), nullptr);
    const unsigned long mark = request_mark(display);
    EXPECT_EQ(load_font(display, pattern), nullptr);
    EXPECT_GT(request_mark(display) - mark, 0u);
}

TEST_F(StylesX, bad_patterns_give_no_font) {
    EXPECT_EQ(load_font(display, ""), nullptr);
    EXPECT_EQ(load_font(nullptr, fixed13), nullptr);
    // A NUL would truncate the name the server sees.
    EXPECT_EQ(load_font(display, std::string_view("fixed\0junk", 10)), nullptr);
}

TEST_F(StylesX, unknown_or_empty_pattern_falls_back_to_fixed_silently) {
    for (std::string_view pattern : {std::string_view("-nosuch-font-*"), std::string_view("")}) {
        const std::string out = capture_stdout([&] { register_plain("x", pattern); });
        EXPECT_EQ(out, "");
    }
    ASSERT_EQ(set.styles.size(), 2u);
    XFontStruct* fixed = load_font(display, "fixed");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(set.styles[0].font, fixed);
    EXPECT_EQ(set.styles[1].font, fixed);
}

struct NoFontCase {
    const char* name;
    const char* pattern;
    const char* message;
};

class StylesNoFonts : public ::testing::TestWithParam<NoFontCase> {};

// A server whose font path holds neither "fixed" nor "helvetica".
TEST_P(StylesNoFonts, prints_what_was_tried_and_registers_nothing) {
    // A font directory of our own that lists no font at all.
    ScratchDir fonts;
    fonts.write("fonts.dir", "0\n");
    XvfbServer server("320x240x24");
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* display = open_display(server.name().c_str());
    ASSERT_NE(display, nullptr);
    std::string directory = fonts.path() + "/";
    char* path[] = {directory.data()};
    XSetFontPath(display, path, 1);
    XSync(display, False);
    if (XFontStruct* f = XLoadQueryFont(display, "fixed")) {
        XFreeFont(display, f);
        FAIL() << "\"fixed\" still loads with the reduced font path";
    }
    set_no_cache_env(nullptr);

    StyleSet set;
    set.display = display;
    set.screen = DefaultScreen(display);
    const std::string out = capture_stdout([&] {
        register_style(set, "default", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 6, 1,
                       GetParam().pattern);
    });
    EXPECT_EQ(out, GetParam().message);
    EXPECT_TRUE(set.styles.empty());
    // Widgets asking for it then get the fallback.
    EXPECT_EQ(style_for(set, "default").font, nullptr);
    // Left open on purpose: the caches key on the Display pointer.
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, StylesNoFonts,
    ::testing::Values(
        NoFontCase{"with_pattern", "-nosuch-font-*",
                   "Failed to load any font (tried: -nosuch-font-*, fixed, helvetica)\n"},
        NoFontCase{"empty_pattern", "", "Failed to load any font (tried: fixed, helvetica)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

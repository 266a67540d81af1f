// gtest comes before Xlib, whose None and Bool macros break gtest's headers.
#include <gtest/gtest.h>

#include "toolkit/render/rounded.h"

#include "framework/themes.h"

#include <cstdlib>

namespace {

class RoundedLookTest : public ::testing::Test {
protected:
    // The look is a single object behind rounded_look() and the variable belongs to the process,
    // so both are reset here; otherwise a test run after another in the same process would inherit
    // its settings.
    void SetUp() override {
        unsetenv("PANEKIT_ROUNDED");
        rounded_look() = RoundedLook{};
    }
};

TEST_F(RoundedLookTest, starts_off_with_the_fixed_settings) {
    const RoundedLook& look = rounded_look();
    EXPECT_FALSE(look.look_enabled);
    EXPECT_FALSE(rounded_active());
    EXPECT_EQ(look.shadow_opacity, 0.45);
    EXPECT_EQ(look.behind_rgb, (RgbTriple{13, 17, 23}));
}

TEST_F(RoundedLookTest, without_a_theme_stays_off) {
    setup_rounded_look(nullptr);
    EXPECT_FALSE(rounded_look().look_enabled);
    EXPECT_FALSE(rounded_active());
}

TEST_F(RoundedLookTest, a_dark_theme_loads_its_settings) {
    setup_rounded_look(find_theme("nord"));
    const RoundedLook& look = rounded_look();
    EXPECT_TRUE(look.look_enabled);
    EXPECT_TRUE(rounded_active());
    EXPECT_EQ(look.large_radius_scale, 1.1);
    EXPECT_EQ(look.small_radius_scale, 0.5);
    EXPECT_EQ(look.text_pad_scale, 0.9);
    EXPECT_EQ(look.base_radius, 16);
    EXPECT_EQ(look.outline_width, 1);
    EXPECT_EQ(look.shadow_offset, 6);
    EXPECT_EQ(look.shadow_blur, 16);
    EXPECT_EQ(look.shadow_opacity, 0.45);
    EXPECT_EQ(look.highlight_amount, 0.07);
    EXPECT_EQ(look.shade_amount, 0.05);
    EXPECT_EQ(look.behind_rgb, (RgbTriple{0x2e, 0x34, 0x40}));
}

TEST_F(RoundedLookTest, a_light_theme_casts_a_lighter_shadow) {
    setup_rounded_look(find_theme("github-light"));
    EXPECT_TRUE(rounded_look().look_enabled);
    EXPECT_EQ(rounded_look().shadow_opacity, 0.18);
    EXPECT_EQ(rounded_look().behind_rgb, (RgbTriple{255, 255, 255}));
}

TEST_F(RoundedLookTest, panekit_rounded_0_or_off_keeps_the_plain_look) {
    struct Case {
        const char* value;
        bool on;
    };
    // Just the exact lower-case words "0" and "off" turn the look off. Case, a trailing space or a
    // doubled zero makes another word, and an empty value counts as on, like an unset variable.
    const Case cases[] = {{"0", false},  {"off", false}, {"OFF", true}, {"Off", true},
                          {"00", true},  {"off ", true}, {"1", true},   {"", true}};
    for (const Case& c : cases) {
        // Clears the true left by the previous round, so look_enabled can only come from this
        // round's setup.
        rounded_look() = RoundedLook{};
        setenv("PANEKIT_ROUNDED", c.value, 1);
        setup_rounded_look(find_theme("dracula"));
        EXPECT_EQ(rounded_look().look_enabled, c.on) << '"' << c.value << '"';
        EXPECT_EQ(rounded_active(), c.on) << '"' << c.value << '"';
    }
}

TEST_F(RoundedLookTest, rounded_active_reads_the_variable_at_every_call) {
    setup_rounded_look(find_theme("dracula"));
    ASSERT_TRUE(rounded_active());
    // The variable changes after setup, so the two answers part: look_enabled keeps what setup
    // stored, while rounded_active() combines it with the variable's present value. That lets
    // "yes" switch the look back on below without another setup.
    setenv("PANEKIT_ROUNDED", "off", 1);
    EXPECT_FALSE(rounded_active());
    EXPECT_TRUE(rounded_look().look_enabled);
    setenv("PANEKIT_ROUNDED", "yes", 1);
    EXPECT_TRUE(rounded_active());
}

}  // namespace

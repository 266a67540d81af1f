/*
 * Checks the theme catalogue, the lookup by name, the printed listing and the current-theme
 * pointer against values written out by hand. The catalogue checks turn a theme's slots into hex
 * text and compare them as whole strings, so one mismatch shows its whole group of colours.
 * Lookups are checked by address against the catalogue's own entries, which makes the order of the
 * themes part of what is tested. The current theme outlives a single test, so the test that sets
 * it also clears it.
 */
#include "framework/themes.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Two digits per channel keep leading zeros: 0x0d, 0x11, 0x17 gives "0d1117", the form the
// expected table uses.
std::string hex(Rgb c) {
    // Six digits and the terminating null need seven bytes, so one is spare.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// The 18 slots of a theme as "bg fg ... bad" and "palette[0] ... palette[7]".
std::string slots_text(const Theme& theme, int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        // The text is empty only before the first slot, so spaces fall between colours and never
        // at the ends; a stray one would break the whole-string comparison.
        if (!text.empty()) text += ' ';
        text += hex(theme.slot(i));
    }
    return text;
}

// The colour strings must be lowercase hex in slot order with single spaces between them, exactly
// as slots_text builds them.
struct ExpectedTheme {
    const char* name;
    const char* title;
    bool dark;
    const char* interface_colours;  // bg fg surface accent selection border muted good warn bad
    const char* palette;            // palette[0] .. palette[7]
};

// Rows are matched to the catalogue by position, so a theme added or moved there needs the same
// change here, and in the indexes of the FindTheme cases.
constexpr ExpectedTheme expected_catalogue[] = {
    {"github-dark", "GitHub Dark", true,
     "0d1117 e6edf3 161b22 2f81f7 1f6feb 30363d 8b949e 3fb950 d29922 f85149",
     "2f81f7 3fb950 d29922 f85149 bc8cff 39c5cf db6d28 f778ba"},
    {"one-dark", "One Dark", true,
     "282c34 abb2bf 21252b 61afef 3e4451 4b5263 828997 98c379 e5c07b e06c75",
     "61afef 98c379 e5c07b e06c75 c678dd 56b6c2 d19a66 abb2bf"},
    {"dracula", "Dracula", true,
     "282a36 f8f8f2 343746 bd93f9 44475a 44475a 6272a4 50fa7b f1fa8c ff5555",
     "bd93f9 50fa7b f1fa8c ff5555 ff79c6 8be9fd ffb86c f8f8f2"},
    {"monokai", "Monokai", true,
     "272822 f8f8f2 3e3d31 66d9ef 49483e 75715e a59f85 a6e22e e6db74 f92672",
     "66d9ef a6e22e e6db74 f92672 ae81ff a1efe4 fd971f f8f8f2"},
    {"tokyo-night", "Tokyo Night", true,
     "1a1b26 c0caf5 24283b 7aa2f7 292e42 3b4261 9aa5ce 9ece6a e0af68 f7768e",
     "7aa2f7 9ece6a e0af68 f7768e bb9af7 7dcfff ff9e64 73daca"},
    {"catppuccin-mocha", "Catppuccin Mocha", true,
     "1e1e2e cdd6f4 313244 cba6f7 45475a 585b70 a6adc8 a6e3a1 f9e2af f38ba8",
     "89b4fa a6e3a1 f9e2af f38ba8 cba6f7 94e2d5 fab387 f5c2e7"},
    {"nord", "Nord", true,
     "2e3440 eceff4 3b4252 88c0d0 434c5e 4c566a d8dee9 a3be8c ebcb8b bf616a",
     "88c0d0 a3be8c ebcb8b bf616a b48ead 8fbcbb d08770 81a1c1"},
    {"solarized-dark", "Solarized Dark", true,
     "002b36 93a1a1 073642 268bd2 073642 586e75 839496 859900 b58900 dc322f",
     "268bd2 859900 b58900 dc322f 6c71c4 2aa198 cb4b16 d33682"},
    {"gruvbox-dark", "Gruvbox Dark", true,
     "282828 ebdbb2 3c3836 83a598 504945 665c54 bdae93 b8bb26 fabd2f fb4934",
     "83a598 b8bb26 fabd2f fb4934 d3869b 8ec07c fe8019 ebdbb2"},
    {"github-light", "GitHub Light", false,
     "ffffff 1f2328 f6f8fa 0969da ddf4ff d0d7de 59636e 1a7f37 9a6700 cf222e",
     "0969da 1a7f37 9a6700 cf222e 8250df 1b7c83 bc4c00 bf3989"},
    {"catppuccin-latte", "Catppuccin Latte", false,
     "eff1f5 4c4f69 e6e9ef 8839ef ccd0da bcc0cc 5c5f77 2f8a20 df8e1d d20f39",
     "1e66f5 2f8a20 df8e1d d20f39 8839ef 179299 fe640b ea76cb"},
    {"solarized-light", "Solarized Light", false,
     "fdf6e3 586e75 eee8d5 268bd2 eee8d5 93a1a1 657b83 6b7f00 b58900 dc322f",
     "268bd2 6b7f00 b58900 dc322f 6c71c4 2aa198 cb4b16 d33682"},
};

TEST(ThemeCatalogue, holds_the_twelve_themes_in_order_with_every_slot) {
    const auto catalogue = theme_catalogue();
    // Has to stop the test on a mismatch: the loop runs to the catalogue's size and would read
    // past the end of the expected table if the catalogue were longer.
    ASSERT_EQ(catalogue.size(), std::size(expected_catalogue));
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const Theme& theme = catalogue[i];
        const ExpectedTheme& want = expected_catalogue[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(theme.name, want.name);
        EXPECT_EQ(theme.title, want.title);
        EXPECT_EQ(theme.dark, want.dark);
        // Slots 0 to 9 are the interface colours and 10 to 17 the palette; together the two calls
        // cover all 18.
        EXPECT_EQ(slots_text(theme, 0, 10), want.interface_colours);
        EXPECT_EQ(slots_text(theme, 10, 8), want.palette);
    }
}

// The table test reads colours only through slot(), so it cannot tell which named field a slot
// number reaches; this one ties the two together.
TEST(ThemeCatalogue, slots_follow_the_field_order) {
    for (const Theme& theme : theme_catalogue()) {
        const Rgb fields[] = {theme.bg,     theme.fg,        theme.surface, theme.accent,
                              theme.selection, theme.border, theme.muted,   theme.good,
                              theme.warn,   theme.bad};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(theme.slot(i), fields[i]) << theme.name << i;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(theme.slot(10 + i), theme.palette[i]);
    }
    const Theme& first = theme_catalogue().front();
    // An index just below the first slot or just past the last gives a default Rgb instead of
    // reading outside the theme.
    EXPECT_EQ(first.slot(-1), Rgb{});
    EXPECT_EQ(first.slot(theme_slot_count), Rgb{});
}

// The three channel values differ, so swapping any two of them fails the comparison.
TEST(ThemeCatalogue, bg_channels_come_out_in_red_green_blue_order) {
    const Theme* github = find_theme("github-dark");
    ASSERT_NE(github, nullptr);
    EXPECT_EQ(github->bg, (Rgb{0x0d, 0x11, 0x17}));
}

TEST(FindTheme, matches_names_exactly) {
    struct Case {
        const char* name;
        int index;  // -1: none
    };
    // Other capitals, a trailing space, a mere prefix, the display title and the empty string must
    // all find nothing.
    const Case cases[] = {
        {"github-dark", 0},  {"solarized-light", 11}, {"nord", 6},       {"Nord", -1},
        {"NORD", -1},        {"dark", -1},            {"light", -1},     {"", -1},
        {"nord ", -1},       {"github", -1},          {"GitHub Dark", -1},
    };
    const auto catalogue = theme_catalogue();
    for (const Case& c : cases) {
        const Theme* found = find_theme(c.name);
        if (c.index < 0) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // Compares addresses, not contents: the lookup must return the catalogue's own entry,
            // and a copy with equal colours would fail.
            EXPECT_EQ(found, &catalogue[static_cast<std::size_t>(c.index)]) << c.name;
        }
    }
}

// Names are padded to 21 characters after a two-space indent, so "github-dark" is followed by 10
// spaces and "catppuccin-mocha" by 5.
TEST(ListThemes, prints_heading_and_one_padded_line_per_theme) {
    EXPECT_EQ(theme_listing(),
              "Available themes (--theme <name> or PANEKIT_THEME=<name>):\n"
              "  github-dark          GitHub Primer dark; most-installed VS Code color theme "
              "family. (dark)\n"
              "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
              "  dracula              Dark purple-grey with candy-bright pink, purple, green and "
              "cyan. (dark)\n"
              "  monokai              Sublime-era olive-black with hot pink, lime and orange. "
              "(dark)\n"
              "  tokyo-night          Deep blue-black city-night palette with neon blue and "
              "violet. (dark)\n"
              "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
              "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
              "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
              "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. "
              "(dark)\n"
              "  github-light         GitHub Primer light; familiar white and blue-grey. "
              "(light)\n"
              "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
              "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. "
              "(light)\n");
}

// Thirteen is the heading plus twelve themes; the heading ends in "):" and so counts as neither
// dark nor light.
TEST(ListThemes, has_thirteen_lines_nine_dark_three_light) {
    const std::string text = theme_listing();
    int lines = 0, dark = 0, light = 0;
    std::size_t start = 0;
    // Each round moves start one past the newline just found, so it ends at text.size() only if
    // nothing follows the last newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        ++lines;
        if (line.ends_with(" (dark)")) ++dark;
        if (line.ends_with(" (light)")) ++light;
    }
    EXPECT_EQ(start, text.size());  // the last line ends in a newline
    EXPECT_EQ(lines, 13);
    EXPECT_EQ(dark, 9);
    EXPECT_EQ(light, 3);
}

TEST(CurrentTheme, starts_empty_and_is_writable) {
    // Holds only while no earlier test in the same process has left a theme set.
    EXPECT_EQ(current_theme(), nullptr);
    current_theme() = find_theme("nord");
    EXPECT_EQ(current_theme(), find_theme("nord"));
    // Back to null, so that a repeated run in the same process passes the first check again.
    current_theme() = nullptr;
}

}  // namespace

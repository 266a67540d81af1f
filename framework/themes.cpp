// The twelve built-in colour themes and their listing.
#include "framework/themes.h"

namespace {

// Holds a compile-time table of colour themes and the functions that read it. A name goes through
// a linear search to a pointer into the table, and the listing walks the same table, so both
// follow its order. Slot lookup turns an index into one of a theme's named colours or palette
// entries. The chosen theme is kept apart from the table, as one process-wide pointer that starts
// null and that callers set through a reference. Nothing here allocates or changes the table, so
// pointers and views into it stay valid until the program ends.
constexpr Rgb rgb(std::uint32_t hex) {
    // Each narrowing cast keeps only the low 8 bits, which is what isolates a channel after its
    // shift. For 0x2f81f7, the shift by 16 gives 0x2f, the shift by 8 gives 0x2f81 and is cut to
    // 0x81, and the plain cast leaves 0xf7. Bits above the low 24 are dropped.
    return Rgb{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
               static_cast<std::uint8_t>(hex)};
}

// The order of the entries is the search order of find_theme and the order of
// the listing. Columns of each entry:
//   name, title,
//   description,
//   dark,
//   bg, fg, surface, accent, selection,
//   border, muted, good, warn, bad,
//   {palette[0], palette[1], palette[2], palette[3],
//    palette[4], palette[5], palette[6], palette[7]}
constexpr std::array<Theme, 12> catalogue{{
    {"github-dark", "GitHub Dark",
     "GitHub Primer dark; most-installed VS Code color theme family.",
     true,
     rgb(0x0d1117), rgb(0xe6edf3), rgb(0x161b22), rgb(0x2f81f7), rgb(0x1f6feb),
     rgb(0x30363d), rgb(0x8b949e), rgb(0x3fb950), rgb(0xd29922), rgb(0xf85149),
     {rgb(0x2f81f7), rgb(0x3fb950), rgb(0xd29922), rgb(0xf85149),
      rgb(0xbc8cff), rgb(0x39c5cf), rgb(0xdb6d28), rgb(0xf778ba)}},
    {"one-dark", "One Dark",
     "Atom One Dark blue-grey dark theme.",
     true,
     rgb(0x282c34), rgb(0xabb2bf), rgb(0x21252b), rgb(0x61afef), rgb(0x3e4451),
     rgb(0x4b5263), rgb(0x828997), rgb(0x98c379), rgb(0xe5c07b), rgb(0xe06c75),
     {rgb(0x61afef), rgb(0x98c379), rgb(0xe5c07b), rgb(0xe06c75),
      rgb(0xc678dd), rgb(0x56b6c2), rgb(0xd19a66), rgb(0xabb2bf)}},
    {"dracula", "Dracula",
     "Dark purple-grey with candy-bright pink, purple, green and cyan.",
     true,
     rgb(0x282a36), rgb(0xf8f8f2), rgb(0x343746), rgb(0xbd93f9), rgb(0x44475a),
     rgb(0x44475a), rgb(0x6272a4), rgb(0x50fa7b), rgb(0xf1fa8c), rgb(0xff5555),
     {rgb(0xbd93f9), rgb(0x50fa7b), rgb(0xf1fa8c), rgb(0xff5555),
      rgb(0xff79c6), rgb(0x8be9fd), rgb(0xffb86c), rgb(0xf8f8f2)}},
    {"monokai", "Monokai",
     "Sublime-era olive-black with hot pink, lime and orange.",
     true,
     rgb(0x272822), rgb(0xf8f8f2), rgb(0x3e3d31), rgb(0x66d9ef), rgb(0x49483e),
     rgb(0x75715e), rgb(0xa59f85), rgb(0xa6e22e), rgb(0xe6db74), rgb(0xf92672),
     {rgb(0x66d9ef), rgb(0xa6e22e), rgb(0xe6db74), rgb(0xf92672),
      rgb(0xae81ff), rgb(0xa1efe4), rgb(0xfd971f), rgb(0xf8f8f2)}},
    {"tokyo-night", "Tokyo Night",
     "Deep blue-black city-night palette with neon blue and violet.",
     true,
     rgb(0x1a1b26), rgb(0xc0caf5), rgb(0x24283b), rgb(0x7aa2f7), rgb(0x292e42),
     rgb(0x3b4261), rgb(0x9aa5ce), rgb(0x9ece6a), rgb(0xe0af68), rgb(0xf7768e),
     {rgb(0x7aa2f7), rgb(0x9ece6a), rgb(0xe0af68), rgb(0xf7768e),
      rgb(0xbb9af7), rgb(0x7dcfff), rgb(0xff9e64), rgb(0x73daca)}},
    {"catppuccin-mocha", "Catppuccin Mocha",
     "Soothing pastel dark flavour of Catppuccin.",
     true,
     rgb(0x1e1e2e), rgb(0xcdd6f4), rgb(0x313244), rgb(0xcba6f7), rgb(0x45475a),
     rgb(0x585b70), rgb(0xa6adc8), rgb(0xa6e3a1), rgb(0xf9e2af), rgb(0xf38ba8),
     {rgb(0x89b4fa), rgb(0xa6e3a1), rgb(0xf9e2af), rgb(0xf38ba8),
      rgb(0xcba6f7), rgb(0x94e2d5), rgb(0xfab387), rgb(0xf5c2e7)}},
    {"nord", "Nord",
     "Arctic north-bluish polar-night and frost palette.",
     true,
     rgb(0x2e3440), rgb(0xeceff4), rgb(0x3b4252), rgb(0x88c0d0), rgb(0x434c5e),
     rgb(0x4c566a), rgb(0xd8dee9), rgb(0xa3be8c), rgb(0xebcb8b), rgb(0xbf616a),
     {rgb(0x88c0d0), rgb(0xa3be8c), rgb(0xebcb8b), rgb(0xbf616a),
      rgb(0xb48ead), rgb(0x8fbcbb), rgb(0xd08770), rgb(0x81a1c1)}},
    {"solarized-dark", "Solarized Dark",
     "CIELAB-designed low-contrast teal-on-navy classic.",
     true,
     rgb(0x002b36), rgb(0x93a1a1), rgb(0x073642), rgb(0x268bd2), rgb(0x073642),
     rgb(0x586e75), rgb(0x839496), rgb(0x859900), rgb(0xb58900), rgb(0xdc322f),
     {rgb(0x268bd2), rgb(0x859900), rgb(0xb58900), rgb(0xdc322f),
      rgb(0x6c71c4), rgb(0x2aa198), rgb(0xcb4b16), rgb(0xd33682)}},
    {"gruvbox-dark", "Gruvbox Dark",
     "Warm retro-groove browns, cream, mustard and orange.",
     true,
     rgb(0x282828), rgb(0xebdbb2), rgb(0x3c3836), rgb(0x83a598), rgb(0x504945),
     rgb(0x665c54), rgb(0xbdae93), rgb(0xb8bb26), rgb(0xfabd2f), rgb(0xfb4934),
     {rgb(0x83a598), rgb(0xb8bb26), rgb(0xfabd2f), rgb(0xfb4934),
      rgb(0xd3869b), rgb(0x8ec07c), rgb(0xfe8019), rgb(0xebdbb2)}},
    {"github-light", "GitHub Light",
     "GitHub Primer light; familiar white and blue-grey.",
     false,
     rgb(0xffffff), rgb(0x1f2328), rgb(0xf6f8fa), rgb(0x0969da), rgb(0xddf4ff),
     rgb(0xd0d7de), rgb(0x59636e), rgb(0x1a7f37), rgb(0x9a6700), rgb(0xcf222e),
     {rgb(0x0969da), rgb(0x1a7f37), rgb(0x9a6700), rgb(0xcf222e),
      rgb(0x8250df), rgb(0x1b7c83), rgb(0xbc4c00), rgb(0xbf3989)}},
    {"catppuccin-latte", "Catppuccin Latte",
     "Pastel light flavour of Catppuccin.",
     false,
     rgb(0xeff1f5), rgb(0x4c4f69), rgb(0xe6e9ef), rgb(0x8839ef), rgb(0xccd0da),
     rgb(0xbcc0cc), rgb(0x5c5f77), rgb(0x2f8a20), rgb(0xdf8e1d), rgb(0xd20f39),
     {rgb(0x1e66f5), rgb(0x2f8a20), rgb(0xdf8e1d), rgb(0xd20f39),
      rgb(0x8839ef), rgb(0x179299), rgb(0xfe640b), rgb(0xea76cb)}},
    {"solarized-light", "Solarized Light",
     "Ink-on-cream Solarized counterpart sharing the accent set.",
     false,
     rgb(0xfdf6e3), rgb(0x586e75), rgb(0xeee8d5), rgb(0x268bd2), rgb(0xeee8d5),
     rgb(0x93a1a1), rgb(0x657b83), rgb(0x6b7f00), rgb(0xb58900), rgb(0xdc322f),
     {rgb(0x268bd2), rgb(0x6b7f00), rgb(0xb58900), rgb(0xdc322f),
      rgb(0x6c71c4), rgb(0x2aa198), rgb(0xcb4b16), rgb(0xd33682)}},
}};

}  // namespace

// The first ten slots are separate members, so a switch maps them; the rest index the palette
// array. The case numbers must follow the order promised in the header, since callers know a slot
// only by its number.
Rgb Theme::slot(int index) const {
    switch (index) {
        case 0: return bg;
        case 1: return fg;
        case 2: return surface;
        case 3: return accent;
        case 4: return selection;
        case 5: return border;
        case 6: return muted;
        case 7: return good;
        case 8: return warn;
        case 9: return bad;
        // Palette indices and out-of-range ones, negatives included, both leave the switch here
        // and are told apart by the check below.
        default: break;
    }
    // Outside the 18 slots there is no colour; black keeps callers safe.
    if (index < 10 || index >= theme_slot_count) return Rgb{};
    // Index 10 gives palette[0] and index 17 gives palette[7]. The range check has to come first,
    // because a negative difference would turn into a huge value in the cast to size_t.
    return palette[static_cast<std::size_t>(index - 10)];
}

// The span refers to the table itself and copies no entry; its length comes from the array's size.
std::span<const Theme> theme_catalogue() { return catalogue; }

// The comparison is case-sensitive and takes no prefixes: "nord" is found, "Nord" and "nor" are
// not. If two entries shared a name, the earlier one would win.
const Theme* find_theme(std::string_view name) {
    for (const Theme& theme : catalogue) {
        // The loop variable must stay a reference: the address of a by-value copy would dangle
        // after the return.
        if (theme.name == name) return &theme;
    }
    // An empty name ends here too, as long as no entry has one. An array size larger than the
    // number of entries written would add default entries with empty names, and those would match.
    return nullptr;
}

// The stream is the caller's: it is neither flushed nor closed here.
void list_themes(std::FILE* out) {
    std::fputs("Available themes (--theme <name> or PANEKIT_THEME=<name>):\n", out);
    // The name column is 20 wide, so "nord" gets 16 spaces of padding. A name longer than 20 would
    // be printed whole and push its description to the right.
    for (const Theme& theme : catalogue) {
        // The texts are views, so the widths go through the precision field;
        // the padding is the same as with a plain "%-20s".
        std::fprintf(out, "  %-20.*s %.*s (%s)\n", static_cast<int>(theme.name.size()),
                     theme.name.data(), static_cast<int>(theme.description.size()),
                     theme.description.data(), theme.dark ? "dark" : "light");
    }
}

// Returning a reference to the pointer lets one function serve as both getter and setter: an
// assignment to the call's result changes what later calls see.
const Theme*& current_theme() {
    // A null pointer is a constant initializer, so the value is in place before any code runs,
    // even for callers in other files' static constructors. The pointer is neither atomic nor
    // locked, so a write must not overlap reads from other threads.
    static const Theme* selected = nullptr;
    return selected;
}

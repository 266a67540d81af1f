// The built-in colour themes shared by every application of the family.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

// One colour, 8 bits per channel; an X colour takes each channel as c * 257.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One immutable catalogue entry with its 18 colour slots.
struct Theme {
    std::string_view name;         // command-line key, lower case with hyphens
    std::string_view title;        // display title
    std::string_view description;  // one sentence, shown in the listing
    bool dark = false;             // dark theme: stronger shadows in the rounded look
    Rgb bg, fg, surface, accent, selection, border, muted, good, warn, bad;
    std::array<Rgb, 8> palette{};  // chart series palette

    // The 18 slots in their fixed order: bg .. bad, then palette[0..7].
    Rgb slot(int index) const;
};

inline constexpr int theme_slot_count = 18;

// The twelve entries in catalogue (search and listing) order.
std::span<const Theme> theme_catalogue();

// The entry whose name equals `name` byte for byte, or nullptr.
const Theme* find_theme(std::string_view name);

// Writes the heading and one line per theme to `out`.
void list_themes(std::FILE* out);

// The selected theme (nullptr: none). Written once by the option parser on the
// main thread before any other thread starts; read by widget constructors.
const Theme*& current_theme();

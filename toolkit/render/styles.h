// Named drawing styles: four colours, corner radius, outline width and a font.
#pragma once

#include "toolkit/render/color_cache.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Colour slots of a style.
enum StyleSlot : int { slot_background = 0, slot_shade = 1, slot_line = 2, slot_text = 3 };

// The attributes one widget draw uses; copied by value into each draw.
struct Style {
    std::array<std::uint32_t, 4> pixel{};  // allocated X pixels, in slot order
    std::array<RgbTriple, 4> rgb{};        // the same colours as RGB
    bool rgb_known = false;                // rgb holds valid triples
    int corner_radius = 0;                 // plain rounded boxes; 0 = square
    int border_width = 1;                  // outline width, pixels
    XFontStruct* font = nullptr;           // null only in the empty fallback style
    std::string name;

    std::uint32_t background() const { return pixel[slot_background]; }
    std::uint32_t shade() const { return pixel[slot_shade]; }
    std::uint32_t line() const { return pixel[slot_line]; }
    std::uint32_t text_color() const { return pixel[slot_text]; }
};

// The registry every widget points to; owned by the application.
struct StyleSet {
    std::vector<Style> styles;  // registration order; the first of a name wins
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int current_style = 0;      // used when a widget names no style
};

// Ascent plus descent of the style's font; 0 without a font.
int font_height(const Style& style);

// Registers a style (colours through the colour cache, font with the "fixed"
// and "helvetica" fall-backs). Prints a message and registers nothing when no
// font at all loads.
void register_style(StyleSet& set, std::string_view name, RgbTriple background, RgbTriple shade,
                    RgbTriple line, RgbTriple text_color, int corner_radius, int border_width,
                    std::string_view font_pattern);

// A copy of the named style, else of the current style, else the empty
// fallback. Resets an out-of-range current_style to 0.
Style style_for(StyleSet& set, std::string_view style_name);

// A core font for the pattern through the process-wide font cache; nullptr
// when it does not load (failures are not remembered).
XFontStruct* load_font(Display* display, std::string_view pattern);

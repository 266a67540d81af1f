// Named drawing styles and the process-wide font cache.
#include "toolkit/render/styles.h"

#include <cstdio>
#include <functional>
#include <map>
#include <utility>

namespace {

struct FontKey {
    Display* display = nullptr;
    std::string pattern;

    friend bool operator<(const FontKey& a, const FontKey& b) {
        if (a.display != b.display) return std::less<Display*>{}(a.display, b.display);
        return a.pattern < b.pattern;
    }
};

// Successful loads only; fonts are never freed (the connection's closing
// releases them). Created on first use; main thread only.
using FontCache = std::map<FontKey, XFontStruct*>;

FontCache& font_cache() {
    static FontCache cache;
    return cache;
}

// XLoadQueryFont wants a NUL-terminated name.
XFontStruct* query_font(Display* display, const std::string& pattern) {
    return XLoadQueryFont(display, pattern.c_str());
}

}  // namespace

int font_height(const Style& style) {
    return style.font ? style.font->ascent + style.font->descent : 0;
}

XFontStruct* load_font(Display* display, std::string_view pattern) {
    // A NUL inside the pattern would make the server see a shorter name than
    // the one the cache files it under.
    if (pattern.empty() || !display || pattern.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    std::string name(pattern);
    if (no_cache()) return query_font(display, name);

    FontCache& cache = font_cache();
    FontKey key{display, std::move(name)};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    XFontStruct* font = query_font(display, key.pattern);
    if (font) cache.insert_or_assign(std::move(key), font);
    return font;
}

void register_style(StyleSet& set, std::string_view name, RgbTriple background, RgbTriple shade,
                    RgbTriple line, RgbTriple text_color, int corner_radius, int border_width,
                    std::string_view font_pattern) {
    Style style;
    const std::array<RgbTriple, 4> colours{background, shade, line, text_color};
    for (std::size_t slot = 0; slot < colours.size(); ++slot) {
        const RgbTriple c = colours[slot];
        style.pixel[slot] = alloc_color(set.display, set.screen, c.r, c.g, c.b);
        style.rgb[slot] = c;
    }
    style.rgb_known = true;
    style.corner_radius = corner_radius;
    style.border_width = border_width;
    style.name = std::string(name);

    if (!font_pattern.empty()) style.font = load_font(set.display, font_pattern);
    if (!style.font) style.font = load_font(set.display, "fixed");
    if (!style.font) style.font = load_font(set.display, "helvetica");

    if (style.font) {
        set.styles.push_back(std::move(style));
        return;
    }
    std::string message = "Failed to load any font (tried: ";
    if (!font_pattern.empty()) {
        message += font_pattern;
        message += ", ";
    }
    message += "fixed, helvetica)\n";
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
}

Style style_for(StyleSet& set, std::string_view style_name) {
    if (!style_name.empty()) {
        for (const Style& style : set.styles) {
            if (style.name == style_name) return style;
        }
    }
    // The empty fallback: no font, so text draws are skipped.
    if (set.styles.empty()) return Style{};
    const int count = static_cast<int>(set.styles.size());
    if (set.current_style < 0 || set.current_style >= count) set.current_style = 0;
    return set.styles[static_cast<std::size_t>(set.current_style)];
}

// Text widths through a bounded hash cache, eliding, and centred captions.
#include "toolkit/render/text.h"

#include "toolkit/render/rounded.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace {

// Above this many entries the next store discards everything first: a flush
// keeps memory small without any eviction bookkeeping.
constexpr std::size_t width_cache_bound = 8192;

// Key: the font id in decimal, a NUL, then the text's bytes. Created on first
// use; main thread only.
using TextWidthCache = std::unordered_map<std::string, int>;

TextWidthCache& width_cache() {
    static TextWidthCache cache;
    return cache;
}

int measure(XFontStruct* font, std::string_view text) {
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    return XTextWidth(font, text.data(), length);
}

// The width XTextWidth adds up for one byte (8 without a font).
int byte_width(XFontStruct* font, char c) { return font ? XTextWidth(font, &c, 1) : 8; }

// Division rounding toward negative infinity.
int floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int text_width(XFontStruct* font, std::string_view text) {
    if (!font) return static_cast<int>(std::min<std::size_t>(text.size() * 8, INT_MAX));
    if (no_cache()) return measure(font, text);

    // One reused buffer, so a hit allocates nothing.
    static std::string key;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, font->fid).ptr;
    key.assign(digits, end);
    key.push_back('\0');
    key.append(text);

    TextWidthCache& cache = width_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const int width = measure(font, text);
    if (cache.size() > width_cache_bound) cache.clear();
    cache.emplace(key, width);
    return width;
}

std::string elide_text(const Style& style, std::string_view text, int max_width) {
    if (max_width <= 0) return {};
    if (text_width(style.font, text) <= max_width) return std::string(text);

    // Core fonts have no kerning: a string's width is the sum of its bytes'
    // widths, exactly as XTextWidth adds them up. Dropping the last byte
    // therefore takes that byte's width off, and the candidates (shorter and
    // shorter prefixes, with or without "...") are checked in the same order
    // with the same widths as measuring each one whole, without building and
    // hashing every prefix.
    const int ellipsis = text_width(style.font, "...");
    const long long extra = ellipsis > max_width ? 0 : ellipsis;
    long long width = 0;
    for (char c : text) width += byte_width(style.font, c);
    std::size_t kept = text.size();
    while (kept > 0 && width + extra > max_width) {
        --kept;
        width -= byte_width(style.font, text[kept]);
    }
    std::string shown(text.substr(0, kept));
    // When not even "..." fits, the longest prefix that does is shown unmarked.
    if (ellipsis <= max_width) shown += "...";
    return shown;
}

int text_inset(const Style& style) {
    if (!rounded_active()) return 2;
    const RoundedLook& look = rounded_look();
    const int nominal = std::min(std::max(look.base_radius, font_height(style)), 40);
    return std::max(2, static_cast<int>(std::lround(nominal * look.text_pad_scale)));
}

void draw_button_text(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1,
                      std::string_view text) {
    Display* display = list.display();
    if (!style.font || text.empty()) return;
    const int pad = text_inset(style);
    const std::string shown = elide_text(style, text, (x1 - x0) - 2 * pad);
    if (shown.empty()) return;

    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.text_color());
    const int w = text_width(style.font, shown);
    const int x = x0 + floor_div(x1 - x0 - w, 2);
    // Centres the ascent-descent band; floor keeps negative heights consistent.
    const int y = y0 + floor_div(y1 - y0 + style.font->ascent - style.font->descent, 2);
    list.string(gc, style.font, x, y, shown);
}

std::size_t text_width_cache_size() { return width_cache().size(); }

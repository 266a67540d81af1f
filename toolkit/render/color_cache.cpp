// RGB triples to X pixels, remembered per display, screen and colour.
#include "toolkit/render/color_cache.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

namespace {

struct ColorKey {
    Display* display = nullptr;
    int screen = 0;
    std::uint32_t packed = 0;  // 0xRRGGBB

    // Pointer first (std::less gives pointers a total order), then screen,
    // then colour.
    friend bool operator<(const ColorKey& a, const ColorKey& b) {
        if (a.display != b.display) return std::less<Display*>{}(a.display, b.display);
        if (a.screen != b.screen) return a.screen < b.screen;
        return a.packed < b.packed;
    }
};

using ColorCache = std::map<ColorKey, std::uint32_t>;

// Created on first use, lives until exit; main thread only.
ColorCache& color_cache() {
    static ColorCache cache;
    return cache;
}

}  // namespace

int& no_cache_state() {
    static int state = -1;
    return state;
}

bool no_cache() {
    int& state = no_cache_state();
    if (state < 0) {
        const char* value = std::getenv("PANEKIT_NO_CACHE");
        const std::string_view text = value ? value : "";
        state = (text == "1" || text == "on") ? 1 : 0;
    }
    return state == 1;
}

std::uint32_t alloc_color(Display* display, int screen, int r, int g, int b) {
    ColorCache& cache = color_cache();
    // Without a display or a real screen there is no colormap to ask (nor a
    // black pixel to fall back on).
    if (!display || screen < 0 || screen >= ScreenCount(display)) return 0;
    // Channels outside 0..255 are reduced the same way for the key and for
    // the request, so a cached pixel always matches what would be allocated.
    r &= 255;
    g &= 255;
    b &= 255;
    const ColorKey key{display, screen,
                       static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
                           static_cast<std::uint32_t>(b)};
    const bool caching = !no_cache();
    if (caching) {
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }

    // An 8-bit channel shifted by 8 bits: 255 asks for 65280, not 65535.
    XColor color{};
    color.red = static_cast<unsigned short>(r << 8);
    color.green = static_cast<unsigned short>(g << 8);
    color.blue = static_cast<unsigned short>(b << 8);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color)) {
        // Not remembered: the next request for this colour tries again.
        return static_cast<std::uint32_t>(BlackPixel(display, screen));
    }
    const auto pixel = static_cast<std::uint32_t>(color.pixel);
    if (caching) cache.insert_or_assign(key, pixel);
    return pixel;
}

std::size_t color_cache_size() { return color_cache().size(); }

// RGB triples to X pixels, remembered per display, screen and colour. On a
// TrueColor screen the pixel is worked out here exactly as the server would
// allocate it, so turning a colour into a pixel never waits for a reply.
#include "toolkit/render/color_cache.h"

#include "toolkit/render/pixel_layout.h"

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

// The component index a TrueColor colormap gives for one 16-bit channel, as
// the X server computes it: the request is first reduced to the visual's
// bits per RGB value and scaled back to 16 bits, then matched against the
// colormap's entries for that channel, each entry i holding i of `top`
// steps, reduced and scaled the same way. The first closest entry wins.
unsigned long true_color_index(unsigned long top, int bits_per_rgb, unsigned short value) {
    const int shift = 16 - bits_per_rgb;
    const unsigned long scale = (1UL << bits_per_rgb) - 1;
    const long wanted = static_cast<long>(((value >> shift) * 65535UL) / scale);
    unsigned long best = 0;
    unsigned long best_distance = ~0UL;
    for (unsigned long i = 0; i <= top; ++i) {
        const long entry = static_cast<long>(((((i * 65535UL) / top) >> shift) * 65535UL) / scale);
        const auto distance = static_cast<unsigned long>(std::labs(entry - wanted));
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// One channel's bits of the pixel: the index moved into the channel's place.
unsigned long true_color_channel(const PixelLayout& layout, int c, int bits_per_rgb,
                                 unsigned short value) {
    return true_color_index(layout.max_value(c), bits_per_rgb, value) << layout.shift[c];
}

}  // namespace

bool true_color_pixel(const Visual* visual, int depth, unsigned short red, unsigned short green,
                      unsigned short blue, unsigned long& pixel) {
    if (!visual || visual->c_class != TrueColor || depth <= 0 || depth > 32) return false;
    // A visual with bits outside the colour masks (an alpha channel) is left
    // to the server, and so is one whose masks are not contiguous runs.
    PixelLayout layout;
    if (!pixel_layout_of(visual, layout)) return false;
    const std::uint32_t all_bits = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    if (layout.colour_bits != all_bits) return false;
    if (visual->bits_per_rgb < 1 || visual->bits_per_rgb > 16) return false;
    pixel = true_color_channel(layout, 0, visual->bits_per_rgb, red) |
            true_color_channel(layout, 1, visual->bits_per_rgb, green) |
            true_color_channel(layout, 2, visual->bits_per_rgb, blue);
    return true;
}

bool alloc_pixel(Display* display, int screen, unsigned short red, unsigned short green,
                 unsigned short blue, unsigned long& pixel) {
    if (!display || screen < 0 || screen >= ScreenCount(display)) return false;
    if (true_color_pixel(DefaultVisual(display, screen), DefaultDepth(display, screen), red, green,
                         blue, pixel)) {
        return true;
    }
    XColor color{};
    color.red = red;
    color.green = green;
    color.blue = blue;
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color)) return false;
    pixel = color.pixel;
    return true;
}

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
    unsigned long allocated = 0;
    if (!alloc_pixel(display, screen, static_cast<unsigned short>(r << 8),
                     static_cast<unsigned short>(g << 8), static_cast<unsigned short>(b << 8),
                     allocated)) {
        // Not remembered: the next request for this colour tries again.
        return static_cast<std::uint32_t>(BlackPixel(display, screen));
    }
    const auto pixel = static_cast<std::uint32_t>(allocated);
    if (caching) cache.insert_or_assign(key, pixel);
    return pixel;
}

std::size_t color_cache_size() { return color_cache().size(); }

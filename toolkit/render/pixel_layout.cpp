// Where a TrueColor visual keeps red, green and blue in a pixel value.
#include "toolkit/render/pixel_layout.h"

#include <bit>

bool PixelLayout::channels_within(int lo, int hi) const {
    for (const int b : bits) {
        if (b < lo || b > hi) return false;
    }
    return true;
}

bool PixelLayout::disjoint() const {
    return (mask[0] & mask[1]) == 0 && (mask[0] & mask[2]) == 0 && (mask[1] & mask[2]) == 0;
}

bool pixel_layout_of(unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                     PixelLayout& out) {
    const unsigned long masks[3] = {red_mask, green_mask, blue_mask};
    PixelLayout f;
    f.colour_bits = 0;
    for (int c = 0; c < 3; ++c) {
        if (masks[c] == 0 || masks[c] > 0xFFFFFFFFul) return false;
        const auto m = static_cast<std::uint32_t>(masks[c]);
        const int shift = std::countr_zero(m), width = std::popcount(m);
        // One run: the bits above the lowest are all set up to the highest.
        if ((m >> shift) != (width == 32 ? ~0u : (1u << width) - 1)) return false;
        f.mask[c] = m;
        f.shift[c] = shift;
        f.bits[c] = width;
        f.colour_bits |= m;
    }
    f.rgb24 = f.mask[0] == 0xFF0000u && f.mask[1] == 0x00FF00u && f.mask[2] == 0x0000FFu;
    out = f;
    return true;
}

bool pixel_layout_of(const Visual* visual, PixelLayout& out) {
    if (!visual || visual->c_class != TrueColor) return false;
    return pixel_layout_of(visual->red_mask, visual->green_mask, visual->blue_mask, out);
}

// Where a TrueColor visual keeps red, green and blue in a pixel value.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// The place of each colour channel in a pixel value, index 0 red, 1 green,
// 2 blue. Made by pixel_layout_of; the default is the usual 24- and 32-bit
// layout, 0xRRGGBB.
struct PixelLayout {
    std::uint32_t mask[3] = {0xFF0000u, 0x00FF00u, 0x0000FFu};
    int shift[3] = {16, 8, 0};               // the mask's lowest bit
    int bits[3] = {8, 8, 8};                 // the mask's width
    std::uint32_t colour_bits = 0xFFFFFFu;   // the three masks together
    bool rgb24 = true;                       // exactly 0xRRGGBB

    // The value of channel c in the pixel, 0 to max_value(c).
    std::uint32_t value(std::uint32_t pixel, int c) const { return (pixel & mask[c]) >> shift[c]; }

    // The largest value of channel c.
    std::uint32_t max_value(int c) const { return mask[c] >> shift[c]; }

    // Every channel between lo and hi bits wide.
    bool channels_within(int lo, int hi) const;

    // No bit belongs to two channels.
    bool disjoint() const;

    // The pixel for 8-bit channels 0xRRGGBB as the server allocates each
    // channel c asked for as c << 8: the 16-bit value cut to the channel's
    // width.
    std::uint32_t to_pixel(std::uint32_t rgb) const {
        if (rgb24) return rgb & 0xFFFFFFu;
        std::uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = ((rgb >> (16 - 8 * c)) & 0xFFu) << 8;
            out |= (v >> (16 - bits[c])) << shift[c];
        }
        return out;
    }

    // The pixel as 0xRRGGBB, each channel's top 8 bits; channels of 8 to 16
    // bits, for which it undoes to_pixel.
    std::uint32_t to_rgb(std::uint32_t pixel) const {
        if (rgb24) return pixel & 0xFFFFFFu;
        std::uint32_t out = 0;
        for (int c = 0; c < 3; ++c)
            out |= (((pixel & mask[c]) >> shift[c]) >> (bits[c] - 8)) << (16 - 8 * c);
        return out;
    }
};

// The layout of these channel masks; false when one is 0, is not one run of
// bits, or reaches past bit 31.
bool pixel_layout_of(unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                     PixelLayout& out);

// The layout of a TrueColor visual's pixels; false for other visual classes
// and for masks refused as above.
bool pixel_layout_of(const Visual* visual, PixelLayout& out);

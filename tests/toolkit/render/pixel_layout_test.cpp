// The pixel layout of TrueColor visuals, without a display.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/pixel_layout.h"

#include <cstdint>

namespace {

// Feeds channel masks to pixel_layout_of and checks the shifts and widths it derives, the masks
// and visuals it refuses, and the conversion of colours to pixels and back. Arrays run red, green,
// blue, and the same index picks a channel in the layout. Each layout is filled by a call that
// must return true before its values are read, except the default one, which already describes the
// usual 24 bits.
struct LayoutCase {
    const char* name;
    unsigned long masks[3];
    int shift[3];
    int bits[3];
    std::uint32_t colour_bits;
    bool rgb24;
    bool disjoint;
};

// The shift is the position of a mask's lowest set bit and the width is the length of its run:
// 0x07E0 starts at bit 5 and has six ones. Masks that share bits are still accepted, and
// disjoint() reports them: green 0xFF00 and blue 0x01FF both hold 0x0100.
TEST(PixelLayoutTest, masks_give_each_channel_its_place_and_width) {
    const LayoutCase cases[] = {
        {"24-bit", {0xFF0000, 0x00FF00, 0x0000FF}, {16, 8, 0}, {8, 8, 8}, 0xFFFFFF, true, true},
        {"24-bit BGR", {0x0000FF, 0x00FF00, 0xFF0000}, {0, 8, 16}, {8, 8, 8}, 0xFFFFFF, false,
         true},
        {"16-bit 5-6-5", {0xF800, 0x07E0, 0x001F}, {11, 5, 0}, {5, 6, 5}, 0xFFFF, false, true},
        {"30-bit", {0x3FF00000, 0x000FFC00, 0x000003FF}, {20, 10, 0}, {10, 10, 10}, 0x3FFFFFFF,
         false, true},
        {"16-bit red", {0xFFFF0000, 0xFF00, 0xFF}, {16, 8, 0}, {16, 8, 8}, 0xFFFFFFFF, false, true},
        {"one 32-bit mask", {0xFFFFFFFF, 0xFF00, 0xFF}, {0, 8, 0}, {32, 8, 8}, 0xFFFFFFFF, false,
         false},
        {"24-bit with 7-bit blue", {0xFF0000, 0x00FF00, 0x00007F}, {16, 8, 0}, {8, 8, 7}, 0xFFFF7F,
         false, true},
        {"red over green", {0xFF0000, 0xFFFF00, 0xFF}, {16, 8, 0}, {8, 16, 8}, 0xFFFFFF, false,
         false},
        {"green over blue", {0xFF0000, 0x00FF00, 0x01FF}, {16, 8, 0}, {8, 8, 9}, 0xFFFFFF, false,
         false},
        {"red over blue", {0x0000F0, 0x00FF00, 0xFF}, {4, 8, 0}, {4, 8, 8}, 0xFFFF, false, false},
    };
    for (const LayoutCase& c : cases) {
        PixelLayout layout;
        ASSERT_TRUE(pixel_layout_of(c.masks[0], c.masks[1], c.masks[2], layout)) << c.name;
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(layout.mask[ch], c.masks[ch]) << c.name << " channel " << ch;
            EXPECT_EQ(layout.shift[ch], c.shift[ch]) << c.name << " channel " << ch;
            EXPECT_EQ(layout.bits[ch], c.bits[ch]) << c.name << " channel " << ch;
            // The 64-bit one matters for the 32-bit mask, where a 32-bit value could not be
            // shifted by 32.
            EXPECT_EQ(layout.max_value(ch), (std::uint64_t{1} << c.bits[ch]) - 1)
                << c.name << " channel " << ch;
        }
        EXPECT_EQ(layout.colour_bits, c.colour_bits) << c.name;
        // Width alone does not make a layout rgb24: the BGR case also has 8 bits per channel but
        // in the opposite order.
        EXPECT_EQ(layout.rgb24, c.rgb24) << c.name;
        EXPECT_EQ(layout.disjoint(), c.disjoint) << c.name;
    }
}

TEST(PixelLayoutTest, default_is_the_usual_24_bit_layout) {
    PixelLayout made;
    ASSERT_TRUE(pixel_layout_of(0xFF0000, 0x00FF00, 0x0000FF, made));
    const PixelLayout usual;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(usual.mask[ch], made.mask[ch]);
        EXPECT_EQ(usual.shift[ch], made.shift[ch]);
        EXPECT_EQ(usual.bits[ch], made.bits[ch]);
    }
    EXPECT_EQ(usual.colour_bits, made.colour_bits);
    EXPECT_TRUE(usual.rgb24);
}

// An empty mask has no lowest bit to start from; 0xF700 lacks bit 11 in the middle, and 0xF1 has
// bit 0 apart from bits 4 to 7.
TEST(PixelLayoutTest, masks_that_are_not_one_run_of_32_bits_are_refused) {
    struct Case {
        const char* name;
        unsigned long masks[3];
    } cases[] = {
        {"no red", {0, 0x00FF00, 0x0000FF}},
        {"no blue", {0xFF0000, 0x00FF00, 0}},
        {"a gap in green", {0xFF0000, 0x00F700, 0x0000FF}},
        {"two runs in blue", {0xFF0000, 0x00FF00, 0x0000F1}},
    };
    for (const Case& c : cases) {
        PixelLayout layout;
        EXPECT_FALSE(pixel_layout_of(c.masks[0], c.masks[1], c.masks[2], layout)) << c.name;
    }
    // Only a wider unsigned long can hold this mask. It is one unbroken run of eight bits, so it
    // is refused for lying above bit 31.
    if constexpr (sizeof(unsigned long) > 4) {
        PixelLayout layout;
        EXPECT_FALSE(pixel_layout_of(0xFFul << 32, 0x00FF00, 0x0000FF, layout));
    }
}

TEST(PixelLayoutTest, only_true_colour_visuals_have_a_layout) {
    Visual visual{};
    visual.red_mask = 0xF800;
    visual.green_mask = 0x07E0;
    visual.blue_mask = 0x001F;
    visual.c_class = TrueColor;
    PixelLayout layout;
    ASSERT_TRUE(pixel_layout_of(&visual, layout));
    EXPECT_EQ(layout.shift[0], 11);
    EXPECT_EQ(layout.bits[1], 6);
    // The masks stay as they were when the visual was accepted, so the class alone causes each
    // refusal.
    for (const int c_class : {PseudoColor, DirectColor, StaticColor, GrayScale, StaticGray}) {
        visual.c_class = c_class;
        EXPECT_FALSE(pixel_layout_of(&visual, layout)) << c_class;
    }
    EXPECT_FALSE(pixel_layout_of(nullptr, layout));
}

TEST(PixelLayoutTest, channel_widths_are_checked_against_a_range) {
    PixelLayout layout;
    ASSERT_TRUE(pixel_layout_of(0xF800, 0x07E0, 0x001F, layout));
    EXPECT_TRUE(layout.channels_within(1, 16));
    // Both ends of the range are included, and all three channels must lie within it.
    EXPECT_TRUE(layout.channels_within(5, 6));
    EXPECT_FALSE(layout.channels_within(6, 16));  // red and blue have 5
    EXPECT_FALSE(layout.channels_within(1, 5));   // green has 6
    EXPECT_EQ(layout.value(0xFFFF, 0), 31u);
    EXPECT_EQ(layout.value(0xFFFF, 1), 63u);
    // 0x8410 & 0x07E0 is 0x0400, and shifted down by 5 that is 32: the channel's own value, not
    // scaled to 8 bits.
    EXPECT_EQ(layout.value(0x8410, 1), 32u);
}

// 8-bit channels to pixels as the server allocates each channel c asked for
// as c << 8, and back.
TEST(PixelLayoutTest, colours_become_pixels_and_back) {
    struct Case {
        const char* name;
        unsigned long masks[3];
        // rgb has red in its top byte whatever the layout, so with BGR masks 0x123456 becomes
        // 0x563412.
        std::uint32_t rgb, pixel;
    } cases[] = {
        {"24-bit", {0xFF0000, 0x00FF00, 0x0000FF}, 0xFF8001, 0xFF8001},
        {"24-bit BGR", {0x0000FF, 0x00FF00, 0xFF0000}, 0x123456, 0x563412},
        // 0xFF00 >> 6 = 0x3FC, 0x8000 >> 6 = 0x200, 0x0100 >> 6 = 0x004.
        {"30-bit", {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xFF8001, 0x3FC80004},
        {"16-bit red", {0xFFFF0000, 0xFF00, 0xFF}, 0xAB1234, 0xAB001234},
    };
    for (const Case& c : cases) {
        PixelLayout layout;
        ASSERT_TRUE(pixel_layout_of(c.masks[0], c.masks[1], c.masks[2], layout)) << c.name;
        EXPECT_EQ(layout.to_pixel(c.rgb), c.pixel) << c.name;
        // The way back is exact because every channel in these cases has at least 8 bits.
        EXPECT_EQ(layout.to_rgb(c.pixel), c.rgb) << c.name;
        // Bits outside the three 8-bit channels, or outside the masks, are no colour.
        EXPECT_EQ(layout.to_pixel(c.rgb | 0xFF000000u), c.pixel) << c.name;
        // With 24-bit masks this sets the top byte. The 16-bit red layout uses all 32 bits, so
        // there it adds nothing.
        EXPECT_EQ(layout.to_rgb(c.pixel | ~layout.colour_bits), c.rgb) << c.name;
    }
    // Reading keeps each channel's top 8 bits.
    PixelLayout deep;
    ASSERT_TRUE(pixel_layout_of(0x3FF00000, 0x000FFC00, 0x000003FF, deep));
    EXPECT_EQ(deep.to_rgb(0x3FFFFFFF), 0xFFFFFFu);
    // Each channel holds 3 of 1023, and 3 >> 2 is 0: reading cuts off and does not round up.
    EXPECT_EQ(deep.to_rgb(0x00300C03), 0x000000u);
    // Red and blue hold 4, the smallest 10-bit value that reads as 1.
    EXPECT_EQ(deep.to_rgb(0x00400004), 0x010001u);
}

}  // namespace

// The blend of a shape pixel over a window pixel, without a display.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/composite.h"

#include <cstdint>

namespace {

TEST(BlendPixelTest, every_channel_is_the_rounded_down_integer_blend) {
    // All alphas and channel pairs, with the three channels of a pixel apart
    // so that a carry or a swapped lane shows.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t sc = 0; sc < 256; ++sc) {
            for (std::uint32_t dc = 0; dc < 256; ++dc) {
                const std::uint32_t s[3] = {sc, 255 - sc, sc ^ 0x5A};
                const std::uint32_t d[3] = {dc, dc ^ 0xA5, 255 - dc};
                const std::uint32_t got = blend_pixel(a << 24 | s[0] << 16 | s[1] << 8 | s[2],
                                                      d[0] << 16 | d[1] << 8 | d[2]);
                std::uint32_t want = 0;
                for (int c = 0; c < 3; ++c) want = want << 8 | (s[c] * a + d[c] * (255 - a)) / 255;
                if (got != want) {
                    ASSERT_EQ(got, want) << "alpha " << a << ", source " << sc << ", window " << dc;
                }
            }
        }
    }
}

}  // namespace

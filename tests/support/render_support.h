// Helpers for the rendering-core tests: one display connection per process,
// whole-area pixel read-back.
#pragma once

#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// $DISPLAY opened on first use and kept open until exit (nullptr without a
// display). The caches are keyed by Display pointer, so closing and
// reopening could hand a later test a recycled pointer with stale entries.
Display* shared_display();

// Fixture on shared_display(); skips when there is no display.
class SharedDisplayTest : public ::testing::Test {
protected:
    void SetUp() override;

    Display* display = nullptr;
    int screen = 0;
};

// The w x h area at (x, y) of `drawable`, row-major, as pixel values masked
// to the low 24 bits.
std::vector<std::uint32_t> read_pixels(Display* display, Drawable drawable, int x, int y, int w,
                                       int h);

// Requests the next call would be numbered from; the difference of two
// readings is the number of requests sent in between.
inline unsigned long request_mark(Display* display) { return NextRequest(display); }

// s (0xAARRGGBB, straight alpha) over an opaque d (0xRRGGBB), each channel
// (s * A + d * (255 - A)) / 255 rounded down: the composite's blend written
// plainly, for tests to check it against.
inline std::uint32_t reference_over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= ((sc * a + dc * (255 - a)) / 255) << shift;
    }
    return out;
}


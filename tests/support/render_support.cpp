/*
 * Shares one display connection among the tests and reads drawables back as plain pixel values for
 * comparison.
 */
#include "tests/support/render_support.h"

#include "tests/support/test_env.h"

#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

Display* shared_display() {
    // Initialised once: a failed open is remembered as null and not retried.
    static Display* display = open_display();
    return display;
}

void SharedDisplayTest::SetUp() {
    display = shared_display();
    // The skip returns from SetUp, so DefaultScreen never sees a null display.
    if (!display) GTEST_SKIP() << "no X display (set DISPLAY)";
    screen = DefaultScreen(display);
}

std::vector<std::uint32_t> read_pixels(Display* display, Drawable drawable, int x, int y, int w,
                                       int h) {
    std::vector<std::uint32_t> pixels;
    XSync(display, False);
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    // An empty result means the area could not be read.
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            // Drops the top byte: 0xFF102030 becomes 0x102030.
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return pixels;
}


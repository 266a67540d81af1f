// Shared by the widget tests: a canvas on the test display with a real style
// registry, and pixel read-back over whole regions.
#pragma once

#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "tests/support/test_env.h"
#include "tests/support/xlib_output.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>

// The font every test style uses (from xfonts-base).
inline constexpr const char* test_font_pattern = "-misc-fixed-medium-r-normal--13-*";

// Distinct channel values so a swapped or misplaced colour shows.
inline constexpr RgbTriple face_rgb{30, 160, 60};
inline constexpr RgbTriple shade_rgb{20, 40, 200};
inline constexpr RgbTriple line_rgb{250, 200, 0};
inline constexpr RgbTriple ink_rgb{200, 30, 40};
inline constexpr unsigned long window_background = 0xFFFFFF;

inline std::uint32_t packed(RgbTriple c) {
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b);
}

// Bytes waiting in Xlib's output buffer: an XFlush empties it without adding
// a request, so this is how a test sees whether one was called.
inline long pending_output(Display* display) { return pending_output_bytes(display); }

// The smallest box holding every pixel of one colour; empty when none has it.
struct InkBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive corners
    long count = 0;
    bool empty() const { return count == 0; }
};

// One read-back of a window region, as 0xRRGGBB values (TrueColor 24/32-bit).
class Capture {
public:
    Capture(Display* display, Drawable drawable, int x, int y, int width, int height)
        : x_(x), y_(y), width_(width), height_(height) {
        XSync(display, False);
        image_ = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }
    ~Capture() {
        if (image_) XDestroyImage(image_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool ok() const { return image_ != nullptr; }

    // The pixel at window coordinates (x, y).
    std::uint32_t at(int x, int y) const {
        return static_cast<std::uint32_t>(XGetPixel(image_, x - x_, y - y_)) & 0xFFFFFFu;
    }

    InkBox box_of(std::uint32_t rgb) const {
        InkBox box;
        for (int y = y_; y < y_ + height_; ++y) {
            for (int x = x_; x < x_ + width_; ++x) {
                if (at(x, y) != rgb) continue;
                if (box.count++ == 0) {
                    box = InkBox{x, y, x, y, 1};
                    continue;
                }
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
        }
        return box;
    }

private:
    XImage* image_ = nullptr;
    int x_, y_, width_, height_;
};

// Where the glyphs of `text` put ink when drawn at pen position x, baseline y.
inline InkBox expected_ink(XFontStruct* font, const std::string& text, int x, int baseline) {
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XTextExtents(font, text.data(), static_cast<int>(text.size()), &direction, &ascent, &descent,
                 &overall);
    return InkBox{x + overall.lbearing, baseline - overall.ascent, x + overall.rbearing - 1,
                  baseline + overall.descent - 1, 1};
}

// The test display, opened once per process: the font and colour caches are
// keyed by the Display pointer, so a reopened connection at a recycled
// address would find fonts of the closed one.
inline Display* shared_test_display() {
    static Display* display = [] {
        Display* opened = open_display();
        // Closing at exit lets the server side go and the leak checker see
        // only what the program itself failed to release.
        if (opened) std::atexit([] { XCloseDisplay(shared_test_display()); });
        return opened;
    }();
    return display;
}

// A fresh canvas and a style registry holding one style "test" (and any
// further ones a test registers) on the shared display. The canvas is a
// pixmap handed to the widgets as their window: unlike a real window it
// cannot be covered by the windows of test programs running side by side.
class WidgetDrawTest : public ::testing::Test {
protected:
    static constexpr unsigned canvas_width = 480, canvas_height = 240;

    void SetUp() override {
        display = shared_test_display();
        if (!display) GTEST_SKIP() << "no X display (set DISPLAY)";
        screen = DefaultScreen(display);
        if (DefaultDepth(display, screen) < 24) GTEST_SKIP() << "needs a 24-bit TrueColor screen";
        window = XCreatePixmap(display, RootWindow(display, screen), canvas_width, canvas_height,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        gc = DefaultGC(display, screen);
        clear();
        styles.display = display;
        styles.window = window;
        styles.screen = screen;
        styles.gc = gc;
        register_style(styles, "test", face_rgb, shade_rgb, line_rgb, ink_rgb, 6, 1,
                       test_font_pattern);
        ASSERT_FALSE(styles.styles.empty()) << "font " << test_font_pattern << " did not load";
        font = styles.styles[0].font;
    }

    void TearDown() override {
        if (display && window) {
            XFreePixmap(display, window);
            XSync(display, False);
        }
    }

    // Paints the whole canvas in the background colour.
    void clear() {
        XSetForeground(display, gc, window_background);
        XFillRectangle(display, window, gc, 0, 0, canvas_width, canvas_height);
    }

    // Requests sent by `body`.
    unsigned long requests_sent(const std::function<void()>& body) {
        const unsigned long before = NextRequest(display);
        body();
        return NextRequest(display) - before;
    }

    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    StyleSet styles;
    XFontStruct* font = nullptr;
};

// Shared by the widget tests: a canvas on the test display with a real style
// registry, and pixel read-back over whole regions.
#pragma once

#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "tests/support/test_env.h"
#include "tests/support/xlib_output.h"
#include "framework/themes.h"
#include "toolkit/render/rounded.h"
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

// The face and the ink of PlainCanvasTest's style.
inline constexpr RgbTriple plain_face_rgb{225, 225, 225};
inline constexpr RgbTriple plain_ink_rgb{20, 20, 20};

inline constexpr std::uint32_t packed(RgbTriple c) {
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

// A canvas of width x height on the shared display's default screen: a
// pixmap of the screen's depth painted `fill`, which `styles` draws into
// through the default GC. A pixmap rather than a window: unlike a window it
// cannot be covered by the windows of test programs running side by side.
inline Pixmap open_canvas(Display* display, unsigned width, unsigned height, unsigned long fill,
                          StyleSet& styles) {
    const int screen = DefaultScreen(display);
    const Pixmap canvas = XCreatePixmap(display, RootWindow(display, screen), width, height,
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = DefaultGC(display, screen);
    XSetForeground(display, gc, fill);
    XFillRectangle(display, canvas, gc, 0, 0, width, height);
    styles.display = display;
    styles.window = canvas;
    styles.screen = screen;
    styles.gc = gc;
    return canvas;
}

// A fresh canvas and a style registry holding one style "test" (and any
// further ones a test registers) on the shared display; the canvas is
// handed to the widgets as their window.
class WidgetDrawTest : public ::testing::Test {
protected:
    static constexpr unsigned canvas_width = 480, canvas_height = 240;

    void SetUp() override {
        display = shared_test_display();
        if (!display) GTEST_SKIP() << "no X display (set DISPLAY)";
        screen = DefaultScreen(display);
        if (DefaultDepth(display, screen) < 24) GTEST_SKIP() << "needs a 24-bit TrueColor screen";
        window = open_canvas(display, canvas_width, canvas_height, window_background, styles);
        gc = styles.gc;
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

// A white canvas of width x height on the shared display in the plain look,
// with one style "default" in the plain look's greys and ink and the given
// line colour, for the chart's and the list's drawing tests. The look is
// put back after each test.
class PlainCanvasTest : public ::testing::Test {
protected:
    PlainCanvasTest(unsigned width, unsigned height, RgbTriple line)
        : width_(width), height_(height), line_(line) {}

    void SetUp() override {
        display = shared_test_display();
        if (!display) GTEST_SKIP() << "no X display (set DISPLAY)";
        screen = DefaultScreen(display);
        saved_look_ = rounded_look();
        rounded_look().look_enabled = false;
        current_theme() = nullptr;
        canvas = open_canvas(display, width_, height_, window_background, styles);
        register_style(styles, "default", plain_face_rgb, {120, 120, 120}, line_, plain_ink_rgb, 6,
                       1, test_font_pattern);
        ASSERT_EQ(styles.styles.size(), 1u);
        ASSERT_NE(styles.styles[0].font, nullptr) << "font " << test_font_pattern << " did not load";
    }

    void TearDown() override {
        if (!display) return;
        rounded_look() = saved_look_;
        XFreePixmap(display, canvas);
        XSync(display, False);
    }

    Display* display = nullptr;
    int screen = 0;
    Pixmap canvas = 0;  // what the widgets draw into
    StyleSet styles;

private:
    unsigned width_, height_;
    RgbTriple line_;
    RoundedLook saved_look_;
};

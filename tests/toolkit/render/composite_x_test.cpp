// composite_box on Xvfb: refusals, the shape cache, clipping, the blend,
// redraw stability and the opaque fallback.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/composite.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xutil.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Draws boxes with composite_box and compares the pixels read back with an image computed in the
// test: render_shape_argb gives the shape with its alpha, and reference_over lays it over the
// known backdrop. The box starts M pixels inside its image, so image pixel (i, k) belongs at (x0 -
// M + i, y0 - M + k) of the drawable. Refusals and boxes outside the window are judged by the
// number of requests sent, and the cache by changes in shape_cache_size. Tests that need another
// depth or a window partly off the screen start their own Xvfb and use real windows, since a
// pixmap has no off-screen part.
constexpr RgbTriple kTop{201, 100, 51};
constexpr RgbTriple kBottom{101, 200, 251};
constexpr RgbTriple kBorder{10, 20, 30};

// The parameters composite_box builds for this box under the current look.
ShapeParams params_for(int w, int h, int radius, double opacity) {
    // The colours and the empty last argument must match those that CompositeTest::composite
    // passes, or the expected shape differs from the one drawn. The radius is taken as given, so
    // callers pass it already reduced to half the box.
    return box_shape(w, h, radius, kTop, kBottom, kBorder, opacity, std::nullopt);
}

// The whole w x h area of the drawable, 0xRRGGBB, row-major.
std::vector<std::uint32_t> grab(Display* display, Drawable d, int x, int y, int w, int h) {
    // Errors from drawing still in the queue reach the error handler here, before the read, so
    // they are not mistaken for a failed XGetImage.
    XSync(display, False);
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display, d, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    // A failed read gives an empty vector, so a caller that runs with a surviving error handler
    // has to check the size before it indexes.
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(w) * h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
}

// Requests sent by body.
unsigned long requests(Display* display, const std::function<void()>& body) {
    // NextRequest is the serial number Xlib will give its next request, so the difference counts
    // requests that are still buffered too. A round trip made inside body counts as well.
    const unsigned long before = NextRequest(display);
    body();
    return NextRequest(display) - before;
}

// Fixture for drawing on the display that XDisplayTest supplies. Its helpers share the screen's
// default GC, so each drawing step sets the foreground it needs instead of relying on an earlier
// one.
class CompositeTest : public XDisplayTest {
protected:
    void TearDown() override {
        // The pixmaps go before the base class's TearDown, because XFreePixmap needs the
        // connection still open.
        for (Pixmap p : canvases_) XFreePixmap(display, p);
        XDisplayTest::TearDown();
    }

    GC gc() const { return DefaultGC(display, screen); }

    // A pixmap of the screen's depth filled with `background`. Drawing tests
    // use pixmaps: no other window (of a test running beside) can cover them.
    Pixmap make_canvas(int width, int height, unsigned long background = 0xFFFFFF) {
        // The depth has to equal that of the default GC, or drawing with that GC would be a
        // BadMatch. A new pixmap's contents are undefined, hence the fill before it is returned.
        const Pixmap p = XCreatePixmap(display, RootWindow(display, screen),
                                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       static_cast<unsigned>(DefaultDepth(display, screen)));
        canvases_.push_back(p);
        fill(p, 0, 0, width, height, background);
        return p;
    }

    // Returns composite_box's own verdict. Only the top colour can vary, which is enough to make a
    // new shape for the cache; expected images from params_for match when top is left at kTop.
    bool composite(Window w, int x0, int y0, int x1, int y1, int radius = 8, double opacity = 1.0,
                   RgbTriple top = kTop) {
        return composite_box(display, w, gc(), x0, y0, x1, y1, radius, top, kBottom, kBorder,
                             opacity, std::nullopt);
    }

    void fill(Drawable d, int x, int y, int width, int height, unsigned long pixel) {
        XSetForeground(display, gc(), pixel);
        XFillRectangle(display, d, gc(), x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }

private:
    std::vector<Pixmap> canvases_;
};

TEST_F(CompositeTest, three_pixel_box_is_composited_and_thinner_ones_refused) {
    const Pixmap w = make_canvas(200, 120);
    EXPECT_TRUE(composite(w, 50, 50, 53, 53));
    // The middle pixel of a 3 x 3 box is fully covered: it shows the shape's colour.
    const RenderedShape s = render_shape_argb(params_for(3, 3, 1, 1.0));
    // Box pixel (1, 1) lies at column 1 + M and row 1 + M of the image. The shape was rendered
    // with radius 1 because the default 8 is cut to half of 3, rounded down.
    const std::uint32_t middle = s.pixels[static_cast<std::size_t>(1 + s.M) * s.IW + 1 + s.M];
    // With alpha 255 the blend (s * 255 + d * 0) / 255 is s itself, so the window must show the
    // colour unchanged, whatever the background.
    ASSERT_EQ(middle >> 24, 255u);
    EXPECT_EQ(pixel_at(display, w, 51, 51), middle & 0xFFFFFFu);

    // Each case breaks one limit: a side below 3, an x1 of 32768 where signed 16-bit coordinates
    // end at 32767, a width x1 - x0 that does not fit an int, or an area of 64,000,000 pixels
    // whose sides are each acceptable.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
    } refused[] = {
        {"2 x 40", 10, 10, 12, 50},
        {"40 x 2", 10, 10, 50, 12},
        {"empty", 10, 10, 10, 10},
        {"inside out", 50, 50, 10, 10},
        {"wider than 16-bit coordinates", 0, 0, 32768, 10},
        {"width overflowing int", INT_MIN, 0, INT_MAX, 10},
        {"image beyond the pixel limit", 0, 0, 8000, 8000},
    };
    for (const Case& c : refused) {
        // Starts as the wrong answer, so the check below passes only if composite really returned
        // false.
        bool drawn = true;
        // Zero requests means that the refusal is decided from the arguments alone, before the
        // server is asked for the window's geometry.
        EXPECT_EQ(requests(display, [&] { drawn = composite(w, c.x0, c.y0, c.x1, c.y1); }), 0u)
            << c.name;
        EXPECT_FALSE(drawn) << c.name;
    }
}

TEST_F(CompositeTest, radius_above_half_the_box_is_reduced_to_it) {
    const Pixmap w = make_canvas(300, 200);
    const std::size_t before = shape_cache_size();
    // The box is 40 x 20, so radius 18 is cut to 20 / 2 = 10. If the cache were keyed by the
    // radius as passed, the second call would add another entry.
    ASSERT_TRUE(composite(w, 40, 40, 80, 60, 18));
    ASSERT_TRUE(composite(w, 180, 40, 220, 60, 10));  // the same shape: one cache entry
    EXPECT_EQ(shape_cache_size(), before + 1);
    const RenderedShape s = render_shape_argb(params_for(40, 20, 10, 1.0));
    // Both boxes landed on the white background: same pixels, and the
    // first row of the box is the rounded one of radius 10.
    EXPECT_EQ(grab(display, w, 40 - s.M, 40 - s.M, s.IW, s.IH),
              grab(display, w, 180 - s.M, 40 - s.M, s.IW, s.IH));
    // Window pixel (41, 40) is column 1 of the box's first row, so it is read at row M, column 1 +
    // M of the image. It lies in the rounded corner, where a wrong radius would show.
    EXPECT_EQ(pixel_at(display, w, 41, 40),
              reference_over(s.pixels[static_cast<std::size_t>(s.M) * s.IW + 1 + s.M], 0xFFFFFF));
}

TEST_F(CompositeTest, cache_entries_depend_on_the_shape_not_the_place) {
    const Pixmap w = make_canvas(400, 200);
    // The cache outlives a single test, so its growth is measured from the size found here instead
    // of from zero.
    const std::size_t before = shape_cache_size();
    ASSERT_TRUE(composite(w, 30, 30, 130, 70, 8, 1.0));
    ASSERT_TRUE(composite(w, 200, 100, 300, 140, 8, 1.0));
    EXPECT_EQ(shape_cache_size(), before + 1);
    ASSERT_TRUE(composite(w, 30, 100, 130, 140, 8, 0.5));  // half the shadow: another shape
    EXPECT_EQ(shape_cache_size(), before + 2);
}

TEST_F(CompositeTest, cache_is_emptied_before_an_insert_once_it_holds_more_than_1024) {
    const Pixmap w = make_canvas(100, 100);
    // Boxes left of the window are cached but never drawn: quick to insert.
    int n = 0;
    auto insert_new = [&] {
        ++n;
        // Splitting n over two channels gives a new colour for each n up to 65535; n = 257 gives
        // {1, 1, 7}. A repeated colour would hit the cache and insert nothing.
        const RgbTriple top{n % 256, n / 256, 7};
        ASSERT_TRUE(composite(w, -400, 10, -397, 13, 1, 1.0, top));
    };
    while (shape_cache_size() < 1025) insert_new();
    // The size is tested before an insert, so at 1024 entries one more still goes in and 1025 is
    // the largest size reached.
    EXPECT_EQ(shape_cache_size(), 1025u);
    // With 1025 entries held, this insert first empties the cache and then adds its own shape,
    // which leaves 1. The next one finds room and makes it 2.
    insert_new();
    EXPECT_EQ(shape_cache_size(), 1u);
    insert_new();
    EXPECT_EQ(shape_cache_size(), 2u);
}

TEST_F(CompositeTest, box_wholly_outside_the_window_sends_no_image_requests) {
    const Pixmap w = make_canvas(200, 100);
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
    } cases[] = {
        {"left", -300, 20, -100, 60}, {"above", 20, -200, 120, -50},
        {"right", 400, 20, 500, 60},  {"far right, beyond 16 bits", 2000000000, 20, 2000000050, 60},
        {"below", 20, 300, 120, 360},
    };
    // The result is true although nothing shows: a box outside the window counts as handled,
    // unlike a refused one. The case at 2000000000 also needs the clipping to be done before
    // coordinates are narrowed to 16 bits.
    for (const Case& c : cases) {
        bool drawn = false;
        // Only the geometry request.
        EXPECT_EQ(requests(display, [&] { drawn = composite(w, c.x0, c.y0, c.x1, c.y1); }), 1u)
            << c.name;
        EXPECT_TRUE(drawn) << c.name;
    }
}

TEST_F(CompositeTest, box_partly_off_the_right_edge_reads_and_writes_only_the_inside) {
    // No error handler: a read-back reaching outside the drawable would be a
    // BadMatch and end the test program.
    const Pixmap w = make_canvas(200, 100);
    // The box covers columns 150 to 249 of a canvas 200 wide, so half of it has to be cut off from
    // both the read and the write.
    EXPECT_TRUE(composite(w, 150, 20, 250, 80));
    const RenderedShape s = render_shape_argb(params_for(100, 60, 8, 1.0));
    const int ox = 150 - s.M, oy = 20 - s.M;
    const std::vector<std::uint32_t> got = grab(display, w, 0, 0, 200, 100);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const int i = x - ox, k = y - oy;
            // No upper bound on i is needed: x ends at 199, so i is at most 49 + M, while the
            // image is wider than the 100-pixel box plus its left margin.
            const std::uint32_t want =
                i >= 0 && k >= 0 && k < s.IH
                    ? reference_over(s.pixels[static_cast<std::size_t>(k) * s.IW + i], 0xFFFFFF)
                    : 0xFFFFFFu;
            ASSERT_EQ(got[static_cast<std::size_t>(y) * 200 + x], want) << x << "," << y;
        }
    }
}

TEST_F(CompositeTest, blend_is_the_integer_formula_over_what_the_window_shows) {
    const Pixmap w = make_canvas(240, 160, 0x000000);
    // A backdrop with a different colour in each quarter.
    fill(w, 0, 0, 120, 80, 0x3366CC);
    fill(w, 120, 0, 120, 80, 0xFF8000);
    fill(w, 0, 80, 120, 80, 0x00FF7F);
    fill(w, 120, 80, 120, 80, 0xFEFEFE);
    // Read before the box is drawn, because these pixels are the d of the blend and the box
    // overwrites them.
    const std::vector<std::uint32_t> backdrop = grab(display, w, 0, 0, 240, 160);
    ASSERT_TRUE(composite(w, 60, 40, 180, 110, 12, 1.0));
    const RenderedShape s = render_shape_argb(params_for(120, 70, 12, 1.0));
    const std::vector<std::uint32_t> got = grab(display, w, 0, 0, 240, 160);
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 240; ++x) {
            const int i = x - (60 - s.M), k = y - (40 - s.M);
            const std::uint32_t d = backdrop[static_cast<std::size_t>(y) * 240 + x];
            // Outside the shape's image the backdrop must come through untouched. The bounds are
            // tested first, since i and k are negative to the left of and above the image.
            const std::uint32_t want =
                i >= 0 && k >= 0 && i < s.IW && k < s.IH
                    ? reference_over(s.pixels[static_cast<std::size_t>(k) * s.IW + i], d)
                    : d;
            ASSERT_EQ(got[static_cast<std::size_t>(y) * 240 + x], want) << x << "," << y;
        }
    }
}

TEST_F(CompositeTest, sixteen_bit_display_is_refused) {
    // The server object is declared before the connection and outlives it, so XCloseDisplay at the
    // end still has a server to talk to.
    XvfbServer server("640x480x16");
    ASSERT_TRUE(server.running());
    Display* d16 = open_display(server.name().c_str());
    ASSERT_NE(d16, nullptr);
    const Window w = map_test_window(d16, 200, 100, 0xFFFF);
    EXPECT_FALSE(composite_box(d16, w, DefaultGC(d16, DefaultScreen(d16)), 20, 20, 120, 60, 8, kTop,
                               kBottom, kBorder, 1.0, std::nullopt));
    XCloseDisplay(d16);
}

// A pixel of the display's visual as 0xRRGGBB, each channel's top 8 bits.
std::uint32_t to_rgb(const Visual* v, unsigned long pixel) {
    std::uint32_t out = 0;
    const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    for (int c = 0; c < 3; ++c) {
        unsigned long m = masks[c], value = pixel & m;
        // Moves the channel down to bit 0. The mask must be nonzero for this loop to end, which
        // holds for the TrueColor visuals used here.
        while (!(m & 1)) {
            m >>= 1;
            value >>= 1;
        }
        int width = 0;
        for (; m; m >>= 1) ++width;
        // A 10-bit channel loses its two lowest bits: 0x2E8 >> 2 is 0xBA. An 8-bit one is shifted
        // by 0. Red then lands at bit 16, green at 8 and blue at 0.
        out |= static_cast<std::uint32_t>(value >> (width - 8)) << (16 - 8 * c);
    }
    return out;
}

// The colour as the colour cache asks for it: 8-bit channels shifted by 8.
unsigned long allocated(Display* d, int r, int g, int b) {
    // Shifting makes 216 into 0xD800, whereas multiplying by 257, as for the window background
    // below, makes 0xD8D8. On a deeper visual the two can give different pixels, so the conversion
    // has to match the one being checked.
    XColor c{};
    c.red = static_cast<unsigned short>(r << 8);
    c.green = static_cast<unsigned short>(g << 8);
    c.blue = static_cast<unsigned short>(b << 8);
    c.flags = DoRed | DoGreen | DoBlue;
    EXPECT_TRUE(XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c));
    return c.pixel;
}

TEST_F(CompositeTest, thirty_bit_display_shows_what_a_24_bit_one_does) {
    // The same boxes, drawn twice over a background and a strip allocated as
    // the window and the plain widgets allocate theirs, on 24 and 30 bits;
    // the window's right 40 columns are off the screen, so the large box
    // cannot be read back.
    install_x_error_handler();
    // Results of one server, kept after its connection is closed. core is the raw pixel in the
    // middle of the large box and core_allocated the one XAllocColor gives for the same colour.
    struct Run {
        std::vector<std::uint32_t> rgb;  // the window, channels cut to 8 bits
        unsigned long core = 0, core_allocated = 0;
    };
    auto run = [&](const char* screen_spec) {
        Run out;
        XvfbServer server(screen_spec);
        EXPECT_TRUE(server.running()) << screen_spec;
        Display* d = open_display(server.name().c_str());
        // ASSERT macros cannot be used in a lambda that returns a value, so the failure is
        // recorded and an empty Run returned; the size check after both runs stops the test.
        if (!d) {
            ADD_FAILURE() << screen_spec;
            return out;
        }
        const int scr = DefaultScreen(d);
        XColor bg{};
        bg.red = 46 * 257;
        bg.green = 52 * 257;
        bg.blue = 64 * 257;
        bg.flags = DoRed | DoGreen | DoBlue;
        EXPECT_TRUE(XAllocColor(d, DefaultColormap(d, scr), &bg));
        const Window w = map_test_window(d, 300, 160, bg.pixel);
        // At x = 60 on a screen 320 wide, columns 260 to 299 of the window are off the screen. The
        // box from 20 to 280 reaches into them; the one from 30 to 150 does not.
        XMoveWindow(d, w, 60, 0);
        GC g = DefaultGC(d, scr);
        // The second pass draws over the first one's output, so shadows or edges that build up on
        // redrawing would be part of the compared pixels.
        for (int pass = 0; pass < 2; ++pass) {
            XSetForeground(d, g, allocated(d, 216, 222, 233));
            XFillRectangle(d, w, g, 10, 2, 200, 14);
            EXPECT_TRUE(composite_box(d, w, g, 20, 20, 280, 100, 18, RgbTriple{59, 66, 82},
                                      RgbTriple{59, 66, 82}, RgbTriple{136, 192, 208}, 1.0,
                                      RgbTriple{46, 52, 64}))
                << screen_spec;
            EXPECT_TRUE(composite_box(d, w, g, 30, 110, 150, 140, 8, kTop, kBottom, kBorder, 1.0,
                                      RgbTriple{46, 52, 64}))
                << screen_spec;
        }
        XSync(d, False);
        // Stops at column 260, because XGetImage on a window fails with BadMatch if the area
        // reaches off the screen.
        XImage* image = XGetImage(d, w, 0, 0, 260, 160, AllPlanes, ZPixmap);
        if (image) {
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 260; ++x)
                    out.rgb.push_back(to_rgb(DefaultVisual(d, scr), XGetPixel(image, x, y)));
            // (150, 60) is the centre of the large box, whose top and bottom colours are equal, so
            // no gradient step affects it.
            out.core = XGetPixel(image, 150, 60);
            XDestroyImage(image);
        }
        out.core_allocated = allocated(d, 59, 66, 82);
        XCloseDisplay(d);
        return out;
    };
    const Run deep = run("320x240x30");
    const Run plain = run("320x240x24");
    ASSERT_EQ(deep.rgb.size(), 260u * 160u);
    ASSERT_EQ(plain.rgb.size(), deep.rgb.size());
    for (std::size_t i = 0; i < deep.rgb.size(); ++i) {
        // Channels are compared one by one, since a difference of 1 in red would be 65536 in the
        // whole value. One step is allowed for rounding at different depths.
        for (int shift : {16, 8, 0}) {
            const int a = static_cast<int>((deep.rgb[i] >> shift) & 0xFF);
            const int b = static_cast<int>((plain.rgb[i] >> shift) & 0xFF);
            ASSERT_LE(std::abs(a - b), 1) << i % 260 << "," << i / 260 << std::hex << " "
                                          << deep.rgb[i] << " vs " << plain.rgb[i];
        }
    }
    // The box's flat colour is the very pixel the colour cache would use.
    EXPECT_EQ(deep.core, deep.core_allocated);
    EXPECT_EQ(plain.core, plain.core_allocated);
}

// ---- when the window cannot be read back ---------------------------------

TEST_F(CompositeTest, window_partly_off_the_screen_gets_the_opaque_rendering_where_the_shape_has_alpha) {
    install_x_error_handler();
    XvfbServer server("320x240x24");
    ASSERT_TRUE(server.running());
    Display* small = open_display(server.name().c_str());
    ASSERT_NE(small, nullptr);
    const int scr = DefaultScreen(small);
    GC g = DefaultGC(small, scr);
    const Window w = map_test_window(small, 200, 100, 0xFFFFFF);
    XMoveWindow(small, w, 220, 10);  // 100 of its 200 columns are off the screen
    // A neighbour (a label) under the top margin and the left side of the box.
    XSetForeground(small, g, 0x336699);
    XFillRectangle(small, w, g, 0, 0, 100, 19);
    XFillRectangle(small, w, g, 0, 0, 12, 100);
    XSync(small, False);
    // Columns 0 to 99 are the ones on the screen and can be read; the box from 20 to 180 goes on
    // past them.
    const std::vector<std::uint32_t> before = grab(small, w, 0, 0, 100, 100);
    ASSERT_TRUE(composite_box(small, w, g, 20, 20, 180, 80, 8, kTop, kBottom, kBorder, 1.0,
                              RgbTriple{0, 90, 160}));
    ShapeParams p = params_for(160, 60, 8, 1.0);
    p.BEHIND = {0, 90, 160};
    const RenderedShape o = render_shape_opaque(p);
    // Used only for its alpha: it tells which pixels the shape touches, while their colours come
    // from the opaque rendering.
    const RenderedShape s = render_shape_argb(p);
    const int ox = 20 - o.M, oy = 20 - o.M;
    const std::vector<std::uint32_t> got = grab(small, w, 0, 0, 100, 100);
    ASSERT_EQ(got.size(), 100u * 100u);
    int kept = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const int i = x - ox, k = y - oy;
            const std::size_t at = static_cast<std::size_t>(y) * 100 + x;
            const bool inked = i >= 0 && k >= 0 && i < o.IW && k < o.IH &&
                               s.pixels[static_cast<std::size_t>(k) * s.IW + i] >> 24 != 0;
            const std::uint32_t want =
                inked ? o.pixels[static_cast<std::size_t>(k) * o.IW + i] : before[at];
            // The two strips hold 100 * 19 + 12 * 81 = 2872 pixels. Counting those outside the
            // shape shows that the comparison really covered the neighbour.
            if (!inked && before[at] == 0x336699u) ++kept;
            ASSERT_EQ(got[at], want) << x << "," << y;
        }
    }
    EXPECT_GT(kept, 1000);  // the label under the margin is still there
    XCloseDisplay(small);
}

TEST_F(CompositeTest, unmapped_window_is_drawn_blind) {
    install_x_error_handler();
    const Window w = make_window(200, 100);
    // An unmapped window still answers a geometry request but cannot be read, so XGetImage raises
    // an error that the installed handler has to survive. The box must still be reported as drawn.
    XUnmapWindow(display, w);
    XSync(display, False);
    EXPECT_TRUE(composite(w, 20, 20, 180, 80));
    XSync(display, False);
}

int ignored_errors = 0;
// Xlib's default handler ends the program on an error; this one counts it and carries on. Xlib
// ignores the returned value.
int count_error(Display*, XErrorEvent*) {
    ++ignored_errors;
    return 0;
}

TEST_F(CompositeTest, destroyed_window_is_refused) {
    const Window w = make_window(200, 100);
    XDestroyWindow(display, w);
    // The server has destroyed the window before the counting handler goes in, so errors counted
    // later come from using a dead window.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(count_error);
    EXPECT_FALSE(composite(w, 20, 20, 180, 80));
    // Errors arrive asynchronously; without this sync a late one would reach the restored handler
    // instead of the counter.
    XSync(display, False);
    XSetErrorHandler(previous);
    EXPECT_GE(ignored_errors, 1);
}

}  // namespace

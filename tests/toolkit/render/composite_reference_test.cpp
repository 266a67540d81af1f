// composite_box against a reference: the straightforward composite that
// reads the whole image area back, blends every pixel and writes the whole
// area (or, when the window cannot be read, writes the whole opaque
// rendering). Every scene is drawn once with each, frame by frame, from the
// same starting pixels; the two must agree on every pixel after every frame.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/backdrop_memory.h"
#include "toolkit/render/composite.h"

#include "tests/support/test_env.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the reference composite -------------------------------------------------

bool put_whole(Display* display, Drawable d, GC gc, std::vector<std::uint32_t>& pixels, int width,
               int height, int src_x, int src_y, int w, int h, int dst_x, int dst_y) {
    const int screen = DefaultScreen(display);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen),
                     static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    image->byte_order = LSBFirst;
    XPutImage(display, d, gc, image, src_x, src_y, dst_x, dst_y, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    image->data = nullptr;
    XDestroyImage(image);
    return true;
}

// The compositing algorithm in its plainest form, with a memory of its own.
bool reference_composite(BackdropMemory& memory, Display* display, Drawable d, GC gc, int x0,
                         int y0, int x1, int y1, int radius, RgbTriple top, RgbTriple bottom,
                         RgbTriple border, double opacity) {
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 2 || h <= 2) return false;
    const RoundedLook& look = rounded_look();
    ShapeParams p;
    p.W = w;
    p.H = h;
    p.R = std::max(0, std::min(radius, std::min(w, h) / 2));
    p.BW = look.outline_width;
    p.SOFF = look.shadow_offset;
    p.SBLUR = look.shadow_blur;
    p.SA = opacity * look.shadow_opacity;
    p.TOP = top;
    p.BOTTOM = bottom;
    p.BORDER = border;
    p.BEHIND = look.behind_rgb;
    const RenderedShape* shape = cached_shape(p);
    if (!shape) return false;

    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gb = 0, gd = 0;
    if (!XGetGeometry(display, d, &root, &gx, &gy, &gw, &gh, &gb, &gd)) return false;
    const int ox = x0 - shape->M, oy = y0 - shape->M;
    const int sx = std::max(ox, 0), sy = std::max(oy, 0);
    const int ex = std::min(ox + shape->IW, static_cast<int>(gw));
    const int ey = std::min(oy + shape->IH, static_cast<int>(gh));
    if (ex <= sx || ey <= sy) return true;
    const int rw = ex - sx, rh = ey - sy;

    XImage* under = XGetImage(display, d, sx, sy, static_cast<unsigned>(rw),
                              static_cast<unsigned>(rh), AllPlanes, ZPixmap);
    if (!under) {
        RenderedShape flat = render_shape_opaque(p);
        return put_whole(display, d, gc, flat.pixels, flat.IW, flat.IH, sx - ox, sy - oy, rw, rh,
                         sx, sy);
    }
    std::vector<std::uint32_t> out(static_cast<std::size_t>(rw) * rh);
    BackdropMemory::Pass pass = memory.begin(display, d, x0, y0, x1, y1, 0, {sx, sy, ex, ey});
    for (int y = 0; y < rh; ++y) {
        for (int x = 0; x < rw; ++x) {
            const std::uint32_t s =
                shape->pixels[static_cast<std::size_t>(sy - oy + y) * shape->IW + (sx - ox + x)];
            const std::uint32_t a = s >> 24;
            const auto shown = static_cast<std::uint32_t>(XGetPixel(under, x, y)) & 0xFFFFFFu;
            std::uint32_t result = shown;
            if (a == 255) {
                result = s & 0xFFFFFFu;
            } else if (a != 0) {
                const std::uint32_t back = pass.backdrop(sx + x, sy + y, shown);
                result = 0;
                for (int shift : {16, 8, 0}) {
                    const std::uint32_t sc = (s >> shift) & 0xFF, dc = (back >> shift) & 0xFF;
                    result |= ((sc * a + dc * (255 - a)) / 255) << shift;
                }
                pass.wrote(result);
            }
            out[static_cast<std::size_t>(y) * rw + x] = result;
        }
    }
    XDestroyImage(under);
    return put_whole(display, d, gc, out, rw, rh, 0, 0, rw, rh, sx, sy);
}

// ---- scenes ------------------------------------------------------------------

constexpr RgbTriple kTop{40, 44, 52};
constexpr RgbTriple kBottom{28, 160, 43};
constexpr RgbTriple kBorder{200, 96, 110};

// One drawing step; a frame is a list of steps, drawn several times over.
struct Step {
    enum Kind { box, fill, noise, resize } kind = box;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int radius = 8;
    double opacity = 1.0;
    RgbTriple top = kTop;
    std::uint32_t colour = 0;  // fill colour, or noise seed
    // Drawn only in frames f with f % every == phase (pressed buttons).
    int every = 1, phase = 0;
};

Step box_at(int x0, int y0, int x1, int y1, int radius = 8, double opacity = 1.0,
            RgbTriple top = kTop) {
    return {Step::box, x0, y0, x1, y1, radius, opacity, top, 0, 1, 0};
}
Step fill_at(int x0, int y0, int x1, int y1, std::uint32_t colour) {
    return {Step::fill, x0, y0, x1, y1, 0, 1.0, kTop, colour, 1, 0};
}
Step noise_at(int x0, int y0, int x1, int y1, std::uint32_t seed) {
    return {Step::noise, x0, y0, x1, y1, 0, 1.0, kTop, seed, 1, 0};
}
// Resizes the window to width x1, height y1.
Step resize_to(int width, int height) {
    return {Step::resize, 0, 0, width, height, 0, 1.0, kTop, 0, 1, 0};
}
Step in_frames(Step s, int every, int phase) {
    s.every = every;
    s.phase = phase;
    return s;
}

struct Scene {
    const char* name;
    int width, height;
    std::vector<Step> frame;
    int frames;
};

// Pseudo-random pixels: every blend sees other colours.
void paint_noise(Display* display, Drawable d, GC gc, int x0, int y0, int x1, int y1,
                 std::uint32_t seed) {
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    std::uint32_t v = seed * 2654435761u + 1;
    for (std::uint32_t& px : pixels) {
        v = v * 1664525u + 1013904223u;
        px = (v >> 8) & 0xFFFFFFu;
    }
    put_whole(display, d, gc, pixels, w, h, 0, 0, w, h, x0, y0);
}

class CompositeReferenceTest : public XDisplayTest {
protected:
    using Composite = std::function<bool(const Step&)>;

    GC gc() const { return DefaultGC(display, screen); }

    static std::vector<std::uint32_t> grab(Display* d, Drawable drawable, int w, int h) {
        XSync(d, False);
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(d, drawable, 0, 0, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }

    // The scene's starting pixels: noise with a few flat areas.
    static void paint_ground(Display* d, Drawable drawable, GC gc, int w, int h) {
        paint_noise(d, drawable, gc, 0, 0, w, h, 7);
        XSetForeground(d, gc, 0x0D1117);
        XFillRectangle(d, drawable, gc, 0, h / 2, static_cast<unsigned>(w / 2),
                       static_cast<unsigned>(h - h / 2));
        XSetForeground(d, gc, 0xF0F0F0);
        XFillRectangle(d, drawable, gc, w / 2, 0, static_cast<unsigned>(w - w / 2),
                       static_cast<unsigned>(h / 3));
    }

    // The drawable after each frame of the scene, boxes drawn with
    // `draw_box` and everything else with `gc`.
    static std::vector<std::vector<std::uint32_t>> run(Display* d, Drawable drawable, GC gc,
                                                       const Scene& scene, int grab_w,
                                                       const Composite& draw_box) {
        paint_ground(d, drawable, gc, scene.width, scene.height);
        std::vector<std::vector<std::uint32_t>> frames;
        for (int f = 0; f < scene.frames; ++f) {
            for (const Step& s : scene.frame) {
                if (f % s.every != s.phase) continue;
                switch (s.kind) {
                    case Step::box:
                        draw_box(s);
                        break;
                    case Step::fill:
                        XSetForeground(d, gc, s.colour);
                        XFillRectangle(d, drawable, gc, s.x0, s.y0,
                                       static_cast<unsigned>(s.x1 - s.x0),
                                       static_cast<unsigned>(s.y1 - s.y0));
                        break;
                    case Step::noise:
                        paint_noise(d, drawable, gc, s.x0, s.y0, s.x1, s.y1,
                                    s.colour + static_cast<std::uint32_t>(f));
                        break;
                    case Step::resize:
                        XResizeWindow(d, drawable, static_cast<unsigned>(s.x1),
                                      static_cast<unsigned>(s.y1));
                        XSync(d, False);
                        break;
                }
            }
            frames.push_back(grab(d, drawable, grab_w, scene.height));
        }
        return frames;
    }

    // Runs the scene with composite_box and with the reference on the same
    // drawable and compares every frame (its first grab_w columns).
    static void expect_same(Display* d, Drawable drawable, GC gc, const Scene& scene, int grab_w,
                            const std::function<void()>& reset = {}) {
        backdrop_memory().clear();
        if (reset) reset();
        // The ground and the fills between boxes are painted with a GC that
        // copies, whatever `gc` does: both runs start from the same pixels.
        GC ground = DefaultGC(d, DefaultScreen(d));
        const auto got = run(d, drawable, ground, scene, grab_w, [&](const Step& s) {
            return composite_box(d, drawable, gc, s.x0, s.y0, s.x1, s.y1, s.radius, s.top, kBottom,
                                 kBorder, s.opacity, std::nullopt);
        });
        BackdropMemory memory;
        if (reset) reset();
        const auto want = run(d, drawable, ground, scene, grab_w, [&](const Step& s) {
            return reference_composite(memory, d, drawable, gc, s.x0, s.y0, s.x1, s.y1, s.radius,
                                       s.top, kBottom, kBorder, s.opacity);
        });
        ASSERT_EQ(got.size(), want.size()) << scene.name;
        for (std::size_t f = 0; f < got.size(); ++f) {
            ASSERT_EQ(got[f].size(), want[f].size()) << scene.name << ", frame " << f;
            for (std::size_t i = 0; i < got[f].size(); ++i) {
                ASSERT_EQ(got[f][i], want[f][i]) << scene.name << ", frame " << f << ", pixel "
                                                 << i % grab_w << "," << i / grab_w;
            }
        }
    }
};

const Scene kScenes[] = {
    {"a large panel redrawn over noise", 480, 320, {box_at(30, 40, 450, 240, 18)}, 8},
    {"boxes partly off every edge",
     400,
     300,
     {box_at(-20, 40, 120, 90), box_at(330, 200, 460, 260, 12), box_at(100, -30, 230, 20),
      box_at(150, 280, 260, 330), box_at(-50, -50, 60, 60, 20), box_at(360, -40, 420, 30),
      // Larger than the drawable: its opaque core is clipped too.
      box_at(-10, -10, 410, 310, 18),
      // A panel whose core reaches past the right edge.
      box_at(180, 120, 420, 250, 18)},
     4},
    {"overlapping shadows",
     520,
     300,
     {box_at(20, 20, 500, 140, 18), box_at(22, 150, 162, 169), box_at(162, 150, 332, 169),
      box_at(332, 150, 502, 169), box_at(60, 60, 200, 100, 10),
      // Five boxes over one spot: a chain longer than is remembered.
      box_at(300, 200, 360, 240, 6), box_at(305, 205, 365, 245, 6), box_at(310, 210, 370, 250, 6),
      box_at(315, 215, 375, 255, 6), box_at(320, 220, 380, 260, 6)},
     12},
    {"ground repainted under the shadows",
     480,
     300,
     {fill_at(0, 130, 480, 170, 0x204060), box_at(30, 30, 450, 150, 18),
      noise_at(200, 160, 330, 190, 3), box_at(40, 170, 200, 204), box_at(220, 170, 380, 204),
      fill_at(390, 0, 480, 300, 0x802020)},
     8},
    {"pressed and released, half and full shadow",
     300,
     200,
     {in_frames(box_at(60, 60, 220, 94, 8, 1.0, kTop), 3, 0),
      in_frames(box_at(60, 60, 220, 94, 8, 1.0, RgbTriple{90, 90, 90}), 3, 1),
      in_frames(box_at(60, 60, 220, 94, 8, 0.5, kTop), 3, 2), box_at(40, 120, 260, 180, 10, 0.5)},
     12},
    {"a fifth box redrawn over a chain of four drawn once",
     240,
     200,
     {in_frames(box_at(40, 40, 140, 100, 6), 1000, 0),
      in_frames(box_at(45, 45, 145, 105, 6), 1000, 0),
      in_frames(box_at(50, 50, 150, 110, 6), 1000, 0),
      in_frames(box_at(55, 55, 155, 115, 6), 1000, 0), box_at(60, 60, 160, 120, 6)},
     4},
    {"small and odd boxes",
     200,
     160,
     {box_at(10, 10, 13, 13, 1), box_at(20, 10, 23, 50, 8), box_at(30, 60, 70, 63, 8),
      box_at(80, 20, 150, 60, 0), box_at(90, 80, 131, 121, 100), box_at(17, 97, 33, 113, 4),
      box_at(150, 100, 197, 158, 3)},
     5},
};

TEST_F(CompositeReferenceTest, every_scene_matches_the_reference_frame_by_frame) {
    for (const Scene& scene : kScenes) {
        const Pixmap canvas =
            XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(scene.width),
                          static_cast<unsigned>(scene.height),
                          static_cast<unsigned>(DefaultDepth(display, screen)));
        expect_same(display, canvas, gc(), scene, scene.width);
        XFreePixmap(display, canvas);
        if (HasFatalFailure()) return;
    }
}

TEST_F(CompositeReferenceTest, gc_that_does_not_simply_copy_draws_as_the_reference) {
    // Every pixel the reference writes goes through the GC's function, even
    // one written back unchanged: with xor or a plane mask nothing may be left out.
    const Pixmap canvas = XCreatePixmap(display, RootWindow(display, screen), 320, 200,
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    GC g = XCreateGC(display, canvas, 0, nullptr);
    const Scene scene{
        "gc",
        320,
        200,
        {box_at(20, 20, 300, 150, 18), box_at(40, 160, 200, 194), box_at(60, 60, 150, 100)},
        3};
    XSetFunction(display, g, GXxor);
    expect_same(display, canvas, g, scene, scene.width);
    XSetFunction(display, g, GXcopy);
    XSetPlaneMask(display, g, 0x00FF00FF);
    expect_same(display, canvas, g, scene, scene.width);
    XFreeGC(display, g);
    XFreePixmap(display, canvas);
}

TEST_F(CompositeReferenceTest, caller_gc_keeps_its_colour_and_fill_style) {
    const Pixmap canvas = XCreatePixmap(display, RootWindow(display, screen), 300, 200,
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    static const unsigned char checker[] = {0x05, 0x0A, 0x05, 0x0A};
    const Pixmap stipple = XCreateBitmapFromData(display, RootWindow(display, screen),
                                                 reinterpret_cast<const char*>(checker), 4, 4);
    GC g = XCreateGC(display, canvas, 0, nullptr);
    XSetStipple(display, g, stipple);
    XSetFillStyle(display, g, FillStippled);

    // The box comes out as the reference draws it (which only writes
    // images): the core fill ignores the caller's stipple.
    const Scene scene{"stippled gc", 300, 200, {box_at(20, 20, 280, 170, 18)}, 2};
    expect_same(display, canvas, g, scene, scene.width);
    // After a composite the caller's state is as it was.
    XSetForeground(display, g, 0x112233);
    ASSERT_TRUE(composite_box(display, canvas, g, 20, 20, 280, 170, 18, kTop, kBottom, kBorder, 1.0,
                              std::nullopt));
    XGCValues v{};
    ASSERT_TRUE(XGetGCValues(display, g, GCForeground | GCFillStyle, &v));
    EXPECT_EQ(v.foreground, 0x112233u);
    EXPECT_EQ(v.fill_style, FillStippled);
    XFreeGC(display, g);
    XFreePixmap(display, stipple);
    XFreePixmap(display, canvas);
}

// On a server of its own, where no other test's window can cover ours.
class CompositeWindowReferenceTest : public CompositeReferenceTest {
protected:
    void SetUp() override {
        install_x_error_handler();
        server_ = std::make_unique<XvfbServer>("320x240x24");
        ASSERT_TRUE(server_->running());
        own_ = open_display(server_->name().c_str());
        ASSERT_NE(own_, nullptr);
    }
    void TearDown() override {
        if (own_) XCloseDisplay(own_);
    }

    std::unique_ptr<XvfbServer> server_;
    Display* own_ = nullptr;
};

TEST_F(CompositeWindowReferenceTest, window_partly_off_the_screen_falls_back_in_the_same_boxes) {
    // 300 x 200 at x 150: its columns from 170 on are off the screen. One box
    // lies wholly on it, one across its edge, and two have their shadow and
    // outline on the screen but the margin of their image past the edge,
    // which the reference cannot read back either (one of them is large
    // enough to be read in strips).
    const Window w = map_test_window(own_, 300, 200, 0x0D1117);
    XMoveWindow(own_, w, 150, 10);
    XSync(own_, False);
    const Scene scene{
        "partly off the screen",
        300,
        200,
        {box_at(20, 20, 120, 60), box_at(120, 100, 220, 140), box_at(50, 70, 155, 90, 8),
         fill_at(0, 150, 170, 200, 0x406080), box_at(5, 60, 160, 195, 18)},
        3};
    expect_same(own_, w, DefaultGC(own_, DefaultScreen(own_)), scene, 170);
}

TEST_F(CompositeWindowReferenceTest, resized_window_draws_as_the_reference) {
    // The same placements clipped differently as the window shrinks and grows.
    const Window w = map_test_window(own_, 300, 200, 0x0D1117);
    const Scene scene{"resized",
                      300,
                      200,
                      {in_frames(resize_to(300, 200), 4, 0), in_frames(resize_to(250, 200), 4, 1),
                       in_frames(resize_to(300, 200), 4, 2), in_frames(resize_to(210, 200), 4, 3),
                       box_at(150, 40, 290, 120, 18), box_at(20, 130, 280, 180)},
                      8};
    // Only the columns every size shows are compared.
    expect_same(own_, w, DefaultGC(own_, DefaultScreen(own_)), scene, 210,
                [&] { XResizeWindow(own_, w, 300, 200); });
}

}  // namespace

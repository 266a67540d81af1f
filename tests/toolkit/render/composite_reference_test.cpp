// composite_box against a model of what the drawable should show, kept on
// the client: for every pixel, the colour the window shows. A composite
// that reads the window blends each translucent pixel over what the window
// shows there; its opaque pixels paint. A composite that cannot read the
// window (partly off the screen) shows the opaque rendering wherever the
// shape has alpha, and leaves the rest. On a window the toolkit follows,
// the composite reads what lies on the screen and draws there only, as if
// the rest were not there. Scenes are drawn frame by frame, and after every
// frame the drawable's visible pixels must equal the model's: whatever the
// window model knows or reads back, the blend is over the true pixels.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/composite.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the model ---------------------------------------------------------------

struct ModelGc {
    int function = GXcopy;  // GXcopy or GXxor
    std::uint32_t plane_mask = 0xFFFFFF;
    std::uint32_t apply(std::uint32_t src, std::uint32_t dst) const {
        const std::uint32_t v = function == GXxor ? src ^ dst : src;
        return (v & plane_mask) | (dst & ~plane_mask & 0xFFFFFFu);
    }
    bool copies() const { return function == GXcopy && (plane_mask & 0xFFFFFF) == 0xFFFFFF; }
};

class ReferenceModel {
public:
    // A drawable of at most max_w x max_h showing `background`, at (x, y) on
    // a screen of screen_w x screen_h (0: a pixmap, always wholly visible).
    ReferenceModel(int max_w, int max_h, int w, int h, std::uint32_t background, int x = 0, int y = 0,
                int screen_w = 0, int screen_h = 0)
        : max_w_(max_w), w_(w), h_(h), x_(x), y_(y), screen_w_(screen_w), screen_h_(screen_h),
          background_(background),
          pixels_(static_cast<std::size_t>(max_w) * max_h, Pixel{background}) {}

    std::uint32_t shown(int x, int y) const { return at(x, y).shown; }

    bool visible(int x, int y) const {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return false;
        if (screen_w_ == 0) return true;
        return x + x_ >= 0 && y + y_ >= 0 && x + x_ < screen_w_ && y + y_ < screen_h_;
    }

    // The visible part of the drawable, in its own coordinates.
    std::array<int, 4> visible_area() const {
        if (screen_w_ == 0) return {0, 0, w_, h_};
        return {std::max(0, -x_), std::max(0, -y_), std::min(w_, screen_w_ - x_),
                std::min(h_, screen_h_ - y_)};
    }

    void paint(int x, int y, std::uint32_t colour) {
        if (!visible(x, y)) return;
        at(x, y).shown = colour & 0xFFFFFFu;
    }

    // New size and place: what becomes visible is painted with the
    // background, and all of it when the size changes (a window's bit
    // gravity is ForgetGravity unless set).
    void reshape(int w, int h, int x, int y) {
        std::vector<bool> was(pixels_.size());
        const bool resized = w != w_ || h != h_;
        for (int j = 0; j < max_h(); ++j)
            for (int i = 0; i < max_w_; ++i) was[index(i, j)] = !resized && visible(i, j);
        w_ = w;
        h_ = h;
        x_ = x;
        y_ = y;
        for (int j = 0; j < h_; ++j)
            for (int i = 0; i < w_; ++i)
                if (!was[index(i, j)]) paint(i, j, background_);
    }
    int x() const { return x_; }
    int y() const { return y_; }
    // The window cleared to its background where it is visible.
    void clear() {
        for (int j = 0; j < h_; ++j)
            for (int i = 0; i < w_; ++i) paint(i, j, background_);
    }
    // Composites read and draw pixel by pixel where the window is visible.
    void set_followed() { followed_ = true; }
    int width() const { return w_; }
    int height() const { return h_; }

    // The retained copy of the window: pixels visible now are copied.
    void keep_copy() {
        if (copy_.empty()) copy_ = pixels_;
        for (int j = 0; j < h_; ++j)
            for (int i = 0; i < w_; ++i)
                if (visible(i, j)) copy_[index(i, j)] = at(i, j);
    }
    // The copy put back where the window is visible: the pixels are as they were.
    void restore_copy() {
        for (int j = 0; j < h_; ++j)
            for (int i = 0; i < w_; ++i)
                if (visible(i, j) && !copy_.empty()) at(i, j) = copy_[index(i, j)];
    }

    // The box (x0, y0)-(x1, y1) drawn with `argb`, or `opaque` where the
    // window cannot be read.
    void composite(int x0, int y0, const RenderedShape& argb,
                   const RenderedShape& opaque, const ModelGc& gc) {
        const int ox = x0 - argb.M, oy = y0 - argb.M;
        const int cx0 = std::max(ox, 0), cy0 = std::max(oy, 0);
        const int cx1 = std::min(ox + argb.IW, w_), cy1 = std::min(oy + argb.IH, h_);
        if (cx0 >= cx1 || cy0 >= cy1) return;
        const bool all_readable = visible(cx0, cy0) && visible(cx1 - 1, cy1 - 1);
        for (int y = cy0; y < cy1; ++y) {
            for (int x = cx0; x < cx1; ++x) {
                if (followed_ && !visible(x, y)) continue;
                const bool readable = followed_ || all_readable;
                const std::size_t k = static_cast<std::size_t>(y - oy) * argb.IW + (x - ox);
                const std::uint32_t s = argb.pixels[k], a = s >> 24;
                Pixel& p = at(x, y);
                if (readable) {
                    const std::uint32_t out =
                        a == 255 ? s & 0xFFFFFFu : a == 0 ? p.shown : reference_over(s, p.shown);
                    if (a == 0 && gc.copies()) continue;
                    paint(x, y, gc.apply(out, p.shown));
                } else {
                    if (a == 0 || !visible(x, y)) continue;
                    paint(x, y, gc.apply(opaque.pixels[k] & 0xFFFFFFu, p.shown));
                }
            }
        }
    }

private:
    struct Pixel {
        std::uint32_t shown;  // what the window shows
    };

    int max_h() const { return static_cast<int>(pixels_.size()) / max_w_; }
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * max_w_ + x; }
    Pixel& at(int x, int y) { return pixels_[index(x, y)]; }
    const Pixel& at(int x, int y) const { return pixels_[index(x, y)]; }

    int max_w_, w_, h_, x_, y_, screen_w_, screen_h_;
    bool followed_ = false;
    std::uint32_t background_;
    std::vector<Pixel> pixels_, copy_;
};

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

// ---- scenes ------------------------------------------------------------------

constexpr RgbTriple kTop{40, 44, 52};
constexpr RgbTriple kBottom{28, 160, 43};
constexpr RgbTriple kBorder{200, 96, 110};

// One drawing step; a frame is a list of steps, drawn several times over.
struct Step {
    enum Kind { box, fill, noise, resize, move, keep, restore, clear } kind = box;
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
// Moves the window to (x, y) on the screen.
Step move_to(int x, int y) { return {Step::move, x, y, 0, 0, 0, 1.0, kTop, 0, 1, 0}; }
// Copies the window into a pixmap, and that copy back, as the retained
// render mode does after a frame and on an exposure.
Step keep_copy() { return {Step::keep, 0, 0, 0, 0, 0, 1.0, kTop, 0, 1, 0}; }
Step restore_copy() { return {Step::restore, 0, 0, 0, 0, 0, 1.0, kTop, 0, 1, 0}; }
// Clears the window to its background, as a frame drawn whole starts.
Step clear_window() { return {Step::clear, 0, 0, 0, 0, 0, 1.0, kTop, 0, 1, 0}; }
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
std::vector<std::uint32_t> noise(int w, int h, std::uint32_t seed) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    std::uint32_t v = seed * 2654435761u + 1;
    for (std::uint32_t& px : pixels) {
        v = v * 1664525u + 1013904223u;
        px = (v >> 8) & 0xFFFFFFu;
    }
    return pixels;
}

// The parameters composite_box builds for the step's box.
ShapeParams params_for(const Step& s) {
    const RoundedLook& look = rounded_look();
    const int w = s.x1 - s.x0, h = s.y1 - s.y0;
    ShapeParams p;
    p.W = w;
    p.H = h;
    p.R = std::max(0, std::min(s.radius, std::min(w, h) / 2));
    p.BW = look.outline_width;
    p.SOFF = look.shadow_offset;
    p.SBLUR = look.shadow_blur;
    p.SA = s.opacity * look.shadow_opacity;
    p.TOP = s.top;
    p.BOTTOM = kBottom;
    p.BORDER = kBorder;
    p.BEHIND = look.behind_rgb;
    return p;
}

std::uint32_t behind_pixel() {
    const RgbTriple b = rounded_look().behind_rgb;
    return static_cast<std::uint32_t>(b.r) << 16 | static_cast<std::uint32_t>(b.g) << 8 |
           static_cast<std::uint32_t>(b.b);
}

class CompositeReferenceTest : public XDisplayTest {
protected:
    GC gc() const { return DefaultGC(display, screen); }

    // The area (x0, y0)-(x1, y1) of the drawable, row-major, 0xRRGGBB.
    static std::vector<std::uint32_t> grab(Display* d, Drawable drawable,
                                           const std::array<int, 4>& area) {
        XSync(d, False);
        std::vector<std::uint32_t> out;
        const int w = area[2] - area[0], h = area[3] - area[1];
        if (w <= 0 || h <= 0) return out;
        XImage* image = XGetImage(d, drawable, area[0], area[1], static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }

    // The scene's starting pixels: noise with a few flat areas, or only
    // the window's background.
    static void paint_ground(Display* d, Drawable drawable, GC gc, ReferenceModel& model, int w,
                             int h, bool plain) {
        if (plain) return;
        put_noise(d, drawable, gc, model, 0, 0, w, h, 7);
        put_fill(d, drawable, gc, model, 0, h / 2, w / 2, h, 0x0D1117);
        put_fill(d, drawable, gc, model, w / 2, 0, w, h / 3, 0xF0F0F0);
    }

    static void put_fill(Display* d, Drawable drawable, GC gc, ReferenceModel& model, int x0, int y0,
                         int x1, int y1, std::uint32_t colour) {
        XSetForeground(d, gc, colour);
        paint_fill_rectangle(d, drawable, gc, x0, y0, static_cast<unsigned>(x1 - x0),
                             static_cast<unsigned>(y1 - y0));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) model.paint(x, y, colour);
    }

    static void put_noise(Display* d, Drawable drawable, GC gc, ReferenceModel& model, int x0, int y0,
                          int x1, int y1, std::uint32_t seed) {
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) return;
        std::vector<std::uint32_t> pixels = noise(w, h, seed);
        put_whole(d, drawable, gc, pixels, w, h, 0, 0, w, h, x0, y0);
        model_painted_unknown(d, drawable, {x0, y0, x1, y1});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                model.paint(x0 + x, y0 + y, pixels[static_cast<std::size_t>(y) * w + x]);
    }

    // Hands every event the server has sent to the window state and model,
    // as the event loop does.
    static void take_events(Display* d) {
        XSync(d, False);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            note_window_event(e);
        }
    }

    // Draws the scene with composite_box (boxes through `box_gc`, the rest
    // with a GC that copies) and compares the drawable's visible pixels with
    // the model after every frame. Returns the grabs of the frames.
    static std::vector<std::vector<std::uint32_t>> expect_model(Display* d, Drawable drawable,
                                                                GC box_gc, const ModelGc& model_gc,
                                                                const Scene& scene,
                                                                ReferenceModel& model,
                                                                bool plain_ground = false) {
        drop_window_model(d, drawable);
        GC ground = DefaultGC(d, DefaultScreen(d));
        paint_ground(d, drawable, ground, model, scene.width, scene.height, plain_ground);
        Pixmap copy = 0;
        std::vector<std::vector<std::uint32_t>> frames;
        for (int f = 0; f < scene.frames; ++f) {
            for (const Step& s : scene.frame) {
                if (f % s.every != s.phase) continue;
                switch (s.kind) {
                    case Step::box: {
                        EXPECT_TRUE(composite_box(d, drawable, box_gc, s.x0, s.y0, s.x1, s.y1,
                                                  s.radius, s.top, kBottom, kBorder, s.opacity,
                                                  std::nullopt))
                            << scene.name;
                        const ShapeParams p = params_for(s);
                        model.composite(s.x0, s.y0, render_shape_argb(p),
                                        render_shape_opaque(p), model_gc);
                        break;
                    }
                    case Step::fill:
                        put_fill(d, drawable, ground, model, s.x0, s.y0, s.x1, s.y1, s.colour);
                        break;
                    case Step::noise:
                        put_noise(d, drawable, ground, model, s.x0, s.y0, s.x1, s.y1,
                                  s.colour + static_cast<std::uint32_t>(f));
                        break;
                    case Step::resize:
                        XResizeWindow(d, drawable, static_cast<unsigned>(s.x1),
                                      static_cast<unsigned>(s.y1));
                        take_events(d);
                        model.reshape(s.x1, s.y1, model.x(), model.y());
                        break;
                    case Step::move:
                        XMoveWindow(d, drawable, s.x0, s.y0);
                        take_events(d);
                        model.reshape(model.width(), model.height(), s.x0, s.y0);
                        break;
                    case Step::keep:
                        if (!copy)
                            copy = XCreatePixmap(d, drawable, static_cast<unsigned>(scene.width),
                                                 static_cast<unsigned>(scene.height),
                                                 static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
                        XCopyArea(d, drawable, copy, ground, 0, 0,
                                  static_cast<unsigned>(scene.width),
                                  static_cast<unsigned>(scene.height), 0, 0);
                        model.keep_copy();
                        break;
                    case Step::clear:
                        paint_clear_area(d, drawable, 0, 0, 0, 0);
                        model.clear();
                        break;
                    case Step::restore:
                        if (copy)
                            paint_copy_area(d, copy, drawable, ground, 0, 0,
                                            static_cast<unsigned>(scene.width),
                                            static_cast<unsigned>(scene.height), 0, 0);
                        model.restore_copy();
                        break;
                }
            }
            const std::array<int, 4> area = model.visible_area();
            const std::vector<std::uint32_t> got = grab(d, drawable, area);
            const int w = std::max(0, area[2] - area[0]), h = std::max(0, area[3] - area[1]);
            EXPECT_EQ(got.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
                << scene.name << ", frame " << f;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const int x = area[0] + static_cast<int>(i) % w, y = area[1] + static_cast<int>(i) / w;
                if (got[i] != model.shown(x, y)) {
                    ADD_FAILURE() << scene.name << ", frame " << f << ", pixel " << x << "," << y
                                  << ": " << std::hex << got[i] << " instead of "
                                  << model.shown(x, y);
                    if (copy) XFreePixmap(d, copy);
                    return frames;
                }
            }
            frames.push_back(got);
        }
        if (copy) XFreePixmap(d, copy);
        return frames;
    }

    // On a pixmap of the scene's size.
    void expect_model_on_pixmap(const Scene& scene, GC box_gc, const ModelGc& model_gc) {
        const Pixmap canvas =
            XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(scene.width),
                          static_cast<unsigned>(scene.height),
                          static_cast<unsigned>(DefaultDepth(display, screen)));
        ReferenceModel model(scene.width, scene.height, scene.width, scene.height, 0);
        expect_model(display, canvas, box_gc, model_gc, scene, model);
        XFreePixmap(display, canvas);
    }
};

// More boxes than a pixel's chain can hold, their rounded top-left corners
// and shadows all over one spot, drawn once; then only the first is
// redrawn, over what lay under it.
std::vector<Step> boxes_over_one_spot(int count) {
    std::vector<Step> steps{box_at(20, 20, 40, 40)};
    for (int i = 1; i < count; ++i)
        steps.push_back(in_frames(box_at(20, 20, 40 + i % 20, 40 + i / 20), 1000, 0));
    return steps;
}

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
      // Five boxes over one spot: a deep chain.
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
    {"more boxes over one spot than a chain holds", 120, 100, boxes_over_one_spot(270), 3},
    // Boxes whose rounded top-left corners, shadow to outline, cross a tile
    // edge (x 16, 48, 80); every other frame the corner's part past the edge
    // is painted black.
    {"corners repainted past a tile edge",
     200,
     200,
     {in_frames(fill_at(16, 14, 30, 30, 0x000000), 2, 1), box_at(19, 20, 99, 60),
      in_frames(fill_at(48, 74, 62, 90, 0x000000), 2, 1), box_at(50, 80, 130, 120),
      in_frames(fill_at(80, 134, 94, 150, 0x000000), 2, 1), box_at(85, 140, 165, 180)},
     4},
    {"small and odd boxes",
     200,
     160,
     {box_at(10, 10, 13, 13, 1), box_at(20, 10, 23, 50, 8), box_at(30, 60, 70, 63, 8),
      box_at(80, 20, 150, 60, 0), box_at(90, 80, 131, 121, 100), box_at(17, 97, 33, 113, 4),
      box_at(150, 100, 197, 158, 3)},
     5},
};

TEST_F(CompositeReferenceTest, every_scene_matches_the_model_frame_by_frame) {
    for (const Scene& scene : kScenes) {
        expect_model_on_pixmap(scene, gc(), ModelGc{});
        if (HasFailure()) return;
    }
}

TEST_F(CompositeReferenceTest, gc_that_does_not_simply_copy_draws_as_the_model) {
    // Every pixel of the image area goes through the GC's function, even one
    // written back unchanged: with xor or a plane mask nothing may be left out.
    GC g = XCreateGC(display, RootWindow(display, screen), 0, nullptr);
    const Scene scene{
        "gc",
        320,
        200,
        {box_at(20, 20, 300, 150, 18), box_at(40, 160, 200, 194), box_at(60, 60, 150, 100)},
        3};
    XSetFunction(display, g, GXxor);
    expect_model_on_pixmap(scene, g, ModelGc{GXxor, 0xFFFFFF});
    XSetFunction(display, g, GXcopy);
    XSetPlaneMask(display, g, 0x00FF00FF);
    expect_model_on_pixmap(scene, g, ModelGc{GXcopy, 0x00FF00FF});
    XFreeGC(display, g);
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

    // The box comes out as the model says: the core fill ignores the
    // caller's stipple.
    const Scene scene{"stippled gc", 300, 200, {box_at(20, 20, 280, 170, 18)}, 2};
    ReferenceModel model(300, 200, 300, 200, 0);
    expect_model(display, canvas, g, ModelGc{}, scene, model);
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
    static constexpr int kScreenW = 320, kScreenH = 240;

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

    // The scene on a window of its size at (x, y) with the given background.
    // Followed, the window's state and model are kept from its events, as
    // the application's window is.
    std::vector<std::vector<std::uint32_t>> expect_model_on_window(const Scene& scene, int x, int y,
                                                                   std::uint32_t background,
                                                                   bool plain_ground = false,
                                                                   bool followed = false) {
        Window w = 0;
        ReferenceModel model(scene.width, scene.height, scene.width, scene.height, background, 0, 0,
                          kScreenW, kScreenH);
        if (followed) {
            const int s = DefaultScreen(own_);
            w = XCreateSimpleWindow(own_, RootWindow(own_, s), 0, 0,
                                    static_cast<unsigned>(scene.width),
                                    static_cast<unsigned>(scene.height), 0, 0, background);
            XSelectInput(own_, w, ExposureMask | StructureNotifyMask);
            follow_new_window(own_, s, w, 0, 0, scene.width, scene.height, 0,
                              DefaultDepth(own_, s));
            set_window_background(own_, w, background);
            XMapWindow(own_, w);
            XMoveWindow(own_, w, x, y);
            take_events(own_);
            model.set_followed();
        } else {
            w = map_test_window(own_, scene.width, scene.height, background);
            XMoveWindow(own_, w, x, y);
            XSync(own_, False);
        }
        model.reshape(scene.width, scene.height, x, y);
        auto frames = expect_model(own_, w, DefaultGC(own_, DefaultScreen(own_)), ModelGc{}, scene,
                                   model, plain_ground);
        XDestroyWindow(own_, w);
        // Its state and model go with the DestroyNotify.
        if (followed) take_events(own_);
        return frames;
    }

    std::unique_ptr<XvfbServer> server_;
    Display* own_ = nullptr;
};

TEST_F(CompositeWindowReferenceTest, window_partly_off_the_screen_draws_as_the_model) {
    // 300 x 200 at x 150: its columns from 170 on are off the screen. One box
    // lies wholly on it, one across its edge, and two have their shadow and
    // outline on the screen but the margin of their image past the edge,
    // which cannot be read back either (one of them is large enough to be
    // read in strips). A strip (a neighbour) lies under the margins.
    const Scene scene{
        "partly off the screen",
        300,
        200,
        {fill_at(0, 90, 170, 96, 0x406080), box_at(20, 20, 120, 60), box_at(120, 100, 220, 140),
         box_at(50, 70, 155, 90, 8), fill_at(0, 150, 170, 200, 0x406080),
         box_at(5, 60, 160, 195, 18)},
        3};
    expect_model_on_window(scene, 150, 10, 0x0D1117);
}

TEST_F(CompositeWindowReferenceTest, resized_window_draws_as_the_model) {
    // The same placements clipped differently as the window shrinks and grows.
    const Scene scene{"resized",
                      300,
                      200,
                      {in_frames(resize_to(300, 200), 4, 0), in_frames(resize_to(250, 200), 4, 1),
                       in_frames(resize_to(300, 200), 4, 2), in_frames(resize_to(210, 200), 4, 3),
                       box_at(150, 40, 290, 120, 18), box_at(20, 130, 280, 180)},
                      8};
    expect_model_on_window(scene, 0, 0, 0x0D1117);
}

// A window like the application's, drawn whole: the background is the
// colour assumed behind shapes, a label strip is painted every frame under
// a panel's margin, and boxes overlap each other's shadows.
std::vector<Step> app_like_frame() {
    return {clear_window(), fill_at(10, 2, 200, 16, 0x30363D), box_at(20, 20, 280, 100, 18),
            box_at(22, 110, 120, 129, 8), box_at(120, 110, 218, 129, 8),
            box_at(218, 110, 280, 129, 8), box_at(40, 146, 140, 180, 8),
            box_at(160, 146, 260, 180, 8)};
}

TEST_F(CompositeWindowReferenceTest, trips_off_the_screen_draw_as_the_model_and_come_back_unchanged) {
    // Frames 0-1 on the screen; 2-3 with the right part off; 4 back; 5-6
    // with the top left off; 7 back; 8 wholly off; 9 back. Exposed pixels
    // show the background, or, with the retained copy, what they showed.
    // Also as the application draws: on a followed window whose model is
    // kept from its events.
    for (bool followed : {false, true}) {
        for (bool retained : {false, true}) {
            std::vector<Step> frame;
            const int moves[][3] = {{2, 150, 10}, {4, 10, 10}, {5, -120, -80},
                                    {7, 10, 10},  {8, 400, 10}, {9, 10, 10}};
            for (const auto& m : moves) frame.push_back(in_frames(move_to(m[1], m[2]), 10, m[0]));
            if (retained) frame.push_back(restore_copy());
            for (const Step& s : app_like_frame()) frame.push_back(s);
            if (retained) frame.push_back(keep_copy());
            const std::string name = std::string(followed ? "followed" : "trips") +
                                     (retained ? ", retained copy" : "");
            const Scene scene{name.c_str(), 300, 200, frame, 10};
            const auto frames =
                expect_model_on_window(scene, 10, 10, behind_pixel(), true, followed);
            ASSERT_EQ(frames.size(), 10u) << scene.name;
            // Every frame on the screen is the first one.
            for (int f : {1, 4, 7, 9}) {
                EXPECT_EQ(frames[f], frames[0]) << scene.name << ", frame " << f;
            }
        }
    }
}

TEST_F(CompositeWindowReferenceTest, window_that_starts_off_the_screen_comes_on_as_if_it_never_left) {
    // Never read before frame 2: the memory takes the pixels under the
    // shapes to show the colour assumed behind them, as they do here.
    const Scene on{"on the screen", 300, 200, app_like_frame(), 1};
    const auto want = expect_model_on_window(on, 10, 10, behind_pixel(), true);
    std::vector<Step> frame{in_frames(move_to(10, 10), 4, 2)};
    for (const Step& s : app_like_frame()) frame.push_back(s);
    const Scene scene{"starts off the screen", 300, 200, frame, 4};
    const auto frames = expect_model_on_window(scene, -100, 120, behind_pixel(), true);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2], want[0]);
    EXPECT_EQ(frames[3], want[0]);
}

// A repaint in exactly the colour a shadow left there is a repaint all the
// same: the next composite blends over it, not over what lay under the
// shadow before.
TEST_F(CompositeWindowReferenceTest, repaint_in_the_shadows_own_colour_is_blended_over) {
    // The colour the first frame's shadow leaves at one pixel of its margin,
    // painted there from the second frame on.
    const Scene first{"shadow once", 300, 200, {box_at(40, 40, 200, 100, 8)}, 1};
    const auto once = expect_model_on_window(first, 10, 10, behind_pixel(), true, true);
    ASSERT_EQ(once.size(), 1u);
    const std::uint32_t left = once[0][static_cast<std::size_t>(104) * 300 + 120];
    ASSERT_NE(left, behind_pixel());
    const Scene scene{"repainted in the shadow's colour",
                      300,
                      200,
                      {box_at(40, 40, 200, 100, 8), in_frames(fill_at(110, 103, 130, 106, left), 1000, 1),
                       in_frames(fill_at(110, 103, 130, 106, left), 1000, 3)},
                      5};
    expect_model_on_window(scene, 10, 10, behind_pixel(), true, true);
}

// A window manager maps the window in its own time, so the map can come
// while the first frame is being drawn: the composite finds the window
// unreadable (here it also lies partly off the screen) and draws blind, yet
// its writes reach the screen. Once the window is on the screen, the next
// frame drawn whole blends over the background, not over that blind
// rendering: the window then shows what one drawn on the screen from the
// start does.
TEST_F(CompositeWindowReferenceTest, blind_frame_mapped_mid_draw_is_not_blended_over_again) {
    const int s = DefaultScreen(own_);
    GC gc = DefaultGC(own_, s);
    auto make = [&](int x, int y) {
        const Window w = XCreateSimpleWindow(own_, RootWindow(own_, s), x, y, 300, 200, 0, 0,
                                             behind_pixel());
        XSelectInput(own_, w, ExposureMask | StructureNotifyMask);
        follow_new_window(own_, s, w, x, y, 300, 200, 0, DefaultDepth(own_, s));
        set_window_background(own_, w, behind_pixel());
        return w;
    };
    auto frame = [&](Window w) {
        paint_clear_area(own_, w, 0, 0, 0, 0);
        for (const Step& b : {box_at(20, 20, 280, 100, 18), box_at(22, 110, 120, 129, 8)}) {
            ASSERT_TRUE(composite_box(own_, w, gc, b.x0, b.y0, b.x1, b.y1, b.radius, b.top,
                                      kBottom, kBorder, b.opacity, std::nullopt));
        }
    };
    // The undisturbed window: mapped and on the screen before it is drawn.
    const Window calm = make(10, 10);
    XMapWindow(own_, calm);
    take_events(own_);
    frame(calm);
    frame(calm);
    const std::vector<std::uint32_t> want = grab(own_, calm, {0, 0, 300, 200});
    XDestroyWindow(own_, calm);
    take_events(own_);

    // Mapped by the server before the frame, the MapNotify still unread:
    // the toolkit takes the window for unmapped while it draws.
    const Window late = make(150, 10);
    XMapWindow(own_, late);
    XSync(own_, False);
    frame(late);
    take_events(own_);
    XMoveWindow(own_, late, 10, 10);
    take_events(own_);
    frame(late);
    EXPECT_EQ(grab(own_, late, {0, 0, 300, 200}), want);
    XDestroyWindow(own_, late);
    take_events(own_);
}

}  // namespace

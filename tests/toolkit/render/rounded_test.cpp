/*
 * Checks the rounded look's radius, hit-test, colour and drawing functions against fixed tables
 * and against separate Xlib calls. The table cases need no display: they set the process-wide look
 * state through LookScope and compare return values. The drawing cases build on ShapesX, which
 * supplies a white pixmap, default look settings and a style; they record shapes into a DrawList,
 * send it and read the pixels back. Cases for the composited look first probe whether the
 * compositor accepts a box and skip if it refuses, then check list entries, colour ranges or ink
 * bounds. The look settings and the default GC outlive a single case, so the resets and the order
 * of set-up matter. The last case starts its own 16-bit server, where drawing with the look on
 * must equal plain drawing.
 */
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/rounded.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/composite.h"

#include <cstdlib>
#include <string>
#include <vector>

// Connections stay open and fonts stay loaded for the life of the process
// (the caches key on them), so LeakSanitizer would report the structures
// Xlib allocated for them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// Compared directly with raw pixel values, which works because ShapesX skips screens of fewer than
// 24 bits.
constexpr std::uint32_t white = 0xFFFFFF;

// Puts the look on or off for one case and restores the defaults afterwards.
class LookScope {
public:
    // Clears the variable as well as the settings, because PANEKIT_ROUNDED can veto the look even
    // when look_enabled is true. The flag is set last; assigning a fresh RoundedLook after it
    // would wipe it out.
    explicit LookScope(bool enabled) {
        unsetenv("PANEKIT_ROUNDED");
        rounded_look() = RoundedLook{};
        rounded_look().look_enabled = enabled;
    }
    // Goes back to the defaults, not to the values found on entry. Scopes therefore have to follow
    // one another: the end of a nested scope would also undo the setting of the outer one.
    ~LookScope() {
        rounded_look() = RoundedLook{};
        unsetenv("PANEKIT_ROUNDED");
    }
};

struct RadiusCase {
    // Becomes the suffix of the generated test name, so it has to be unique within its table and
    // consist of letters, digits and underscores.
    const char* name;
    int w, h, font_height, expected;
};

class CornerRadius : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(CornerRadius, follows_size_and_font) {
    const LookScope look(true);
    const RadiusCase& c = GetParam();
    EXPECT_EQ(corner_radius_for(c.w, c.h, c.font_height), c.expected);
}

// The rows pin thresholds as well as results. 299 x 89 still gets the small radius 8, while 100 x
// 90 gets 18, so a height of 90 is enough to count as large. 300 x 30 gets 15, half its height:
// more than the small 8, so a width of 300 is enough too, but capped by the short side. The same
// cap turns a one-pixel width into 0, and empty or negative sizes also give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CornerRadius,
    ::testing::Values(RadiusCase{"graph", 920, 200, 13, 18},
                      RadiusCase{"list_icon", 34, 34, 13, 8},
                      RadiusCase{"one_pixel_wide", 1, 34, 13, 0},
                      RadiusCase{"wide_but_low_capped", 300, 30, 0, 15},
                      RadiusCase{"just_below_large", 299, 89, 0, 8},
                      RadiusCase{"tall_is_large", 100, 90, 0, 18},
                      RadiusCase{"tall_font_small", 200, 80, 50, 20},
                      RadiusCase{"tall_font_large", 1000, 1000, 50, 44},
                      RadiusCase{"font_between", 200, 80, 25, 13},  // lround(12.5)
                      RadiusCase{"empty", 0, 0, 0, 0},
                      RadiusCase{"negative_width", -10, 50, 0, 0},
                      RadiusCase{"negative_both", -400, -400, 13, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct HitCase {
    const char* name;
    int px, py;
    int radius;
    // The expected answer with the look on and with it off. They differ just for points inside the
    // square box but outside a corner arc.
    bool rounded, plain;
};

// Box (10, 20)-(50, 40), 40 x 20.
class RoundedHit : public ::testing::TestWithParam<HitCase> {};

TEST_P(RoundedHit, tests_the_closed_box) {
    const HitCase& c = GetParam();
    {
        // The inner braces end this scope before the next one starts, so its destructor cannot
        // reset the setting the second check depends on.
        const LookScope look(true);
        EXPECT_EQ(point_in_rounded_rect(c.px, c.py, 10, 20, 50, 40, c.radius), c.rounded);
    }
    {
        const LookScope look(false);
        EXPECT_EQ(point_in_rounded_rect(c.px, c.py, 10, 20, 50, 40, c.radius), c.plain);
    }
}

// With radius 8 the top left arc is centred on (18, 28). The corner (10, 20) is 8 away on both
// axes, and 64 + 64 = 128 exceeds 64, so it misses. A radius of 500 becomes 10, which moves the
// centre to (20, 30); (12, 22) then gives 128 against 100 and misses, while (30, 20) lies on the
// straight part of the top edge and hits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundedHit,
    ::testing::Values(HitCase{"corner", 10, 20, 8, false, true},
                      HitCase{"far_corner", 50, 40, 8, false, true},
                      HitCase{"inside_corner_arc", 13, 23, 8, true, true},  // 5^2 + 5^2 <= 64
                      HitCase{"outside_corner_arc", 11, 22, 8, false, true},  // 7^2 + 6^2
                      HitCase{"top_edge_middle", 30, 20, 8, true, true},
                      HitCase{"right_edge_middle", 50, 30, 8, true, true},
                      HitCase{"centre", 30, 30, 8, true, true},
                      HitCase{"left_of_box", 9, 30, 8, false, false},
                      HitCase{"below_box", 30, 41, 8, false, false},
                      HitCase{"zero_radius_corner", 10, 20, 0, true, true},
                      HitCase{"negative_radius_corner", 50, 20, -3, true, true},
                      // The radius is limited to half the smaller side (10).
                      HitCase{"huge_radius_edge", 30, 20, 500, true, true},
                      HitCase{"huge_radius_corner", 12, 22, 500, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test that runs under the suite name RoundedHit, while the table above runs as
// Cases/RoundedHit, so a test filter has to allow for both.
TEST(RoundedHit, veto_and_inverted_boxes) {
    const LookScope look(true);
    // The probe is the box's own corner: a hit means square corners and therefore a vetoed look, a
    // miss means the look is on. The variable changes between calls in one process, so its value
    // must not be cached.
    setenv("PANEKIT_ROUNDED", "off", 1);
    EXPECT_TRUE(point_in_rounded_rect(10, 20, 10, 20, 50, 40, 8));
    setenv("PANEKIT_ROUNDED", "0", 1);
    EXPECT_TRUE(point_in_rounded_rect(10, 20, 10, 20, 50, 40, 8));
    // The match is case-sensitive: "Off" does not veto, and the corner is cut again.
    setenv("PANEKIT_ROUNDED", "Off", 1);
    EXPECT_FALSE(point_in_rounded_rect(10, 20, 10, 20, 50, 40, 8));
    unsetenv("PANEKIT_ROUNDED");
    // A box whose right edge lies left of its left edge contains nothing.
    EXPECT_FALSE(point_in_rounded_rect(30, 30, 50, 20, 10, 40, 8));
    // x = 30 lies between the two swapped edges 50 and 10, so a test that sorted the edges first
    // would wrongly report a hit. Radius 0 repeats this without any corner arcs.
    EXPECT_FALSE(point_in_rounded_rect(30, 30, 50, 20, 10, 40, 0));
}

struct ColourCase {
    const char* name;
    RgbTriple in, top, bottom, dark;
};

class DerivedColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DerivedColours, round_each_channel) {
    const LookScope look(true);
    const ColourCase& c = GetParam();
    EXPECT_EQ(top_color(c.in), c.top);
    EXPECT_EQ(bottom_color(c.in), c.bottom);
    EXPECT_EQ(dark_color(c.in), c.dark);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedColours,
    ::testing::Values(
        ColourCase{"black", {0, 0, 0}, {18, 18, 18}, {0, 0, 0}, {0, 0, 0}},
        ColourCase{"white", {255, 255, 255}, {255, 255, 255}, {242, 242, 242}, {199, 199, 199}},
        // 100: 110.85, 95, 78; 200: 203.85, 190, 156; 45: 59.7, 42.75, 35.1
        ColourCase{"mixed", {100, 200, 45}, {111, 204, 60}, {95, 190, 43}, {78, 156, 35}},
        // 10: 27.15, 9.5 (half away from zero), 7.8
        ColourCase{"half", {10, 10, 10}, {27, 27, 27}, {10, 10, 10}, {8, 8, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- drawing -----------------------------------------------------------------

class ShapesX : public SharedDisplayTest {
protected:
    void SetUp() override {
        SharedDisplayTest::SetUp();
        // A skip inside the base SetUp returns from that function only, so control still arrives
        // here. TearDown runs in that case too, which is why it tests canvas before freeing it.
        if (!display) return;
        // The cases compare pixels with literals such as 0xC81E3C, which need eight bits per
        // channel.
        if (DefaultDepth(display, screen) < 24) GTEST_SKIP() << "needs a 24-bit screen";
        no_cache_state() = 0;
        rounded_look() = RoundedLook{};
        unsetenv("PANEKIT_ROUNDED");
        // A pixmap rather than a window: nothing another client maps can
        // cover it, and the plain look draws the same pixels into either.
        canvas = XCreatePixmap(display, DefaultRootWindow(display), 400, 300,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        // This GC belongs to the display and is not freed here. Its foreground and line width
        // carry over from one draw, and one case, to the next.
        gc = DefaultGC(display, screen);
        clear();
        style = make_style(display, screen, 6, 1);
    }
    void TearDown() override {
        rounded_look() = RoundedLook{};
        if (canvas) XFreePixmap(display, canvas);
    }

    static Style make_style(Display* d, int s, int radius, int border) {
        Style style;
        // The first entry is the background and the third the line colour, so the cases look for
        // (200, 30, 60) as 0xC81E3C and (0, 0, 160) as 0x0000A0.
        style.rgb = {RgbTriple{200, 30, 60}, RgbTriple{20, 20, 20}, RgbTriple{0, 0, 160},
                     RgbTriple{0, 0, 0}};
        for (std::size_t i = 0; i < 4; ++i) {
            // Keeps pixel[i] the allocated form of rgb[i]. Plain drawing is checked against the
            // pixels and composited drawing against the RGB values, so the two arrays must agree.
            style.pixel[i] = alloc_color(d, s, style.rgb[i].r, style.rgb[i].g, style.rgb[i].b);
        }
        style.rgb_known = true;
        style.corner_radius = radius;
        style.border_width = border;
        return style;
    }

    std::vector<std::uint32_t> area(int x, int y, int w, int h) {
        return read_pixels(display, canvas, x, y, w, h);
    }
    std::uint32_t at(int x, int y) { return pixel_at(display, canvas, x, y); }
    void clear() {
        // A temporary GC leaves the foreground and line width of the shared gc as the case set
        // them.
        GC plain = XCreateGC(display, canvas, 0, nullptr);
        XSetForeground(display, plain, white);
        XFillRectangle(display, canvas, plain, 0, 0, 400, 300);
        XFreeGC(display, plain);
        XSync(display, False);
    }

    // The fill and outline as separate calls, one request each.
    void reference_fill(int x0, int y0, int x1, int y1) {
        const int r = style.corner_radius, w = x1 - x0, h = y1 - y0;
        XSetForeground(display, gc, style.background());
        // The comparison is strict, so the straight parts keep at least one pixel. A side of
        // exactly 2r, such as 12 with radius 6, takes the single rectangle below.
        if (r > 0 && 2 * r < std::min(w, h)) {
            // Two overlapping rectangles form a cross that leaves out the four r x r corners,
            // which the quarter discs then fill. The flush after each call empties the buffer, so
            // Xlib cannot merge neighbouring calls of one kind into a single request.
            XFillRectangle(display, canvas, gc, x0 + r, y0, w - 2 * r, h);
            XFlush(display);
            XFillRectangle(display, canvas, gc, x0, y0 + r, w, h - 2 * r);
            XFlush(display);
            const int d = 2 * r;
            // X measures arcs in 1/64 degree, counter-clockwise from three o'clock. 5760 is 90
            // degrees, so this quarter runs from the top to the left; the others start at 0, 270
            // (17280) and 180 (11520) degrees.
            XFillArc(display, canvas, gc, x0, y0, d, d, 5760, 5760);
            XFlush(display);
            XFillArc(display, canvas, gc, x1 - d, y0, d, d, 0, 5760);
            XFlush(display);
            XFillArc(display, canvas, gc, x1 - d, y1 - d, d, d, 17280, 5760);
            XFlush(display);
            XFillArc(display, canvas, gc, x0, y1 - d, d, d, 11520, 5760);
        } else {
            XFillRectangle(display, canvas, gc, x0, y0, w, h);
        }
        XSync(display, False);
    }
    // The outline runs along x1 and y1 themselves, whereas the fill stops one pixel short of them.
    // A fill of (20, 20)-(80, 60) ends at column 79, but its outline has its right side in column
    // 80.
    void reference_stroke(int x0, int y0, int x1, int y1) {
        const int r = style.corner_radius;
        XSetForeground(display, gc, style.line());
        XGCValues v{};
        v.line_width = style.border_width;
        // Sets the width on the shared gc before any line is drawn, because an earlier stroke may
        // have left another one there. Zero selects the server's thin line.
        XChangeGC(display, gc, GCLineWidth, &v);
        if (r <= 0) {
            XDrawRectangle(display, canvas, gc, x0, y0, x1 - x0, y1 - y0);
        } else {
            const int d = 2 * r;
            XDrawLine(display, canvas, gc, x0 + r, y0, x1 - r, y0);
            XFlush(display);
            XDrawLine(display, canvas, gc, x1, y0 + r, x1, y1 - r);
            XFlush(display);
            XDrawLine(display, canvas, gc, x0, y0 + r, x0, y1 - r);
            XFlush(display);
            XDrawLine(display, canvas, gc, x0 + r, y1, x1 - r, y1);
            XFlush(display);
            XDrawArc(display, canvas, gc, x0, y0, d, d, 5760, 5760);
            XFlush(display);
            XDrawArc(display, canvas, gc, x1 - d, y0, d, d, 0, 5760);
            XFlush(display);
            XDrawArc(display, canvas, gc, x1 - d, y1 - d, d, d, 17280, 5760);
            XFlush(display);
            XDrawArc(display, canvas, gc, x0, y1 - d, d, d, 11520, 5760);
        }
        XSync(display, False);
    }

    // True when the compositor draws on this screen (it may still be a
    // stand-in that refuses every box).
    bool compositor_draws() {
        const bool drew = composite_box(display, canvas, gc, 100, 100, 140, 140, 6, {1, 2, 3},
                                        {4, 5, 6}, {7, 8, 9}, 1.0, std::nullopt);
        // The probe may have painted the canvas, and the cases expect to start from white.
        clear();
        return drew;
    }

    // Records the draw and sends it at once.
    void now(Drawable d, const std::function<void(DrawList&)>& draw) {
        // The sync waits until the server has handled the requests, so a protocol error surfaces
        // in the case that caused it.
        draw_now(display, d, draw);
        XSync(display, False);
    }
    // Records the draw only.
    DrawList record(const std::function<void(DrawList&)>& draw) {
        DrawList list(display, canvas);
        draw(list);
        return list;
    }

    Pixmap canvas = 0;
    GC gc = nullptr;
    Style style;
};

TEST_F(ShapesX, plain_fill_of_a_six_pixel_rounded_box) {
    const std::uint32_t c = 0xC81E3C;
    now(canvas, [&](DrawList& l) { fill_rounded(l, gc, style, 20, 20, 80, 60); });
    // Corners are cut, edges are covered up to x1 - 1 and y1 - 1.
    EXPECT_EQ(at(20, 20), white);
    EXPECT_EQ(at(79, 20), white);
    EXPECT_EQ(at(79, 59), white);
    EXPECT_EQ(at(20, 59), white);
    EXPECT_EQ(at(21, 21), white);  // outside the corner circle
    EXPECT_EQ(at(23, 23), c);      // inside it
    EXPECT_EQ(at(26, 20), c);
    EXPECT_EQ(at(20, 26), c);
    EXPECT_EQ(at(79, 40), c);
    EXPECT_EQ(at(50, 59), c);
    EXPECT_EQ(at(80, 40), white);
    EXPECT_EQ(at(50, 60), white);
    EXPECT_EQ(at(50, 40), c);

    // The area leaves ten pixels around the box on each side, so stray pixels outside the shape
    // would also break the comparison.
    const std::vector<std::uint32_t> drawn = area(10, 10, 80, 60);
    clear();
    reference_fill(20, 20, 80, 60);
    EXPECT_EQ(area(10, 10, 80, 60), drawn);
}

TEST_F(ShapesX, fill_of_a_box_too_small_for_its_radius_is_one_rectangle) {
    now(canvas, [&](DrawList& l) { fill_rounded(l, gc, style, 30, 30, 42, 70); });  // 12 x 40, 2r = 12
    EXPECT_EQ(at(30, 30), 0xC81E3Cu);
    EXPECT_EQ(at(41, 69), 0xC81E3Cu);
    EXPECT_EQ(at(42, 69), white);
    EXPECT_EQ(at(41, 70), white);
}

struct StrokeCase {
    const char* name;
    int radius, border;
};

class StrokeX : public ShapesX, public ::testing::WithParamInterface<StrokeCase> {};

TEST_P(StrokeX, outline_matches_the_separate_calls) {
    style.corner_radius = GetParam().radius;
    style.border_width = GetParam().border;
    now(canvas, [&](DrawList& l) { stroke_rounded(l, gc, style, 40, 40, 140, 100); });
    const std::uint32_t line = 0x0000A0;
    const int r = std::max(GetParam().radius, 0);
    EXPECT_EQ(at(40 + r, 40), line);
    EXPECT_EQ(at(140, 100 - r), line);
    EXPECT_EQ(at(90, 100), line);
    EXPECT_EQ(at(40, 70), line);
    EXPECT_EQ(at(90, 70), white);
    // With a real radius the corner pixel stays clear. With radius 0 the far corner (140, 100)
    // must be painted, which shows that the outline includes x1 and y1.
    if (r > 1) {
        EXPECT_EQ(at(40, 40), white);
    } else {
        EXPECT_EQ(at(140, 100), line);
    }

    const std::vector<std::uint32_t> drawn = area(30, 30, 120, 80);
    clear();
    reference_stroke(40, 40, 140, 100);
    EXPECT_EQ(area(30, 30, 120, 80), drawn);
}

INSTANTIATE_TEST_SUITE_P(Cases, StrokeX,
                         ::testing::Values(StrokeCase{"square_thin", 0, 1},
                                           StrokeCase{"square_thick", 0, 3},
                                           StrokeCase{"round_thin", 6, 1},
                                           StrokeCase{"round_zero_width", 6, 0},
                                           StrokeCase{"round_two", 6, 2},
                                           StrokeCase{"round_thick", 8, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShapesX, stroke_keeps_its_line_width_in_the_gc) {
    style.border_width = 3;
    now(canvas, [&](DrawList& l) { stroke_rounded(l, gc, style, 10, 10, 60, 60); });
    XGCValues v{};
    XGetGCValues(display, gc, GCLineWidth, &v);
    EXPECT_EQ(v.line_width, 3);
    // A negative width draws the thinnest line instead of a protocol error.
    style.border_width = -4;
    now(canvas, [&](DrawList& l) { stroke_rounded(l, gc, style, 10, 10, 60, 60); });
    XGetGCValues(display, gc, GCLineWidth, &v);
    EXPECT_EQ(v.line_width, 0);
    XSync(display, False);
}

TEST_F(ShapesX, box_and_button_face_draw_fill_then_outline_in_the_plain_look) {
    // Both functions need the same signature, or the type of the list cannot be deduced.
    for (auto draw : {&draw_box, &draw_button_face}) {
        clear();
        now(canvas, [&](DrawList& l) { draw(l, gc, style, 50, 50, 150, 90); });
        const std::vector<std::uint32_t> drawn = area(40, 40, 120, 60);
        clear();
        reference_fill(50, 50, 150, 90);
        // The stroke has to come second: fill and outline share the top row and the left column,
        // and the later call decides their colour.
        reference_stroke(50, 50, 150, 90);
        EXPECT_EQ(area(40, 40, 120, 60), drawn);
    }
}

TEST_F(ShapesX, plain_panel_fills_with_the_callers_foreground) {
    // Covers two ways to the plain panel: the look off with compositing allowed, and the look on
    // with compositing refused by the caller. The flag starts as true, so a false result must come
    // from the call.
    for (bool look : {false, true}) {
        rounded_look().look_enabled = look;
        clear();
        XSetForeground(display, gc, 0x102030);
        // In the look, only a refused composite falls back; here it is not allowed.
        bool composited = true;
        now(canvas, [&](DrawList& l) {
            composited =
                fill_panel(l, gc, style, {255, 255, 255}, !look, 1.0, 20, 20, 120, 80, true);
        });
        EXPECT_FALSE(composited);
        // The corner pixel is painted although the style's radius is 6, so a plain panel is a
        // square-cornered rectangle. Its colour is the foreground set beforehand, not the style's
        // background.
        EXPECT_EQ(at(20, 20), 0x102030u);
        EXPECT_EQ(at(119, 79), 0x102030u);
        EXPECT_EQ(at(120, 80), white);
    }
}

TEST_F(ShapesX, empty_and_inverted_boxes_draw_nothing) {
    struct Box {
        int x0, y0, x1, y1;
    };
    for (bool look : {false, true}) {
        rounded_look().look_enabled = look;
        // The boxes have in turn zero width, zero height, both axes inverted, just the width
        // inverted, and an inverted position off the canvas.
        for (Box b : {Box{50, 50, 50, 90}, Box{50, 50, 90, 50}, Box{90, 90, 50, 50},
                      Box{200, 60, 20, 80}, Box{-30, -30, -60, -60}}) {
            now(canvas, [&](DrawList& l) { fill_rounded(l, gc, style, b.x0, b.y0, b.x1, b.y1); });
            now(canvas, [&](DrawList& l) { draw_box(l, gc, style, b.x0, b.y0, b.x1, b.y1); });
            now(canvas, [&](DrawList& l) { draw_button_face(l, gc, style, b.x0, b.y0, b.x1, b.y1); });
            // Green is neither white nor the line colour, so any pixel of a panel drawn by mistake
            // fails the scan below.
            XSetForeground(display, gc, 0x00FF00);
            now(canvas, [&](DrawList& l) { fill_panel(l, gc, style, {1, 2, 3}, true, 1.0, b.x0, b.y0, b.x1, b.y1,
                       false); });
        }
    }
    // Outlines of a zero-width box are a line; nothing else may be painted, in
    // particular no fill wrapped round to a huge size.
    const std::vector<std::uint32_t> px = area(0, 0, 400, 300);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const std::uint32_t p = px[static_cast<std::size_t>(y * 400 + x)];
            if (p == white) continue;
            ASSERT_EQ(p, 0x0000A0u) << x << "," << y;
        }
    }
    // The scan lets the line colour through everywhere, so these two points, away from the boxes,
    // catch an outline that has spread across the canvas.
    EXPECT_EQ(at(10, 10), white);
    EXPECT_EQ(at(300, 200), white);
}

TEST_F(ShapesX, plain_fill_and_stroke_always_pair) {
    rounded_look().look_enabled = false;
    now(canvas, [&](DrawList& l) {
        fill_rounded(l, gc, style, 20, 20, 80, 60);
        const std::size_t filled = l.entries().size();
        stroke_rounded(l, gc, style, 20, 20, 80, 60);
        EXPECT_GT(l.entries().size(), filled);
    });
    // The fill also covers row 20, so finding the line colour here shows that the outline was
    // drawn, and drawn last.
    EXPECT_EQ(at(50, 20), 0x0000A0u);
}

// ---- the composited branch: pixels belong to the compositor, so these check
// only who draws what.

TEST_F(ShapesX, outline_after_a_composited_fill_is_skipped_when_thin) {
    rounded_look().look_enabled = true;
    if (!compositor_draws()) GTEST_SKIP() << "the compositor refuses boxes here";
    record([&](DrawList& l) {
        fill_rounded(l, gc, style, 40, 40, 140, 100);
        // Returns from the lambda only, which is enough to keep the next line from indexing an
        // empty list. Nothing is sent to the server in this case; only the recorded entries count.
        ASSERT_EQ(l.entries().size(), 1u);
        EXPECT_EQ(l.entries()[0].kind, DrawEntry::Kind::composite);
        // The style's border is 1, and the composited box stands in for an outline that thin, so
        // the list must not grow. With a border of 2, as in the next case, the stroke is drawn.
        stroke_rounded(l, gc, style, 40, 40, 140, 100);
        EXPECT_EQ(l.entries().size(), 1u);
        // The pairing is used up: the next outline of that box is drawn.
        stroke_rounded(l, gc, style, 40, 40, 140, 100);
        EXPECT_GT(l.entries().size(), 1u);
        // Another box does not pair.
        fill_rounded(l, gc, style, 40, 40, 140, 100);
        // Counted after the second fill, so any growth comes from the stroke alone. That box is
        // one pixel wider (141 instead of 140), which is enough to break the pairing.
        const std::size_t before = l.entries().size();
        stroke_rounded(l, gc, style, 40, 40, 141, 100);
        EXPECT_GT(l.entries().size(), before);
    });
}

TEST_F(ShapesX, thick_outline_after_a_composited_fill_is_drawn) {
    rounded_look().look_enabled = true;
    if (!compositor_draws()) GTEST_SKIP() << "the compositor refuses boxes here";
    style.border_width = 2;
    now(canvas, [&](DrawList& l) {
        fill_rounded(l, gc, style, 40, 40, 140, 100);
        stroke_rounded(l, gc, style, 40, 40, 140, 100);
    });
    // The outline lies over whatever the compositor drew.
    EXPECT_EQ(at(90, 40), 0x0000A0u);
    EXPECT_EQ(at(40, 70), 0x0000A0u);
    EXPECT_EQ(at(140, 70), 0x0000A0u);
}

TEST_F(ShapesX, composited_panel_says_so_and_swaps_white_for_the_style) {
    rounded_look().look_enabled = true;
    if (!compositor_draws()) GTEST_SKIP() << "the compositor refuses boxes here";
    const RgbTriple bg = style.rgb[slot_background];
    const RgbTriple top = top_color(bg), bottom = bottom_color(bg);
    // A fallback to plain drawing would leave green at the centre and fail the range checks.
    XSetForeground(display, gc, 0x00FF00);
    bool composited = false;
    now(canvas, [&](DrawList& l) {
        composited = fill_panel(l, gc, style, {255, 255, 255}, true, 1.0, 50, 50, 250, 150, true);
    });
    EXPECT_TRUE(composited);
    const std::uint32_t centre = at(150, 100);
    const int r = static_cast<int>(centre >> 16), g = static_cast<int>(centre >> 8 & 255),
              b = static_cast<int>(centre & 255);
    // The centre lies somewhere on the vertical gradient, so the checks accept a range. For red
    // 200 the ends are 204 and 190, well below the 242 or more that an unswapped white would give.
    EXPECT_GE(r, std::min(top.r, bottom.r));
    EXPECT_LE(r, std::max(top.r, bottom.r));
    EXPECT_GE(g, std::min(top.g, bottom.g));
    EXPECT_LE(g, std::max(top.g, bottom.g));
    EXPECT_GE(b, std::min(top.b, bottom.b));
    EXPECT_LE(b, std::max(top.b, bottom.b));

    // Without the swap the panel keeps its white (the gradient stays light).
    composited = false;
    now(canvas, [&](DrawList& l) {
        composited = fill_panel(l, gc, style, {255, 255, 255}, true, 1.0, 50, 160, 250, 260, false);
    });
    EXPECT_TRUE(composited);
    // 242 is the bottom colour of white, the darkest value its gradient reaches.
    EXPECT_GE(at(150, 210) >> 16, 242u);
}

TEST_F(ShapesX, a_composited_box_entry_holds_every_pixel_it_changes) {
    rounded_look().look_enabled = true;
    if (!compositor_draws()) GTEST_SKIP() << "the compositor refuses boxes here";
    const DrawList list = record([&](DrawList& l) {
        fill_panel(l, gc, style, style.rgb[slot_background], true, 1.0, 100, 60, 300, 200, true);
        draw_box(l, gc, style, 20, 20, 60, 50);
    });
    ASSERT_EQ(list.entries().size(), 2u);
    std::vector<Rect> ink;
    for (const DrawEntry& e : list.entries()) {
        EXPECT_EQ(e.kind, DrawEntry::Kind::composite);
        ASSERT_EQ(e.boxes_n, 1u);
        // An entry refers to its boxes by start index and count in the list's shared array, so
        // this index is valid only after the count has been checked.
        ink.push_back(list.boxes()[e.boxes_at]);
    }
    EXPECT_TRUE(ink[0].contains(Rect{100, 60, 300, 200}));
    EXPECT_TRUE(ink[1].contains(Rect{20, 20, 60, 50}));
    // The shadow falls below the box.
    EXPECT_GT(ink[0].y1, 200);
    // The bounds were read from the recording before anything was painted; the replay then shows
    // whether the pixels keep to them.
    replay(list);
    const std::vector<std::uint32_t> pixels = area(0, 0, 400, 230);
    long long changed_outside = 0;
    for (int y = 0; y < 230; ++y) {
        for (int x = 0; x < 400; ++x) {
            // A pixel is tested as a 1 x 1 box, since the right and bottom edges of a Rect are
            // exclusive. Shadow pixels are allowed as long as the entry's box includes them.
            const bool inside = ink[0].contains({x, y, x + 1, y + 1}) ||
                                ink[1].contains({x, y, x + 1, y + 1});
            if (!inside && pixels[static_cast<std::size_t>(y) * 400 + x] != white) ++changed_outside;
        }
    }
    EXPECT_EQ(changed_outside, 0);
}

TEST(ShapesSixteenBit, the_look_falls_back_to_plain_drawing) {
    XvfbServer server("640x480x16");
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    Display* display = open_display(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    // Guards the premise of the case: on a deeper screen the look could be composited and the two
    // halves would rightly differ.
    ASSERT_EQ(DefaultDepth(display, screen), 16);
    no_cache_state() = 0;
    const Window window = map_test_window(display, 300, 200, WhitePixel(display, screen));
    GC gc = DefaultGC(display, screen);
    Style style;
    style.rgb = {RgbTriple{200, 30, 60}, RgbTriple{20, 20, 20}, RgbTriple{0, 0, 160},
                 RgbTriple{0, 0, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        const RgbTriple c = style.rgb[i];
        style.pixel[i] = alloc_color(display, screen, c.r, c.g, c.b);
    }
    style.rgb_known = true;
    style.corner_radius = 6;

    auto now = [&](Window w, const std::function<void(DrawList&)>& draw) {
        draw_now(display, w, draw);
    };
    // Draws the same four shapes shifted down by dy. They span rows 10 to 50, so the 60-row bands
    // compared below also take in nearby rows, where a shadow would show up as a difference.
    auto draw_all = [&](int dy) {
        now(window, [&](DrawList& l) { draw_box(l, gc, style, 10, 10 + dy, 110, 50 + dy); });
        now(window, [&](DrawList& l) { draw_button_face(l, gc, style, 130, 10 + dy, 230, 50 + dy); });
        now(window, [&](DrawList& l) { fill_rounded(l, gc, style, 240, 10 + dy, 290, 50 + dy); });
        now(window, [&](DrawList& l) { stroke_rounded(l, gc, style, 240, 10 + dy, 290, 50 + dy); });
    };
    {
        const LookScope look(true);
        draw_all(0);
    }
    {
        const LookScope look(false);
        draw_all(100);
    }
    EXPECT_EQ(read_pixels(display, window, 0, 0, 300, 60),
              read_pixels(display, window, 0, 100, 300, 60));
    // Two blank bands would also compare equal, so this makes sure that the first box was really
    // painted. It compares with the allocated pixel, because a 16-bit pixel cannot hold 0xC81E3C.
    EXPECT_EQ(pixel_at(display, window, 50, 30), style.background());
}

}  // namespace

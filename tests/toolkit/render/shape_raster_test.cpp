// The shape rasteriser, without a display.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/shape_raster.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// The look's default shape: 1-pixel outline, shadow 6 down with a 16-pixel edge.
ShapeParams shape(int w, int h, int r, double sa) {
    ShapeParams p;
    p.W = w;
    p.H = h;
    p.R = r;
    p.SA = sa;
    p.TOP = {201, 100, 51};
    p.BOTTOM = {101, 200, 251};
    p.BORDER = {10, 20, 30};
    p.BEHIND = {13, 17, 23};
    return p;
}

// The image pixel over box coordinates (m, l).
std::uint32_t at(const RenderedShape& s, int m, int l) {
    return s.pixels[static_cast<std::size_t>(l + s.M) * s.IW + (m + s.M)];
}

std::uint32_t alpha(std::uint32_t px) { return px >> 24; }

long round_half_away(double v) { return std::lround(v); }

std::uint32_t argb(long a, long r, long g, long b) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

double smoothstep(double t) { return t <= 0 ? 0 : t >= 1 ? 1 : t * t * (3 - 2 * t); }

TEST(ShapeMarginTest, margin_follows_the_shadow_settings) {
    struct Case {
        const char* name;
        double sa;
        int soff, sblur, margin;
    } cases[] = {
        {"no shadow", 0.0, 6, 16, 2},        {"negative strength", -0.3, 6, 16, 2},
        {"default shadow", 0.45, 6, 16, 24}, {"shadow moved up", 0.45, -6, 16, 24},
        {"hard shadow", 0.45, 6, 0, 8},      {"absurd offset", 0.45, INT_MIN, 16, INT_MAX},
    };
    for (const Case& c : cases) {
        ShapeParams p = shape(40, 20, 10, c.sa);
        p.SOFF = c.soff;
        p.SBLUR = c.sblur;
        EXPECT_EQ(shape_margin(p), c.margin) << c.name;
    }
}

TEST(RenderShapeTest, image_is_the_box_plus_its_margin_on_each_side) {
    for (double sa : {0.0, 0.45}) {
        const RenderedShape s = render_shape_argb(shape(40, 20, 10, sa));
        EXPECT_EQ(s.M, sa > 0 ? 24 : 2);
        EXPECT_EQ(s.IW, 40 + 2 * s.M);
        EXPECT_EQ(s.IH, 20 + 2 * s.M);
        EXPECT_EQ(s.pixels.size(), static_cast<std::size_t>(s.IW) * s.IH);
    }
}

TEST(RenderShapeTest, without_shadow_nothing_outside_the_box_has_alpha) {
    const RenderedShape s = render_shape_argb(shape(40, 20, 10, 0.0));
    ASSERT_EQ(s.M, 2);
    for (int l = -s.M; l < 20 + s.M; ++l) {
        for (int m = -s.M; m < 40 + s.M; ++m) {
            const bool in_box = m >= 0 && m < 40 && l >= 0 && l < 20;
            if (!in_box) {
                EXPECT_EQ(at(s, m, l), 0u) << m << "," << l;
            }
        }
    }
    // The straight parts of the edge are fully covered (the sides are
    // half circles).
    for (int m = 10; m < 30; ++m) {
        EXPECT_EQ(alpha(at(s, m, 0)), 255u) << m;
        EXPECT_EQ(alpha(at(s, m, 19)), 255u) << m;
    }
}

TEST(RenderShapeTest, shadow_reaches_2_rows_above_14_below_and_8_to_the_sides) {
    // At full strength even the faintest shadow pixel (t = 1/32, strength
    // 0.0029) keeps an alpha of 1, so alpha shows where the strength is not 0.
    const int W = 60, H = 40;
    const RenderedShape s = render_shape_argb(shape(W, H, 8, 1.0));
    auto reach = [&](int m, int l, int dm, int dl) {
        int n = 0;
        for (m += dm, l += dl; alpha(at(s, m, l)) > 0; m += dm, l += dl) ++n;
        return n;
    };
    EXPECT_EQ(reach(W / 2, 0, 0, -1), 2);
    EXPECT_EQ(reach(W / 2, H - 1, 0, 1), 14);
    EXPECT_EQ(reach(0, H / 2, -1, 0), 8);
    EXPECT_EQ(reach(W - 1, H / 2, 1, 0), 8);
    // Beyond that reach the image is clear all the way to its border.
    EXPECT_EQ(at(s, W / 2, -3), 0u);
    EXPECT_EQ(at(s, W / 2, H + 14), 0u);
    EXPECT_EQ(at(s, -9, H / 2), 0u);
    EXPECT_EQ(at(s, W + 8, H / 2), 0u);
}

TEST(RenderShapeTest, interior_pixels_are_exactly_the_row_colour) {
    const int W = 40, H = 20, R = 4;
    const ShapeParams p = shape(W, H, R, 0.45);
    const RenderedShape s = render_shape_argb(p);
    const RenderedShape o = render_shape_opaque(p);
    for (int l = 2; l <= H - 3; ++l) {
        const double f = l / 19.0;
        const long r = round_half_away(201 + (101 - 201) * f);
        const long g = round_half_away(100 + (200 - 100) * f);
        const long b = round_half_away(51 + (251 - 51) * f);
        for (int m = R + 1; m <= W - R - 2; ++m) {
            EXPECT_EQ(at(s, m, l), argb(255, r, g, b)) << m << "," << l;
            EXPECT_EQ(at(o, m, l), argb(0, r, g, b)) << m << "," << l;
        }
    }
}

// A 40 x 20 box with radius 4: half sizes 20 and 10, inner rectangle
// 16 x 6 half sizes, so a pixel centre (m + 0.5, l + 0.5) lies
// qx = |m + 0.5 - 20| - 16 and qy = |l + 0.5 - 10| - 6 past it.
TEST(RenderShapeTest, corner_pixel_outside_the_outline_blends_border_over_shadow) {
    const RenderedShape s = render_shape_argb(shape(40, 20, 4, 0.45));
    // (1, 0): qx 2.5, qy 3.5, outside the inner rectangle on both axes.
    const double dist = std::sqrt(2.5 * 2.5 + 3.5 * 3.5) - 4;  // 0.301
    const double cov = 0.5 - dist;                             // 0.199
    // The shadow box is 6 rows lower: qy = |0 - 6 + 0.5 - 10| - 6 = 9.5.
    const double sd = std::sqrt(2.5 * 2.5 + 9.5 * 9.5) - 4;
    const double sh = 0.45 * smoothstep(0.5 - sd / 16);
    const double a = sh * (1 - cov) + cov;
    // dist + BW > BW: the outline band gives the border colour itself.
    const std::uint32_t expected =
        argb(round_half_away(255 * a), round_half_away(10 * cov / a), round_half_away(20 * cov / a),
             round_half_away(30 * cov / a));
    EXPECT_EQ(expected, argb(55, 9, 18, 27));
    EXPECT_EQ(at(s, 1, 0), expected);
}

TEST(RenderShapeTest, corner_pixel_inside_the_outline_mixes_gradient_and_border) {
    const RenderedShape s = render_shape_argb(shape(40, 20, 4, 0.45));
    // (1, 1): qx = qy = 2.5.
    const double dist = std::sqrt(2.5 * 2.5 + 2.5 * 2.5) - 4;  // -0.464
    const double cov = 0.5 - dist;                             // 0.964
    const double u = dist + 1;                                 // (dist + BW) / BW
    // Row 1 of 20: one nineteenth of the way from TOP to BOTTOM.
    const long row[3] = {round_half_away(201 - 100 / 19.0), round_half_away(100 + 100 / 19.0),
                         round_half_away(51 + 200 / 19.0)};
    const long border[3] = {10, 20, 30};
    long c[3];
    for (int i = 0; i < 3; ++i) c[i] = round_half_away(row[i] + (border[i] - row[i]) * u);
    const double sd = std::sqrt(2.5 * 2.5 + 8.5 * 8.5) - 4;  // qy = |1 - 6 + 0.5 - 10| - 6
    const double sh = 0.45 * smoothstep(0.5 - sd / 16);
    const double a = sh * (1 - cov) + cov;
    const std::uint32_t expected =
        argb(round_half_away(255 * a), round_half_away(c[0] * cov / a),
             round_half_away(c[1] * cov / a), round_half_away(c[2] * cov / a));
    EXPECT_EQ(expected, argb(246, 96, 59, 45));
    EXPECT_EQ(at(s, 1, 1), expected);
}

TEST(RenderShapeTest, straight_edge_is_half_way_to_the_border_rounded_away_from_zero) {
    const RenderedShape s = render_shape_argb(shape(40, 20, 4, 0.45));
    // Top row, middle: dist -0.5, full coverage, u = 0.5; row 0 is TOP.
    // 201 + (10 - 201) / 2 = 105.5 and 51 + (30 - 51) / 2 = 40.5 round up.
    EXPECT_EQ(at(s, 20, 0), argb(255, 106, 60, 41));
    // Left column, middle row (row 10: 201 - 1000 / 19 = 148.37 -> 148,
    // 100 + 1000 / 19 = 152.63 -> 153, 51 + 2000 / 19 = 156.26 -> 156).
    EXPECT_EQ(at(s, 0, 10),
              argb(255, round_half_away((148 + 10) / 2.0), round_half_away((153 + 20) / 2.0),
                   round_half_away((156 + 30) / 2.0)));
}

TEST(RenderShapeTest, wider_outline_band_ramps_over_its_width) {
    ShapeParams p = shape(40, 20, 4, 0.0);
    p.BW = 2;
    const RenderedShape s = render_shape_argb(p);
    // Row 10, left side: column 0 has dist -0.5 (u 0.75), column 1 -1.5
    // (u 0.25), column 2 -2.5 (outside the band).
    const long row[3] = {148, 153, 156};
    const long border[3] = {10, 20, 30};
    const double u[3] = {0.75, 0.25, 0.0};
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(at(s, m, 10), argb(255, round_half_away(row[0] + (border[0] - row[0]) * u[m]),
                                     round_half_away(row[1] + (border[1] - row[1]) * u[m]),
                                     round_half_away(row[2] + (border[2] - row[2]) * u[m])))
            << m;
    }
}

TEST(RenderShapeTest, shadow_below_the_box_is_black_with_the_smoothstep_alpha) {
    const RenderedShape s = render_shape_argb(shape(40, 20, 4, 0.45));
    // Three rows below the box the shifted box is 2.5 away on the inside
    // (qy = |23 - 6 + 0.5 - 10| - 6 = 1.5, so sd = 1.5 - 4).
    const double t = 0.5 - (1.5 - 4) / 16;
    EXPECT_EQ(at(s, 20, 23), argb(round_half_away(255 * 0.45 * smoothstep(t)), 0, 0, 0));
    EXPECT_EQ(at(s, 20, 23), argb(83, 0, 0, 0));
}

TEST(RenderShapeTest, opaque_corner_pixel_mixes_box_over_shadowed_backdrop) {
    const RenderedShape o = render_shape_opaque(shape(40, 20, 4, 0.45));
    const double dist = std::sqrt(2.5 * 2.5 + 3.5 * 3.5) - 4;
    const double cov = 0.5 - dist;
    const double sd = std::sqrt(2.5 * 2.5 + 9.5 * 9.5) - 4;
    const double sh = 0.45 * smoothstep(0.5 - sd / 16);
    const long behind[3] = {13, 17, 23};
    const long border[3] = {10, 20, 30};
    long c[3];
    for (int i = 0; i < 3; ++i) {
        const long g = round_half_away(behind[i] - behind[i] * sh);
        c[i] = round_half_away(g + (border[i] - g) * cov);
    }
    EXPECT_EQ(at(o, 1, 0), argb(0, c[0], c[1], c[2]));
    EXPECT_EQ(at(o, 1, 0), argb(0, 12, 18, 24));
    // Far outside the shadow the backdrop shows unchanged.
    EXPECT_EQ(at(o, -20, -20), argb(0, 13, 17, 23));
}

TEST(RenderShapeTest, flat_box_of_one_row_uses_the_top_colour) {
    const RenderedShape s = render_shape_argb(shape(10, 1, 0, 0.0));
    ASSERT_FALSE(s.pixels.empty());
    // One row: the whole box is its outline band, half way to the border.
    EXPECT_EQ(at(s, 5, 0), argb(255, 106, 60, 41));
}

TEST(RenderShapeTest, absurd_sizes_are_refused_without_overflow) {
    struct Case {
        const char* name;
        int w, h, soff, sblur;
    } cases[] = {
        {"negative width", -5, 20, 6, 16},
        {"negative height", 20, INT_MIN, 6, 16},
        {"beyond 16-bit coordinates", 32768, 10, 6, 16},
        {"image too large", 8000, 8000, 6, 16},
        {"margin overflows", 40, 20, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        ShapeParams p = shape(c.w, c.h, 0, 0.45);
        p.SOFF = c.soff;
        p.SBLUR = c.sblur;
        EXPECT_TRUE(render_shape_argb(p).pixels.empty()) << c.name;
        EXPECT_TRUE(render_shape_opaque(p).pixels.empty()) << c.name;
        EXPECT_EQ(cached_shape_entry(p), nullptr) << c.name;
    }
}

TEST(RenderShapeTest, out_of_range_colours_and_strengths_stay_in_their_bytes) {
    ShapeParams p = shape(30, 30, 15, 7.5);
    p.TOP = {-300, 999, 128};
    p.BOTTOM = {1000, -1, 128};
    const RenderedShape s = render_shape_argb(p);
    ASSERT_FALSE(s.pixels.empty());
    // Channels are clamped, never carried into the next byte.
    EXPECT_EQ(at(s, 15, 15), argb(255, 255, 255, 128));
    // A strength beyond 1 counts as 1: six rows below the box the shifted
    // box's edge is 0.508 away (qx 0.5, qy |36 - 6 + 0.5 - 15| = 15.5).
    const double sd = std::sqrt(0.5 * 0.5 + 15.5 * 15.5) - 15;
    EXPECT_EQ(at(s, 15, 36), argb(round_half_away(255 * smoothstep(0.5 - sd / 16)), 0, 0, 0));
}

}  // namespace

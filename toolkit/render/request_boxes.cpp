/*
 * Computes boxes that cover the pixels of lines, joins, text and arcs, erring on the large side
 * where the exact shape is costly or unknown. A polyline first has its GC's width and join style
 * read, then a reach derived from them, and each segment is boxed with that reach. Mitred corners
 * get boxes of their own afterwards, since their tips stick out further. Boxes are half-open, so
 * one is added past the last pixel.
 */
#include "toolkit/render/request_boxes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

// An unreadable GC yields width 32768, so the boxes come out far too large rather than too small.
LineStyle line_style(Display* display, GC gc) {
    XGCValues v{};
    if (!XGetGCValues(display, gc, GCLineWidth | GCJoinStyle, &v)) return {1 << 15, false};
    return {std::max(v.line_width, 1), v.join_style == JoinMiter};
}

// Half the width, plus one pixel for rounding: width 1 reaches 1, width 5 reaches 3.
long long body_reach(const LineStyle& s) { return s.width / 2 + 1; }

Rect grown(Rect a, long long by) { return {a.x0 - by, a.y0 - by, a.x1 + by, a.y1 + by}; }

Rect segment_box(long long x0, long long y0, long long x1, long long y1, long long reach) {
    return grown({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1},
                 reach);
}

// A mitred join reaches out to its tip, on the bisector outside the angle,
// half the width over the sine of half the angle from the joint (the server
// bevels joins sharper than 11 degrees instead, which stay within the half
// width).
void polyline_boxes(Display* display, GC gc, const XPoint* p, int n, int mode,
                    const std::function<void(Rect)>& note) {
    const LineStyle style = line_style(display, gc);
    const long long reach = body_reach(style);
    std::vector<std::pair<long long, long long>> pts;
    pts.reserve(static_cast<std::size_t>(n));
    long long x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        // Relative points are summed in 64 bits, so a long run of 16-bit offsets cannot overflow.
        if (mode == CoordModePrevious && i > 0) {
            x += p[i].x;
            y += p[i].y;
        } else {
            x = p[i].x;
            y = p[i].y;
        }
        pts.emplace_back(x, y);
    }
    // A single point has no segment, so the loop below would note nothing for it.
    if (pts.size() == 1) note(segment_box(x, y, x, y, reach));
    for (std::size_t i = 1; i < pts.size(); ++i)
        note(segment_box(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, reach));
    if (!style.miter) return;
    const double half = static_cast<double>(style.width) / 2;
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const double px = static_cast<double>(pts[i].first), py = static_cast<double>(pts[i].second);
        double ux = static_cast<double>(pts[i - 1].first) - px;
        double uy = static_cast<double>(pts[i - 1].second) - py;
        double vx = static_cast<double>(pts[i + 1].first) - px;
        double vy = static_cast<double>(pts[i + 1].second) - py;
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        // Without a length there is no direction to divide by. The square reaches 10.5 half widths
        // because the sharpest mitre kept below reaches 1 / 0.0958, about 10.44.
        if (lu == 0 || lv == 0) {
            // A repeated point: its join's direction is not worth working out.
            note(segment_box(pts[i].first, pts[i].second, pts[i].first, pts[i].second,
                             static_cast<long long>(std::ceil(10.5 * half)) + 2));
            continue;
        }
        ux /= lu;
        uy /= lu;
        vx /= lv;
        vy /= lv;
        // Rounding can push the dot product just past 1, which would put a negative number under
        // the root.
        const double cosine = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
        const double s = std::sqrt((1 - cosine) / 2);  // sine of half the angle
        // Both unit vectors point away from the joint, so their negated sum points out of the
        // corner. Width 10 at a right angle gives s = 0.707 and a tip 7.07 pixels out.
        const double bx = -(ux + vx), by = -(uy + vy), lb = std::hypot(bx, by);
        if (s < 0.0958 || lb < 1e-9) continue;  // bevelled, or straight on
        const double ext = half / s;
        const double tx = px + bx / lb * ext, ty = py + by / lb * ext;
        note({static_cast<long long>(std::floor(std::min(px, tx))) - 2,
              static_cast<long long>(std::floor(std::min(py, ty))) - 2,
              static_cast<long long>(std::ceil(std::max(px, tx))) + 3,
              static_cast<long long>(std::ceil(std::max(py, ty))) + 3});
    }
}

Rect string_box(XFontStruct* font, int x, int y, std::string_view text) {
    // Quarter limits leave room to move or grow the box without overflow.
    if (!font) return {LLONG_MIN / 4, LLONG_MIN / 4, LLONG_MAX / 4, LLONG_MAX / 4};
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XTextExtents(font, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)), &direction, &ascent, &descent,
                 &overall);
    return {
        static_cast<long long>(x) + overall.lbearing, static_cast<long long>(y) - overall.ascent,
        static_cast<long long>(x) + overall.rbearing, static_cast<long long>(y) + overall.descent};
}

Rect arcs_box(const XArc* arcs, int n) {
    // Starts inside out, so the first arc replaces every edge and no arcs leave an empty box. Line
    // width is not included.
    Rect box{LLONG_MAX, LLONG_MAX, LLONG_MIN, LLONG_MIN};
    for (int i = 0; i < n; ++i) {
        const XArc& a = arcs[i];
        box = {std::min<long long>(box.x0, a.x), std::min<long long>(box.y0, a.y),
               std::max<long long>(box.x1, static_cast<long long>(a.x) + a.width + 1),
               std::max<long long>(box.y1, static_cast<long long>(a.y) + a.height + 1)};
    }
    return box;
}

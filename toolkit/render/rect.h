// Pixel rectangles of the toolkit's drawing: window areas, placements and
// the shapes drawn there.
#pragma once

#include <algorithm>
#include <vector>

// Pixels [x0, x1) x [y0, y1), in image or window coordinates; 64 bits so
// that any placement can be moved and clipped without overflow.
struct Rect {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long long width() const { return x1 - x0; }
    long long height() const { return y1 - y0; }
    long long area() const { return empty() ? 0 : width() * height(); }
    bool contains(const Rect& r) const {
        return x0 <= r.x0 && y0 <= r.y0 && r.x1 <= x1 && r.y1 <= y1;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The pixels in both a and b.
inline Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// r moved by (dx, dy).
inline Rect moved(const Rect& r, long long dx, long long dy) {
    return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
}

// The smallest rectangle holding a and b (either may be empty).
inline Rect bounding(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The parts of `a` outside every one of `holes`, as rectangles.
std::vector<Rect> areas_outside(const Rect& a, const std::vector<Rect>& holes);

// The pixels of all `areas` as rectangles that do not overlap, in bands from
// top to bottom.
std::vector<Rect> union_areas(const std::vector<Rect>& areas);

#include "toolkit/render/rect.h"

#include <utility>

std::vector<Rect> areas_outside(const Rect& a, const std::vector<Rect>& holes) {
    std::vector<Rect> parts, next;
    if (!a.empty()) parts.push_back(a);
    for (const Rect& h : holes) {
        next.clear();
        for (const Rect& p : parts) {
            const Rect cut = intersect(p, h);
            if (cut.empty()) {
                next.push_back(p);
                continue;
            }
            // Above and below the cut, full width; beside it, its height.
            for (const Rect& piece :
                 {Rect{p.x0, p.y0, p.x1, cut.y0}, Rect{p.x0, cut.y1, p.x1, p.y1},
                  Rect{p.x0, cut.y0, cut.x0, cut.y1}, Rect{cut.x1, cut.y0, p.x1, cut.y1}}) {
                if (!piece.empty()) next.push_back(piece);
            }
        }
        std::swap(parts, next);
    }
    return parts;
}

std::vector<Rect> union_areas(const std::vector<Rect>& areas) {
    std::vector<Rect> by_top;
    std::vector<long long> edges;
    for (const Rect& a : areas) {
        if (a.empty()) continue;
        by_top.push_back(a);
        edges.push_back(a.y0);
        edges.push_back(a.y1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::sort(by_top.begin(), by_top.end(), [](const Rect& a, const Rect& b) { return a.y0 < b.y0; });

    // Each band between two edges is crossed all the way down by the
    // rectangles in force there (kept in order of their left sides); its
    // spans, merged, continue the rectangles of the band above when they are
    // the same spans.
    std::vector<Rect> out, active;
    std::vector<std::pair<long long, long long>> spans, above;
    std::size_t above_from = 0;  // out[above_from...] are the band above's
    std::size_t next = 0;        // the next of by_top to come into force
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const long long top = edges[e], bottom = edges[e + 1];
        std::erase_if(active, [&](const Rect& a) { return a.y1 <= top; });
        for (; next < by_top.size() && by_top[next].y0 <= top; ++next) {
            const Rect& a = by_top[next];
            active.insert(std::upper_bound(active.begin(), active.end(), a,
                                           [](const Rect& x, const Rect& y) { return x.x0 < y.x0; }),
                          a);
        }
        spans.clear();
        for (const Rect& a : active) {
            if (!spans.empty() && a.x0 <= spans.back().second) {
                spans.back().second = std::max(spans.back().second, a.x1);
            } else {
                spans.emplace_back(a.x0, a.x1);
            }
        }
        if (!spans.empty() && spans == above && out.size() > above_from && out.back().y1 == top) {
            for (std::size_t i = above_from; i < out.size(); ++i) out[i].y1 = bottom;
            continue;
        }
        above_from = out.size();
        for (const auto& [x0, x1] : spans) out.push_back({x0, top, x1, bottom});
        std::swap(above, spans);
    }
    return out;
}

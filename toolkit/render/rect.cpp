#include "toolkit/render/rect.h"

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

// Placeholder until the compositor lands: every box falls back to plain drawing.
#include "toolkit/render/composite.h"

bool composite_box(Display*, Window, GC, int, int, int, int, int, RgbTriple, RgbTriple, RgbTriple,
                   double, std::optional<RgbTriple>) {
    return false;
}

std::size_t shape_cache_size() { return 0; }

// Text measuring through a width cache, eliding, and centred captions.
#pragma once

#include "toolkit/render/frame.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>

// Width in pixels of `text` in `font`; 8 pixels per byte when font is null.
int text_width(XFontStruct* font, std::string_view text);

// `text` shortened to `max_width` pixels in the style's font, the cut marked
// with "..." where that fits.
std::string elide_text(const Style& style, std::string_view text, int max_width);

// Draws `text` centred in the box (x0, y0)-(x1, y1), elided to fit inside the
// horizontal insets, in the style's text colour.
void draw_button_text(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1,
                      std::string_view text);

// Horizontal inset of captions and label text: 2, or larger in the rounded look.
int text_inset(const Style& style);

// Entries in the text-width cache (for tests and benchmarks).
std::size_t text_width_cache_size();

#include "toolkit/widgets/button.h"

#include "toolkit/render/rounded.h"
#include "toolkit/render/text.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// An outline `inset` pixels inside the button's edges; a box too small for it
// collapses to a zero-sized rectangle rather than a negative one.
void draw_inner_outline(const Button& button, DrawList& list, const Style& style, int inset) {
    const int w = std::max(button.width() - 2 * inset, 0);
    const int h = std::max(button.height() - 2 * inset, 0);
    XSetForeground(button.display, button.gc, style.line());
    list.rectangle(button.gc, button.left + inset, button.top + inset, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
}

}  // namespace

Button::Button(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
               int width, int height)
    : Widget(display, screen, window, gc, styles, x, y, width, height, "GtkButton", "Button") {}

void Button::draw() {
    if (!visible || !display) return;
    draw_now(display, window, [this](DrawList& list) { draw(list); });
    XFlush(display);
}

void Button::draw(DrawList& list) {
    if (!visible) return;
    Style style = resolve_style(*this);
    if (!enabled) style = with_text_color(*this, style, disabled_rgb);
    if (pressed) {
        // The composited face is built from the RGB triple and the plain one
        // from the pixel, so both must name the shade for either look.
        std::swap(style.pixel[slot_background], style.pixel[slot_shade]);
        style.rgb[slot_background] = style.rgb[slot_shade];
    }

    draw_button_face(list, gc, style, left, top, right, bottom);
    if (hovered) draw_inner_outline(*this, list, style, 1);
    {
        // The caption of a button lower than its font would reach past the
        // button's edges: its baseline as draw_button_text centres it, its
        // glyphs no further than the font's largest ones.
        WidgetClip clip(*this, list);
        if (style.font && !text.empty()) {
            const double band =
                static_cast<double>(height()) + style.font->ascent - style.font->descent;
            const long long baseline = top + static_cast<long long>(std::floor(band / 2));
            clip.cover(left, baseline - style.font->max_bounds.ascent, right,
                       baseline + style.font->max_bounds.descent);
        }
        draw_button_text(list, gc, style, left, top, right, bottom, text);
    }
    // Last, so the focus ring lies over the caption.
    if (focused) draw_inner_outline(*this, list, style, 3);
}

void Button::activate() {
    if (response != 0) {
        responded = true;
        last_response = response;
    }
    if (on_click) {
        // The action may reassign on_click (or redraw everything); running a
        // copy keeps the callable alive for the whole call.
        const std::function<void()> action = on_click;
        action();
    }
}

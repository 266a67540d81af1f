#include "toolkit/widgets/widget.h"

#include <algorithm>
#include <climits>
#include <utility>

Widget::Widget(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
               int width, int height, std::string class_name, std::string text)
    : display(display),
      screen(screen),
      window(window),
      gc(gc),
      styles(styles),
      left(x),
      top(y),
      right(x + width),
      bottom(y + height),
      class_name(std::move(class_name)),
      text(std::move(text)) {}

Style resolve_style(const Widget& widget) {
    // A widget built without a registry draws like one whose registry is
    // empty: the fallback style with no font.
    if (!widget.styles) return Style{};
    return style_for(*widget.styles, widget.style_name);
}

Style with_text_color(const Widget& widget, Style style, RgbTriple rgb) {
    // Pixels belong to the registry's connection; the widget's own display
    // and screen are only a stand-in when it has no registry.
    Display* display = widget.styles ? widget.styles->display : widget.display;
    int screen = widget.styles ? widget.styles->screen : widget.screen;
    style.pixel[slot_text] = alloc_color(display, screen, rgb.r, rgb.g, rgb.b);
    style.rgb[slot_text] = rgb;
    style.rgb_known = true;
    return style;
}

WidgetClip::~WidgetClip() { release(); }

void WidgetClip::release() {
    if (clipped_) list_.clear_clip(widget_.gc);
    clipped_ = false;
}

void WidgetClip::cover(long long x0, long long y0, long long x1, long long y1) {
    if (clipped_ || x1 <= x0 || y1 <= y0) return;
    const Widget& w = widget_;
    if (x0 >= w.left && y0 >= w.top && x1 <= w.right && y1 <= w.bottom) return;
    auto coord = [](int v) { return static_cast<short>(std::clamp(v, SHRT_MIN, SHRT_MAX)); };
    auto size = [](int v) { return static_cast<unsigned short>(std::clamp(v, 0, USHRT_MAX)); };
    XRectangle own{coord(w.left), coord(w.top), size(w.width()), size(w.height())};
    list_.set_clip(w.gc, &own, 1);
    clipped_ = true;
}

void WidgetClip::cover_text(XFontStruct* font, long long x, long long y, std::string_view text) {
    if (clipped_ || !font || text.empty()) return;
    // Ink may reach past the advance width (a slanted or wide glyph), so the
    // glyphs' own extents decide, measured on the client.
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct ink{};
    XTextExtents(font, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)),
                 &direction, &ascent, &descent, &ink);
    cover(x + ink.lbearing, y - ink.ascent, x + ink.rbearing, y + ink.descent);
}

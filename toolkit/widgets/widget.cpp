#include "toolkit/widgets/widget.h"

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

#include "toolkit/widgets/draw_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Appends fields to a byte string: numbers by their bytes, strings and lists
// length first, so no two different records pack alike.
class Packer {
public:
    template <typename T>
        requires std::is_arithmetic_v<T>
    Packer& operator<<(T value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out_.append(bytes, sizeof value);
        return *this;
    }
    Packer& operator<<(const std::string& text) {
        *this << text.size();
        out_ += text;
        return *this;
    }
    Packer& operator<<(const RgbTriple& rgb) { return *this << rgb.r << rgb.g << rgb.b; }
    template <typename T>
    Packer& operator<<(const std::vector<T>& items) {
        *this << items.size();
        for (const T& item : items) *this << item;
        return *this;
    }
    Packer& operator<<(const Candle& c) { return *this << c.open << c.high << c.low << c.close; }
    Packer& operator<<(const Series& s) {
        return *this << s.name << s.rgb << s.kind << s.values << s.candles << s.up_rgb << s.down_rgb;
    }
    Packer& operator<<(const ListColumn& c) { return *this << c.title << c.width; }
    Packer& operator<<(const Widget& w) {
        // The connection, window, GC and style registry are fixed for a
        // widget's life; their identities still count.
        return *this << reinterpret_cast<std::uintptr_t>(w.display) << w.screen << w.window
                     << reinterpret_cast<std::uintptr_t>(w.gc)
                     << reinterpret_cast<std::uintptr_t>(w.styles) << w.left << w.top << w.right
                     << w.bottom << w.class_name << w.text << w.style_name << w.visible
                     << w.enabled << w.focused;
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::string draw_state(const Label& l) {
    Packer p;
    p << static_cast<const Widget&>(l) << l.h_align << l.v_align << l.wrap << l.selectable
      << l.mnemonic << l.selection_start << l.selection_end << l.disabled_rgb << l.selection_rgb;
    return p.take();
}

std::string draw_state(const Button& b) {
    Packer p;
    p << static_cast<const Widget&>(b) << b.pressed << b.hovered << b.response << b.disabled_rgb
      << b.responded << b.last_response;
    return p.take();
}

std::string draw_state(const Graph& g) {
    Packer p;
    p << static_cast<const Widget&>(g) << g.series << g.x_labels << g.view_offset << g.view_span
      << g.auto_range << g.y_min << g.y_max << g.min_plot_margin << g.plot_margin
      << g.bottom_margin << g.dragging << g.drag_x << g.drag_offset << g.hovering << g.hover_x
      << g.hover_y << g.bg_rgb << g.grid_rgb << g.axis_rgb;
    return p.take();
}

std::string draw_state(const ListView& l) {
    Packer p;
    p << static_cast<const Widget&>(l) << l.view_mode << l.columns;
    // The line layouts show rows from first_visible on, each at least a pixel
    // high, so no row past the widget's height in rows can show; the report
    // layout shows as many as fit under its header. The icon grid starts at
    // the first row.
    std::size_t first = 0, end = l.rows.size();
    if (l.view_mode != view_icons) {
        long long shown = std::max(l.height(), 0);
        if (l.view_mode == view_report) {
            // As the draw counts them, a negative row height included; no
            // row shows without one.
            const long long lines =
                l.row_height == 0
                    ? 0
                    : (static_cast<long long>(l.height()) - l.header_height - 4) / l.row_height;
            shown = std::max(lines, 0LL);
        }
        first = std::min<std::size_t>(static_cast<std::size_t>(std::max(l.first_visible, 0)), end);
        end = std::min<std::size_t>(first + static_cast<std::size_t>(shown), end);
    }
    p << first << (end - first);
    for (std::size_t r = first; r < end; ++r) p << l.rows[r];
    p << l.selected
      << l.first_visible << l.header_height << l.row_height << l.body_rgb << l.selection_rgb
      << l.grid_rgb << l.disabled_rgb;
    return p.take();
}

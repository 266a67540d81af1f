#include "toolkit/widgets/graph.h"

#include "toolkit/render/rounded.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace {

// Limits written so that a NaN (from a caller's factor or a view field) ends
// up at the bound instead of travelling on; equal to std::min/std::max
// otherwise.
double at_most(double v, double bound) { return v < bound ? v : bound; }
double at_least(double v, double bound) { return v > bound ? v : bound; }

enum class KeyAction { zoom, reset, pan };

struct KeyBinding {
    unsigned long keysym;
    KeyAction action;
    double amount;  // zoom factor or pan fraction
};

// keysym     action              amount
constexpr KeyBinding key_bindings[] = {
    {XK_plus,  KeyAction::zoom,  0.8},
    {XK_equal, KeyAction::zoom,  0.8},
    {XK_minus, KeyAction::zoom,  1.25},
    {XK_r,     KeyAction::reset, 0},
    {XK_R,     KeyAction::reset, 0},
    {XK_Home,  KeyAction::reset, 0},
    {XK_Left,  KeyAction::pan,   -0.1},
    {XK_Right, KeyAction::pan,   0.1},
};

// The owner gets copies: whatever it writes through the pointers is dropped.
void notify(const Graph& g) {
    if (!g.on_view_changed) return;
    double offset = g.view_offset;
    double visible = g.visible_count();
    g.on_view_changed(&offset, &visible);
}

}  // namespace

void Graph::zoom(double factor, double anchor) {
    double n = point_count();
    if (n < 1) return;
    double cur = visible_count();
    double span = at_least(at_most(factor * cur, n), 5);
    // Keep the point under the anchor where it is.
    double a = view_offset + anchor * cur;
    double offset = at_least(at_most(a - anchor * span, n - span), 0);
    view_span = span;
    view_offset = offset;
    notify(*this);
}

bool Graph::press(int x, int y, int button) {
    if (!visible) return false;
    int radius = corner_radius_for(width(), height(), 0);
    if (!point_in_rounded_rect(x, y, left, top, right, bottom, radius)) return false;
    if (!enabled) return false;
    focused = true;

    double plot_width = static_cast<double>(width()) - plot_margin - 8;
    double f = 0;
    if (plot_width > 0) {
        f = (static_cast<double>(x) - left - plot_margin) / plot_width;
        f = std::clamp(f, 0.0, 1.0);
    }
    switch (button) {
        case Button4:
            zoom(0.8, f);
            return true;
        case Button5:
            zoom(1.25, f);
            return true;
        case Button1:
            drag_x = x;
            drag_offset = view_offset;
            dragging = true;
            return true;
        default:
            return false;
    }
}

void Graph::pointer_moved(int x, int y) {
    hovering = true;
    hover_x = x;
    hover_y = y;
    if (!dragging) return;
    double n = point_count();
    // From the drag start, not the last motion, so rounding never adds up.
    double moved = (static_cast<double>(drag_x) - x) / point_spacing();
    // A graph without plot width has no spacing to convert pixels with.
    if (!std::isfinite(moved)) moved = 0;
    double offset = at_least(at_most(drag_offset + moved, at_least(n - visible_count(), 0)), 0);
    view_offset = offset;
    notify(*this);
}

bool Graph::release(int button) {
    if (button != Button1 || !dragging) return false;
    dragging = false;
    return true;
}

bool Graph::key(unsigned long keysym) {
    if (!focused || !enabled) return false;
    for (const KeyBinding& binding : key_bindings) {
        if (binding.keysym != keysym) continue;
        switch (binding.action) {
            case KeyAction::zoom:
                zoom(binding.amount, 0.5);
                break;
            case KeyAction::reset:
                reset_view();
                break;
            case KeyAction::pan:
                pan_by(binding.amount);
                break;
        }
        return true;
    }
    return false;
}

void Graph::reset_view() {
    view_offset = 0;
    view_span = point_count();
    notify(*this);
}

void Graph::pan_by(double fraction) {
    double n = point_count();
    double v = visible_count();
    double offset = view_offset;
    if (fraction < 0)
        offset = at_least(view_offset + fraction * v, 0);
    else if (fraction > 0)
        offset = at_most(view_offset + fraction * v, at_least(n - v, 0));
    view_offset = offset;
    notify(*this);
}

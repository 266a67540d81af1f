#include "app/dispatch.h"

#include "app/window_contents.h"
#include "toolkit/render/render_pipeline.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace {

// The buttons in the fixed order keys and presses try them.
std::array<Button*, 3> buttons_in_order() {
    WindowContents& c = window_contents();
    return {c.refresh_button.get(), c.stop_button.get(), c.example_button.get()};
}

// Input redraws only what it changed.
DispatchOutcome redraw() {
    render_changes();
    return DispatchOutcome::redrawn;
}

// Whether the next event to be handled is another motion in the same
// window, whose redraw will show this motion's effect too. It looks only at
// what has arrived: the queue, and what the connection already holds, read
// without waiting.
bool newer_motion_queued(const XMotionEvent& motion) {
    if (!motion.display || XEventsQueued(motion.display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(motion.display, &next);
    return next.type == MotionNotify && next.xmotion.window == motion.window;
}

// Moves the list's selection for an arrow key; false for any other key.
bool move_list_selection(ListView& list, KeySym keysym) {
    long long step = 1;
    if ((keysym == XK_Up || keysym == XK_Down) && list.view_mode == view_icons) {
        // Up and Down move by a whole line of icons.
        step = icon_grid_columns(list);
    }
    const long long last = static_cast<long long>(list.rows.size()) - 1;
    long long selected = list.selected;
    if (keysym == XK_Left || keysym == XK_Up) {
        selected = std::max(0LL, selected - step);
    } else if (keysym == XK_Right || keysym == XK_Down) {
        selected = std::min(selected + step, last);
    } else {
        return false;
    }
    list.selected = static_cast<int>(selected);
    list.scroll_to_selected();
    if (list.on_select) list.on_select();
    return true;
}

DispatchOutcome key_press(XKeyEvent& key) {
    char buffer[32];
    KeySym keysym = NoSymbol;
    XLookupString(&key, buffer, sizeof buffer - 1, &keysym, nullptr);

    if (keysym == XK_Return || keysym == XK_space) {
        for (Button* button : buttons_in_order()) {
            if (button && button->focused && button->enabled) {
                button->activate();
                return redraw();
            }
        }
    }
    WindowContents& c = window_contents();
    if (c.chart && c.chart->key(keysym)) return redraw();
    ListView* list = c.sample_list.get();
    if (list && list->focused && list->enabled && !list->rows.empty() &&
        move_list_selection(*list, keysym)) {
        return redraw();
    }
    return DispatchOutcome::ignored;
}

DispatchOutcome button_press(const XButtonEvent& press) {
    for (Button* button : buttons_in_order()) {
        if (button && press.button == Button1 && button->enabled &&
            hit_button(*button, press.x, press.y)) {
            button->focused = true;
            button->pressed = true;
            return redraw();
        }
    }
    WindowContents& c = window_contents();
    const int number = static_cast<int>(press.button);
    if (c.chart && c.chart->press(press.x, press.y, number)) return redraw();
    if (c.sample_list && c.sample_list->press(press.x, press.y, number)) {
        // A press the list takes focuses it, as a press focuses any widget.
        c.sample_list->focused = true;
        return redraw();
    }
    return DispatchOutcome::ignored;
}

DispatchOutcome button_release(const XButtonEvent& release) {
    if (release.button != Button1) return DispatchOutcome::ignored;
    for (Button* button : buttons_in_order()) {
        if (button && button->pressed) {
            button->pressed = false;
            if (hit_button(*button, release.x, release.y)) button->activate();
            return redraw();
        }
    }
    Graph* chart = window_contents().chart.get();
    if (chart && chart->release(1)) return redraw();
    return DispatchOutcome::ignored;
}

}  // namespace

Atom& wm_delete_atom() {
    static Atom atom = 0;
    return atom;
}

bool hit_button(const Button& button, int x, int y) {
    if (!button.visible) return false;
    // In the plain look this is the closed-rectangle test.
    const int radius = corner_radius_for(button.width(), button.height(), 0);
    return point_in_rounded_rect(x, y, button.left, button.top, button.right, button.bottom, radius);
}

DispatchOutcome dispatch_event(XEvent& event) {
    // The toolkit follows the window's size and mapping from the structure
    // events among these; nothing else here looks at them.
    note_window_event(event);
    WindowContents& c = window_contents();
    switch (event.type) {
        case KeyPress: return key_press(event.xkey);
        case ButtonPress: return button_press(event.xbutton);
        case ButtonRelease: return button_release(event.xbutton);
        case MotionNotify:
            // Every motion reaches the chart, so its hover and drag state is
            // what it always was; only the redraw waits for the newest one.
            if (c.chart) c.chart->pointer_moved(event.xmotion.x, event.xmotion.y);
            if (newer_motion_queued(event.xmotion)) return DispatchOutcome::deferred;
            return redraw();
        case Expose:
            note_snapshot_event(event);
            if (c.styles.display &&
                restore_exposed(c.styles.display, c.styles.window, event.xexpose.x,
                                event.xexpose.y, event.xexpose.width, event.xexpose.height)) {
                return DispatchOutcome::restored;
            }
            // What the snapshot cannot put back is drawn whole.
            render_all();
            return DispatchOutcome::redrawn;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_atom() &&
                wm_delete_atom() != 0) {
                return DispatchOutcome::close_requested;
            }
            return DispatchOutcome::ignored;
        case GraphicsExpose:
        case NoExpose:
            // Answers to the snapshot copy: a GraphicsExpose means the copy
            // missed part of the window, so the snapshot may not be restored.
            note_snapshot_event(event);
            return DispatchOutcome::ignored;
        default: return DispatchOutcome::ignored;
    }
}

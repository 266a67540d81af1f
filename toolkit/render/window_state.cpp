// The followed windows and the structure events that keep them current.
//
// Events reach a window's state by two roads, each event by exactly one:
// the event loop hands over every event it reads, and a redraw takes the
// structure events of followed windows that are already queued but not yet
// read, so that it sees the window as the server last described it (both
// through window_model.h). Both apply the events in the order they were
// sent.
#include "toolkit/render/window_state.h"

#include <algorithm>
#include <vector>

namespace {

// Few windows are ever followed; main thread only.
std::vector<WindowState>& followed() {
    static std::vector<WindowState> states;
    return states;
}

WindowState* find_state(Display* display, Window window) {
    for (WindowState& state : followed()) {
        if (state.display == display && state.window == window) return &state;
    }
    return nullptr;
}

// The window a structure event is about, or 0 for any other event.
Window subject_of(const XEvent& event) {
    switch (event.type) {
        case ConfigureNotify: return event.xconfigure.window;
        case MapNotify: return event.xmap.window;
        case UnmapNotify: return event.xunmap.window;
        case ReparentNotify: return event.xreparent.window;
        case GravityNotify: return event.xgravity.window;
        case DestroyNotify: return event.xdestroywindow.window;
        default: return 0;
    }
}

// A real event places the window in its parent. Only in the root does that
// give root coordinates: a window manager's frame can move without the
// window hearing of it except through the manager's synthetic events.
void place_in_parent(WindowState& state, int x, int y) {
    state.x = x;
    state.y = y;
    state.root_known = state.parent != 0 && state.parent == state.root;
    if (state.root_known) {
        state.root_x = x + state.border_width;
        state.root_y = y + state.border_width;
    }
}

void apply(WindowState& state, const XEvent& event) {
    switch (event.type) {
        case ConfigureNotify: {
            const XConfigureEvent& c = event.xconfigure;
            if (c.send_event) {
                // A window manager's synthetic event gives the position in
                // root coordinates, whatever the window's parent, with the
                // border width the window asked for. Size and border come
                // only from the server's own events.
                state.root_x = c.x + c.border_width;
                state.root_y = c.y + c.border_width;
                state.root_known = true;
                return;
            }
            state.width = c.width;
            state.height = c.height;
            state.border_width = c.border_width;
            place_in_parent(state, c.x, c.y);
            return;
        }
        case MapNotify: state.mapped = true; return;
        case UnmapNotify: state.mapped = false; return;
        case ReparentNotify:
            state.parent = event.xreparent.parent;
            place_in_parent(state, event.xreparent.x, event.xreparent.y);
            return;
        case GravityNotify: place_in_parent(state, event.xgravity.x, event.xgravity.y); return;
        case DestroyNotify: {
            std::vector<WindowState>& states = followed();
            const Display* display = state.display;
            const Window window = state.window;
            std::erase_if(states, [&](const WindowState& s) {
                return s.display == display && s.window == window;
            });
            return;
        }
        default: return;
    }
}

int screen_of(const WindowState& state) {
    for (int screen = 0; screen < ScreenCount(state.display); ++screen) {
        if (RootWindow(state.display, screen) == state.root) return screen;
    }
    return -1;
}

}  // namespace

void follow_new_window(Display* display, int screen, Window window, int x, int y, int width,
                       int height, int border_width, int depth) {
    if (!display || !window || find_state(display, window)) return;
    WindowState state;
    state.display = display;
    state.window = window;
    state.root = RootWindow(display, screen);
    state.parent = state.root;
    state.width = width;
    state.height = height;
    state.border_width = border_width;
    state.depth = depth;
    place_in_parent(state, x, y);
    followed().push_back(state);
}

const WindowState* start_following(Display* display, Window window) {
    if (!display || !window) return nullptr;
    if (const WindowState* known = find_state(display, window)) return known;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
    if (!(attributes.your_event_mask & StructureNotifyMask)) {
        XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
    }
    WindowState state;
    state.display = display;
    state.window = window;
    state.root = attributes.root;
    state.width = attributes.width;
    state.height = attributes.height;
    state.border_width = attributes.border_width;
    state.depth = attributes.depth;
    // A window that is mapped under an unmapped ancestor counts as mapped:
    // the ancestor's mapping is not followed.
    state.mapped = attributes.map_state != IsUnmapped;
    state.x = attributes.x;
    state.y = attributes.y;
    followed().push_back(state);
    return &followed().back();
}

const WindowState* followed_state(Display* display, Window window) {
    return display ? find_state(display, window) : nullptr;
}

WindowState* window_state_for_probe(Display* display, Window window) {
    return display ? find_state(display, window) : nullptr;
}

bool is_followed_structure_event(const XEvent& event) {
    const Window window = subject_of(event);
    return window != 0 && find_state(event.xany.display, window) != nullptr;
}

void apply_structure_event(const XEvent& event) {
    const Window window = subject_of(event);
    if (window == 0) return;
    if (WindowState* state = find_state(event.xany.display, window)) apply(*state, event);
}

ScreenPlacement screen_placement(const WindowState& state, int x0, int y0, int x1, int y1) {
    const int screen = screen_of(state);
    if (!state.root_known || screen < 0) return ScreenPlacement::unknown;
    const long long left = static_cast<long long>(state.root_x) + x0;
    const long long top = static_cast<long long>(state.root_y) + y0;
    const long long right = static_cast<long long>(state.root_x) + x1;
    const long long bottom = static_cast<long long>(state.root_y) + y1;
    const bool inside = left >= 0 && top >= 0 && right <= DisplayWidth(state.display, screen) &&
                        bottom <= DisplayHeight(state.display, screen);
    return inside ? ScreenPlacement::wholly_on_screen : ScreenPlacement::partly_off_screen;
}

bool drawable_geometry(Display* display, Drawable drawable, int& width, int& height, int& depth) {
    if (const WindowState* state = followed_state(display, drawable)) {
        width = state->width;
        height = state->height;
        depth = state->depth;
        return true;
    }
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, d = 0;
    if (!display || !XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &d)) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    depth = static_cast<int>(d);
    return true;
}

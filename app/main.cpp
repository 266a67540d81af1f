// ohmcurve: the power-draw monitor's entry point and main loop.
#include "app/dispatch.h"
#include "app/probes.h"
#include "app/sampling.h"
#include "app/window_contents.h"
#include "framework/automation.h"
#include "framework/console.h"
#include "framework/options.h"
#include "framework/themes.h"
#include "toolkit/render/color_cache.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/select.h>
#include <vector>

namespace {

constexpr const char* app_name = "ohmcurve";
constexpr const char* app_version = "1.0.0";
constexpr const char* app_usage = "app options: none (GUI app; common options above)";
constexpr const char* window_title = "ohmcurve - util_tilework";
constexpr int default_width = 960;
constexpr int default_height = 680;
constexpr int border_width = 1;
constexpr long input_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | ExposureMask | StructureNotifyMask;

const std::vector<std::string>& log_fields() {
    static const std::vector<std::string> fields{"max_temp_millic", "battery_percent"};
    return fields;
}

// The theme's background as a window pixel (8-bit channels times 257); white
// without a theme or when the colour cannot be allocated.
unsigned long window_background(Display* display, int screen, const Theme* theme) {
    unsigned long pixel = 0;
    if (!theme || !alloc_pixel(display, screen, static_cast<unsigned short>(theme->bg.r * 257),
                               static_cast<unsigned short>(theme->bg.g * 257),
                               static_cast<unsigned short>(theme->bg.b * 257), pixel)) {
        return WhitePixel(display, screen);
    }
    return pixel;
}

// Waits for X traffic for at most two seconds; a quiet wait takes a sample.
// A steady stream of events therefore postpones sampling for as long as it lasts.
// Console output waiting for its descriptor goes out as soon as that takes
// it; such a wake-up is no X traffic, so the two seconds still count from
// the start of the wait.
void wait_or_sample(int connection) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 2;
    for (;;) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(connection, &readable);
        const int top = std::max(connection, console_watch(writable));
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_us = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000LL +
                            (deadline.tv_nsec - now.tv_nsec) / 1000;
        left_us = std::max(0LL, left_us);
        timeval timeout{static_cast<time_t>(left_us / 1000000), static_cast<suseconds_t>(left_us % 1000000)};
        const int ready = select(top + 1, &readable, &writable, nullptr, &timeout);
        if (ready == 0) {
            take_sample();
            return;
        }
        if (ready < 0) return;
        console_flush();
        if (FD_ISSET(connection, &readable)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The automation worker shares this connection, so Xlib must be
    // thread-safe before anything else touches it.
    XInitThreads();

    CommonOptions& options = common_options();
    switch (parse_common_options(argc, argv, app_name, app_version, app_usage, {}, log_fields(),
                                 options)) {
        case ParseResult::exit_ok: return 0;
        case ParseResult::exit_usage: return 2;
        case ParseResult::exit_failure: return 1;
        case ParseResult::run: break;
    }

    // A standard descriptor the program was started without (`>&-`) would
    // be taken by the next file or connection opened, and console lines
    // would go into it: /dev/null fills the gap before anything opens. The
    // parse opens nothing, and help or version into a closed standard
    // output stays the write error it is.
    if (!open_missing_standard_descriptors()) {
        std::fputs("error: cannot open /dev/null for a closed standard descriptor\n", stderr);
        return 1;
    }

    // Standard output may go away (a pipe into head that has had enough, a
    // closed terminal); that costs the console lines and nothing else: the
    // window and the log carry on. A broken X connection then shows up as
    // Xlib's I/O error, which ends through exit and its handlers. Only from
    // here on: help or version into a pipe whose reader has gone dies by
    // SIGPIPE, as standard tools do.
    std::signal(SIGPIPE, SIG_IGN);
    start_console(app_name);
    // `--screenshot /dev/stdout`: the picture alone goes to standard output.
    if (!options.screenshot_path.empty()) console_keep_out_of(options.screenshot_path);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("ohmcurve: cannot open display\n", stderr);
        return 1;
    }
    // A failed image read-back (a window partly off-screen or not yet
    // viewable) must return no image instead of ending the process.
    install_x_error_handler();

    const int screen = DefaultScreen(display);
    int x = 20, y = 20;
    int width = options.width != 0 ? options.width : default_width;
    int height = options.height != 0 ? options.height : default_height;
    if (options.fullscreen) {
        // The 1-pixel border on each side makes the window cover the screen.
        x = y = 0;
        width = DisplayWidth(display, screen) - 2;
        height = DisplayHeight(display, screen) - 2;
    }
    const unsigned long background = window_background(display, screen, options.theme);
    const Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
        static_cast<unsigned>(height), border_width, BlackPixel(display, screen), background);

    if (!options.logging_path.empty() || !options.screenshot_path.empty()) {
        start_automation(display, window, options,
                         AutomationConfig{app_name, log_fields(), [] { return read_sensor_fields(); }});
    }

    XStoreName(display, window, window_title);
    XSelectInput(display, window, input_mask);
    // From here the structure events tell the toolkit every change of the
    // window it has just made, so it never needs to ask the server.
    follow_new_window(display, screen, window, x, y, width, height, border_width,
                      DefaultDepth(display, screen));
    // What the server clears the window to, for the toolkit's model of what
    // it shows. Only composited shapes ask the model, so the plain look
    // keeps none and its drawing notes nothing.
    if (rounded_active()) set_window_background(display, window, background);
    // Both atoms in one round trip; XSetWMProtocols then finds WM_PROTOCOLS
    // in Xlib's atom cache instead of asking for it again.
    char* atom_names[] = {const_cast<char*>("WM_DELETE_WINDOW"), const_cast<char*>("WM_PROTOCOLS")};
    Atom atoms[2] = {0, 0};
    XInternAtoms(display, atom_names, 2, False, atoms);
    wm_delete_atom() = atoms[0];
    XSetWMProtocols(display, window, &wm_delete_atom(), 1);
    XMapWindow(display, window);

    build_window_contents(display, screen, window, DefaultGC(display, screen));

    const int connection = ConnectionNumber(display);
    for (;;) {
        if (XPending(display) == 0) {
            wait_or_sample(connection);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (dispatch_event(event) == DispatchOutcome::close_requested) break;
    }
    // What the console still holds goes out if it can; nothing waits for it.
    console_flush();
    // A screenshot being taken is let finish first; it then ends the process.
    release_display_for_close();
    XCloseDisplay(display);
    release_styles();
    return 0;
}

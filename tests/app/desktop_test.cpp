// The rounded window on a desktop: other windows moved over it, trips off
// the screen, with and without a window manager and a compositor. After
// each disturbance, once the program has answered it, every pixel must be
// what an undisturbed window shows.
//
// Sections, in this order:
// - the desktop: a private server, its helpers and the program (Desktop);
// - covers: the test's own windows and xlogo, moved in window coordinates;
// - the undisturbed frame, and where a window differs from it; a cover
//   moved away after one redraw;
// - a cover crossing the window while it redraws (DesktopCrossing), one
//   scene per cover, window manager and theme;
// - each desktop: a cover in steps, a trip off the screen (DesktopUnder);
// - random scenes, with the redraws' timing against the moves among what
//   they vary (DesktopRandom).
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <X11/Xutil.h>
#ifdef OHM_HAVE_XTST
#include <X11/extensions/XTest.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 960, kHeight = 680;

// While one lives, X errors are ignored: a walk over windows of other
// clients meets windows that were destroyed after they were listed (an
// xlogo killed, a frame its window manager dropped). Single-threaded use:
// the error handler belongs to the whole process.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* display)
        : display_(display), previous_(XSetErrorHandler(ignore)) {}
    ~IgnoredXErrors() {
        // The errors of requests sent meanwhile arrive before it is restored.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    Display* display_;
    XErrorHandler previous_;
};

// find_window's walk.
Window find_window_below(Display* display, Window w, const std::string& name) {
    char* window_name = nullptr;
    if (XFetchName(display, w, &window_name) && window_name) {
        const bool match = name == window_name;
        XFree(window_name);
        if (match) return w;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = find_window_below(display, children[i], name);
    if (children) XFree(children);
    return found;
}

// The window named `name` anywhere in the tree below `w`; 0 when none.
Window find_window(Display* display, Window w, const std::string& name) {
    IgnoredXErrors quiet(display);
    return find_window_below(display, w, name);
}

// A rectangle in window coordinates: left, top, right, bottom (right and
// bottom outside it).
using Area = std::array<int, 4>;

// Whether pixel `i` of the window (row by row) lies in one of `areas`.
bool inside_any(const std::vector<Area>& areas, std::size_t i) {
    const int x = static_cast<int>(i % kWidth), y = static_cast<int>(i / kWidth);
    for (const auto& a : areas)
        if (a[0] <= x && x < a[2] && a[1] <= y && y < a[3]) return true;
    return false;
}

// One private server with, optionally, a window manager and a compositor,
// and the program on it.
class Desktop {
public:
    Desktop(const std::vector<std::string>& helpers, const std::vector<std::string>& args)
        : server_("1280x1024x24") {
        if (!server_.running()) return;
        display_ = XOpenDisplay(server_.name().c_str());
        if (!display_) return;
        const std::vector<std::string> env{"DISPLAY=" + server_.name()};
        for (const std::string& h : helpers) {
            std::vector<std::string> argv{"/bin/sh", "-c", "exec " + h};
            helpers_.push_back(std::make_unique<ChildProcess>(argv, env));
            // Each helper takes its place (selection, redirection) first.
            std::this_thread::sleep_for(700ms);
        }
        std::vector<std::string> argv{OHM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        program_ = std::make_unique<ChildProcess>(argv, env);
        wait_until([&] { return (window_ = find_window(display_, DefaultRootWindow(display_),
                                                        "ohmcurve - util_tilework")) != 0; },
                   10.0);
        if (window_) settle();
    }
    ~Desktop() {
        program_.reset();
        helpers_.clear();
        if (display_) XCloseDisplay(display_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ready() const { return display_ && window_; }
    Display* display() const { return display_; }
    Window window() const { return window_; }

    // The window's pixels as XGetImage reads them (0xRRGGBB); empty when it
    // cannot be read.
    std::vector<std::uint32_t> pixels() const {
        XSync(display_, False);
        XImage* image = XGetImage(display_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (!image) return out;
        out.reserve(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }

    // The window's pixels that lie on the screen, read from the root window
    // (a window partly off the screen cannot be read itself), in window
    // coordinates; pixels off the screen are left as `off`.
    std::vector<std::uint32_t> pixels_on_screen(std::uint32_t off = 0xFF000000u) const {
        XSync(display_, False);
        int ox = 0, oy = 0;
        origin(ox, oy);
        const int sw = DisplayWidth(display_, DefaultScreen(display_));
        const int sh = DisplayHeight(display_, DefaultScreen(display_));
        std::vector<std::uint32_t> out(static_cast<std::size_t>(kWidth) * kHeight, off);
        const int x0 = std::max(ox, 0), y0 = std::max(oy, 0);
        const int x1 = std::min(ox + kWidth, sw), y1 = std::min(oy + kHeight, sh);
        if (x1 <= x0 || y1 <= y0) return out;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x0, y0,
                                  static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                                  AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                out[static_cast<std::size_t>(y - oy) * kWidth + (x - ox)] =
                    XGetPixel(image, x - x0, y - y0) & 0xFFFFFFu;
        XDestroyImage(image);
        return out;
    }

    // Moves the window (its frame, under a window manager) so that its
    // top-left corner lies at root (x, y), as a user dragging it would.
    void move_to(int x, int y) {
        int ox = 0, oy = 0;
        origin(ox, oy);
        // The frame's corner lies above and left of the window's.
        Window top = window_, root = 0, parent = 0;
        for (;;) {
            Window* children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, top, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (parent == root) break;
            top = parent;
        }
        XWindowAttributes a{};
        XGetWindowAttributes(display_, top, &a);
        XMoveWindow(display_, top, a.x + (x - ox), a.y + (y - oy));
        settle();
    }

    // The window's top-left corner in root coordinates.
    void origin(int& x, int& y) const {
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    }

    // Moves the pointer to window point (x, y), and clicks there when asked.
    void pointer(int x, int y, bool click = false) {
#ifdef OHM_HAVE_XTST
        int rx = 0, ry = 0;
        origin(rx, ry);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx + x, ry + y, 0);
        if (click) {
            XTestFakeButtonEvent(display_, 1, True, 0);
            XTestFakeButtonEvent(display_, 1, False, 0);
        }
        XSync(display_, False);
        settle();
#else
        (void)x;
        (void)y;
        (void)click;
#endif
    }

    // Moves the pointer to window point (x, y) and sends that at once,
    // without waiting for the program to answer it.
    void motion(int x, int y) {
#ifdef OHM_HAVE_XTST
        int rx = 0, ry = 0;
        origin(rx, ry);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx + x, ry + y, 0);
        XFlush(display_);
#else
        (void)x;
        (void)y;
#endif
    }

    // Gives the program and the helpers time to answer what was sent.
    void settle() const {
        XSync(display_, False);
        std::this_thread::sleep_for(150ms);
    }

    // Waits up to `seconds` for the window to show `expected`; the number of
    // pixels that still differ.
    // With `on_screen_only`, only what the screen shows of the window is
    // compared, and nothing within the `skipped` areas (window coordinates:
    // a cover, say).
    long long differing_after(const std::vector<std::uint32_t>& expected, double seconds,
                              bool on_screen_only = false,
                              const std::function<std::vector<Area>()>& skipped = {}) const {
        long long wrong = -1;
        wait_until([&] {
            // Asked each time: a window manager may still be placing things.
            const std::vector<Area> skip = skipped ? skipped() : std::vector<Area>{};
            const std::vector<std::uint32_t> now =
                on_screen_only ? pixels_on_screen(0xFF000000u) : pixels();
            wrong = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (on_screen_only && i < now.size() && now[i] == 0xFF000000u) continue;
                if (inside_any(skip, i)) continue;
                wrong += i >= now.size() || now[i] != expected[i];
            }
            return wrong == 0;
        }, seconds);
        return wrong;
    }

private:
    XvfbServer server_;
    Display* display_ = nullptr;
    std::vector<std::unique_ptr<ChildProcess>> helpers_;
    std::unique_ptr<ChildProcess> program_;
    Window window_ = 0;
};

// What crosses the program's window.
enum class CoverKind {
    solid,     // a black override-redirect window, which no window manager frames
    framed,    // a black window that a window manager, when one runs, frames
    xlogo,     // another program's window, which repaints itself on its Expose
};

// A window moved over the program's, in window coordinates of the program's
// window. The black ones are the test's own; an xlogo runs in its own process,
// is mapped when it starts and is taken away by killing it.
class Cover {
public:
    Cover(Desktop& desktop, int width, int height, CoverKind kind = CoverKind::solid)
        : desktop_(desktop), kind_(kind), width_(width), height_(height) {
        if (kind_ == CoverKind::xlogo) return;
        Display* d = desktop.display();
        XSetWindowAttributes a{};
        a.override_redirect = kind_ == CoverKind::solid;
        a.background_pixel = BlackPixel(d, DefaultScreen(d));
        window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        if (kind_ == CoverKind::framed) {
            // Placed where asked, not where the window manager would like.
            XSizeHints hints{};
            hints.flags = USPosition | PPosition;
            XSetWMNormalHints(d, window_, &hints);
            XStoreName(d, window_, "cover");
        }
    }
    ~Cover() {
        if (window_ && kind_ != CoverKind::xlogo) XDestroyWindow(desktop_.display(), window_);
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    CoverKind kind() const { return kind_; }
    bool shown() const { return shown_; }

    // Shows the cover with its top-left corner at window point (x, y) and
    // waits until it can be seen.
    void map_at(int x, int y) {
        Display* d = desktop_.display();
        if (kind_ == CoverKind::xlogo) {
            int ox = 0, oy = 0;
            desktop_.origin(ox, oy);
            const std::string geometry = std::to_string(width_) + "x" +
                                         std::to_string(height_) + "+" + std::to_string(ox + x) +
                                         "+" + std::to_string(oy + y);
            program_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/bin/sh", "-c", "exec xlogo -geometry " + geometry},
                std::vector<std::string>{"DISPLAY=" + std::string(DisplayString(d))});
            window_ = 0;
            wait_until([&] {
                window_ = find_window(d, DefaultRootWindow(d), "xlogo");
                return window_ != 0;
            }, 10.0);
        } else {
            move(x, y, false);
            XMapRaised(d, window_);
        }
        wait_until([&] {
            XWindowAttributes a{};
            return window_ && XGetWindowAttributes(d, window_, &a) && a.map_state == IsViewable;
        }, 10.0);
        shown_ = true;
        // Where a window manager placed it by its own rules, it goes where asked.
        move(x, y, false);
        desktop_.settle();
    }
    // Asks for the cover's top-left corner at window point (x, y); under a
    // window manager that is a configure request it answers in its time.
    void move(int x, int y, bool settle = true) {
        int ox = 0, oy = 0;
        desktop_.origin(ox, oy);
        XMoveWindow(desktop_.display(), window_, ox + x, oy + y);
        XFlush(desktop_.display());
        if (settle) desktop_.settle();
    }
    // Waits (a second at most) until the cover lies at `area()` `to`: a
    // window manager has carried out the move.
    void wait_until_at(const Area& to) const {
        wait_until([&] { return area() == to; }, 1.0);
    }
    // Takes the cover away: unmapped, or its program killed.
    void remove() {
        Display* d = desktop_.display();
        if (kind_ == CoverKind::xlogo) {
            program_.reset();
            window_ = 0;
            // Gone once the server has closed the connection.
            wait_until([&] { return find_window(d, DefaultRootWindow(d), "xlogo") == 0; }, 10.0);
        } else {
            XUnmapWindow(d, window_);
        }
        shown_ = false;
        desktop_.settle();
    }
    // The window that the cover's moves move: the frame a window manager put
    // around it, or itself.
    Window top() const {
        Display* d = desktop_.display();
        Window w = window_, root = 0, parent = 0;
        for (;;) {
            Window* children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            w = parent;
        }
        return w;
    }
    // Where the cover lies, frame and border included, in window coordinates
    // of the program's window; nothing when it is not shown.
    Area area() const {
        if (!shown()) return {};
        Display* d = desktop_.display();
        IgnoredXErrors quiet(d);  // a frame of another client's window may go meanwhile
        const Window t = top();
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, t, &a)) return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, t, desktop_.window(), 0, 0, &x, &y, &child);
        // The origin of a window lies inside its border.
        x -= a.border_width;
        y -= a.border_width;
        return {x, y, x + a.width + 2 * a.border_width, y + a.height + 2 * a.border_width};
    }

private:
    Desktop& desktop_;
    CoverKind kind_;
    int width_, height_;
    Window window_ = 0;
    bool shown_ = false;
    std::unique_ptr<ChildProcess> program_;
};

#ifdef OHM_HAVE_XTST

// Shows the example data and parks the pointer outside every widget: from
// then on nothing but a disturbance changes the window.
std::vector<std::uint32_t> settled_frame(Desktop& desktop) {
    desktop.pointer(470, 537, true);  // "Show example data"
    desktop.pointer(945, 655);
    // The frame once two reads a moment apart agree (a loaded machine may
    // still be drawing).
    std::vector<std::uint32_t> frame = desktop.pixels();
    wait_until([&] {
        std::this_thread::sleep_for(100ms);
        std::vector<std::uint32_t> again = desktop.pixels();
        std::swap(frame, again);
        return frame == again;
    }, 5.0);
    return frame;
}

// A cover moved over the shadow margin left of "Show example data" and then
// away, with one redraw while it lay there: the redraw must not take the
// cover's pixels for the window's.
TEST(DesktopTest, cover_moved_away_after_a_redraw_leaves_nothing) {
    Desktop desktop({}, {"--theme", "nord"});
    ASSERT_TRUE(desktop.ready());
    const std::vector<std::uint32_t> expected = settled_frame(desktop);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kWidth * kHeight));
    Cover cover(desktop, 360, 220);
    cover.map_at(160, 420);
    cover.move(40, 350);
    desktop.pointer(945, 645);  // one redraw
    cover.move(-100, 300);
    cover.remove();
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0);
}

// Whether `program` can be found on PATH; tests that need one skip without it
// (scripts/test installs them all, xlogo with x11-apps).
bool installed(const std::string& program) {
    return run_shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

// Where `now` differs from `expected` outside the `skipped` areas, for a
// failure message: how many pixels, their bounding box and the largest
// difference in one channel.
std::string where_they_differ(const std::vector<std::uint32_t>& expected,
                              const std::vector<std::uint32_t>& now,
                              const std::vector<Area>& skipped) {
    if (now.size() != expected.size()) return "the window could not be read";
    long long count = 0;
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1, levels = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (now[i] == expected[i] || inside_any(skipped, i)) continue;
        ++count;
        const int x = static_cast<int>(i % kWidth), y = static_cast<int>(i / kWidth);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>(now[i] >> shift & 0xFF);
            const int b = static_cast<int>(expected[i] >> shift & 0xFF);
            levels = std::max(levels, std::abs(a - b));
        }
    }
    if (count == 0) return "no pixel differs";
    char text[160];
    std::snprintf(text, sizeof text,
                  "%lld pixels differ in x %d..%d, y %d..%d, by up to %d levels in a channel",
                  count, x0, x1, y0, y1, levels);
    return text;
}

// A window crossing ours while the program redraws between its moves: what
// the cover is, whether a window manager frames it, and the theme.
struct Crossing {
    const char* name;
    bool window_manager;  // openbox
    CoverKind cover;
    const char* theme;
};

// Named in test listings by its row's name.
void PrintTo(const Crossing& crossing, std::ostream* out) { *out << crossing.name; }

class DesktopCrossing : public ::testing::TestWithParam<Crossing> {};

// The cover's top-left corner, in window coordinates, at each place it
// visits: in from the left over the chart, down to the right across the
// list, back over the buttons' shadows, and up into the middle.
constexpr std::array<std::array<int, 2>, 17> kCrossingPlaces{{
    {-200, 40}, {-80, 60}, {40, 80}, {160, 100}, {280, 120}, {400, 140},
    {520, 160}, {640, 200}, {760, 260}, {640, 330}, {520, 400}, {400, 450},
    {280, 480}, {160, 420}, {40, 350}, {-100, 300}, {300, 300},
}};

// A window point, x then y.
using Point = std::array<int, 2>;

// Whether one of `covers` (window coordinates) lies on `p` or within 4
// pixels of it: the pointer there may meet the cover instead of the window.
bool covered(const std::vector<Area>& covers, const Point& p) {
    for (const Area& c : covers)
        if (c[0] - 4 <= p[0] && p[0] < c[2] + 4 && c[1] - 4 <= p[1] && p[1] < c[3] + 4) return true;
    return false;
}

// Up to three points of the chart's plot that none of `covers` lies on,
// taken from a grid starting at a different one for each `turn`, so that
// the crosshair and its readout wander.
std::vector<Point> uncovered_chart_points(const std::vector<Area>& covers, int turn) {
    std::vector<Point> grid;
    for (int y : {110, 180, 240})
        for (int x = 80; x <= 880; x += 80) grid.push_back({x, y});
    std::vector<Point> points;
    for (std::size_t i = 0; i < grid.size() && points.size() < 3; ++i) {
        const Point& p = grid[(i + static_cast<std::size_t>(turn) * 7) % grid.size()];
        if (!covered(covers, p)) points.push_back(p);
    }
    return points;
}

// A point outside every widget that none of `covers` lies on, a different
// one for each `turn` where it can be: the pointer there shows no
// crosshair. Empty when every such point is covered.
std::vector<Point> uncovered_parking_point(const std::vector<Area>& covers, int turn) {
    constexpr std::array<Point, 6> kParking{{{945, 645}, {945, 655}, {950, 20}, {950, 330},
                                             {8, 650}, {480, 650}}};
    for (std::size_t i = 0; i < kParking.size(); ++i) {
        const Point& p = kParking[(i + static_cast<std::size_t>(turn)) % kParking.size()];
        if (!covered(covers, p)) return {p};
    }
    return {};
}

// The chart's rectangle: the crosshair and its readout are drawn inside it
// while the pointer lies over the plot.
constexpr Area kChart{20, 70, 940, 270};

// The cover moved through the places above. At each, one redraw comes before
// the move is asked for, one right after (under a window manager that is
// before the manager has moved the frame), and one once the cover lies at
// its new place; then, outside the cover and the chart, the window shows what
// an undisturbed one shows. At the end the pointer leaves every widget and
// at once the cover goes: once the program has served the Expose, all of the
// window does, the soft shadows under the boxes included.
TEST_P(DesktopCrossing,
       cover_crossing_while_the_window_redraws_leaves_what_an_undisturbed_window_shows) {
    const Crossing& scene = GetParam();
    for (const char* program : {scene.window_manager ? "openbox" : "true",
                                scene.cover == CoverKind::xlogo ? "xlogo" : "true"})
        if (!installed(program)) GTEST_SKIP() << program << " is not installed";
    Desktop desktop(scene.window_manager ? std::vector<std::string>{"openbox"}
                                         : std::vector<std::string>{},
                    {"--theme", scene.theme});
    ASSERT_TRUE(desktop.ready());
    const std::vector<std::uint32_t> expected = settled_frame(desktop);
    Cover cover(desktop, 360, 220, scene.cover);
    cover.map_at(kCrossingPlaces[0][0], kCrossingPlaces[0][1]);
    for (const auto& p : uncovered_chart_points({cover.area()}, 0)) desktop.motion(p[0], p[1]);
    desktop.settle();
    std::string first_wrong;
    for (std::size_t i = 1; i < kCrossingPlaces.size(); ++i) {
        const auto [x, y] = kCrossingPlaces[i];
        const auto [px, py] = kCrossingPlaces[i - 1];
        const Area from = cover.area();
        const Area to{from[0] + x - px, from[1] + y - py, from[2] + x - px, from[3] + y - py};
        const auto points = uncovered_chart_points({from, to}, static_cast<int>(i));
        ASSERT_EQ(points.size(), 3u);
        desktop.motion(points[0][0], points[0][1]);
        cover.move(x, y, false);
        desktop.motion(points[1][0], points[1][1]);
        cover.wait_until_at(to);
        desktop.motion(points[2][0], points[2][1]);
        desktop.settle();
        // Checked until the first place that is wrong, which the message names.
        if (!first_wrong.empty()) continue;
        auto skip = [&] { return std::vector{cover.area(), kChart}; };
        const long long wrong = desktop.differing_after(expected, 3.0, false, skip);
        if (wrong != 0)
            first_wrong = "at (" + std::to_string(x) + "," + std::to_string(y) + "): " +
                          where_they_differ(expected, desktop.pixels(), skip());
    }
    EXPECT_EQ(first_wrong, "") << "outside the cover and the chart, while it crossed";
    // The pointer leaves every widget, and the cover goes before the
    // program has answered that.
    desktop.motion(945, 655);
    cover.remove();
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0)
        << where_they_differ(expected, desktop.pixels(), {});
}

INSTANTIATE_TEST_SUITE_P(
    Covers, DesktopCrossing,
    ::testing::Values(Crossing{"xlogo_openbox", true, CoverKind::xlogo, "github-dark"},
                      Crossing{"xlogo_openbox_nord", true, CoverKind::xlogo, "nord"},
                      Crossing{"framed_openbox", true, CoverKind::framed, "github-dark"},
                      Crossing{"xlogo_bare", false, CoverKind::xlogo, "github-dark"},
                      Crossing{"solid_bare_nord", false, CoverKind::solid, "nord"}),
    [](const auto& info) { return std::string(info.param.name); });

// What runs beside the program: window managers and compositors, each a
// command line.
struct Scene {
    const char* name;
    std::vector<std::string> helpers;
};

class DesktopUnder : public ::testing::TestWithParam<Scene> {
protected:
    const std::vector<std::string>& helpers() const { return GetParam().helpers; }
    // A seeded run of random covers, trips and redraws (below).
    void random_scene(unsigned seed);
    // The first helper that is not installed, or empty.
    std::string missing() const {
        for (const std::string& h : GetParam().helpers) {
            const std::string program = h.substr(0, h.find(' '));
            if (!installed(program)) return program;
        }
        return {};
    }
};

// The cover crossing the window in 17 steps, the program redrawing after
// each: once the cover is gone, nothing of it stays.
TEST_P(DesktopUnder, cover_moved_in_steps_while_the_window_redraws_leaves_nothing) {
    if (!missing().empty()) GTEST_SKIP() << missing() << " is not installed";
    Desktop desktop(helpers(), {"--theme", "nord"});
    ASSERT_TRUE(desktop.ready());
    const std::vector<std::uint32_t> expected = settled_frame(desktop);
    Cover cover(desktop, 360, 220);
    cover.map_at(-200, 100);
    for (int step = 1; step <= 17; ++step) {
        cover.move(-200 + step * 60, 100 + step * 25);
        desktop.pointer(945, step % 2 ? 645 : 655);
    }
    cover.remove();
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0);
}

// Dragged partly off the screen and redrawn there: the part on the screen
// shows what the window shows unmoved, boxes crossing the edge included
// (the list header's outline at row 280 among them); back on the screen,
// all of it does.
TEST_P(DesktopUnder, window_partly_off_the_screen_shows_its_visible_part_unchanged) {
    if (!missing().empty()) GTEST_SKIP() << missing() << " is not installed";
    Desktop desktop(helpers(), {"--theme", "nord"});
    ASSERT_TRUE(desktop.ready());
    const std::vector<std::uint32_t> expected = settled_frame(desktop);
    int x = 0, y = 0;
    desktop.origin(x, y);
    desktop.move_to(-300, -200);
    for (int i = 0; i < 20; ++i) desktop.pointer(945, i % 2 ? 645 : 655);
    EXPECT_EQ(desktop.differing_after(expected, 3.0, true), 0);
    // Back on the screen with nothing but what the server sends: an
    // Expose, or under a compositor nothing at all.
    desktop.move_to(x, y);
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0);
}

// Where a redraw falls against a cover's move. The program serves the
// Expose of what the move uncovers, and a window manager carries out the
// move, each in its own time; an idle machine and a busy one put the redraw
// at different places among them.
enum class RedrawTiming {
    none,            // no redraw comes with the move
    before_request,  // sent just before the move is asked for
    after_request,   // sent right after, waiting for nothing
    after_sync,      // once the server has taken the request
    after_sleep,     // a few milliseconds after the request
    after_move,      // once the cover lies at its new place
    between_moves,   // between two moves sent one right after the other
};

// The timings in the order a scene draws them from, with the names its
// trace gives them.
constexpr std::array<std::pair<RedrawTiming, const char*>, 7> kRedrawTimings{{
    {RedrawTiming::none, ""},
    {RedrawTiming::before_request, " redraw-before"},
    {RedrawTiming::after_request, " redraw-right-after"},
    {RedrawTiming::after_sync, " redraw-after-sync"},
    {RedrawTiming::after_sleep, " redraw-after-sleep"},
    {RedrawTiming::after_move, " redraw-when-moved"},
    {RedrawTiming::between_moves, " redraw-between"},
}};

// Covers mapped, moved and unmapped, the window dragged partly off the
// screen and back, and redraws, in a random order (seeded: every run the
// same). There are two covers: a black one, and another program's window
// that repaints itself on its Expose; the redraws that come with a cover's
// move (the crosshair over the chart and gone again) may fall anywhere among
// the move's answers. After each step, once the program has answered it, what
// the screen shows of the window outside the covers is what an undisturbed
// window shows.
class DesktopRandom : public DesktopUnder {};

TEST_P(DesktopRandom, random_covers_trips_and_redraws_leave_what_an_undisturbed_window_shows) {
    if (!missing().empty()) GTEST_SKIP() << missing() << " is not installed";
    if (!installed("xlogo")) GTEST_SKIP() << "xlogo is not installed";
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        random_scene(seed);
    }
}

void DesktopUnder::random_scene(unsigned seed) {
    Desktop desktop(helpers(), {"--theme", "nord"});
    ASSERT_TRUE(desktop.ready());
    const std::vector<std::uint32_t> expected = settled_frame(desktop);
    int home_x = 0, home_y = 0;
    desktop.origin(home_x, home_y);
    constexpr int kCoverW = 360, kCoverH = 220;
    // Each cover with its place, in window coordinates.
    struct Placed {
        Cover cover;
        int x = 0, y = 0;
    };
    std::array<Placed, 2> covers{{{Cover(desktop, kCoverW, kCoverH, CoverKind::solid)},
                                  {Cover(desktop, kCoverW, kCoverH, CoverKind::xlogo)}}};
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    bool away = false;
    int redraws = 0;
    // Two redraws: the crosshair over a point of the chart, then gone again
    // with the pointer outside every widget. Neither point lies under a
    // cover at any of the places `covers` it may lie at meanwhile: there
    // the motion would reach the cover instead.
    auto redraw = [&](const std::vector<Area>& covers) {
        const std::vector<Point> over = uncovered_chart_points(covers, pick(0, 32));
        const std::vector<Point> away = uncovered_parking_point(covers, ++redraws);
        if (away.empty()) return;
        if (!over.empty()) desktop.motion(over[0][0], over[0][1]);
        desktop.motion(away[0][0], away[0][1]);
    };
    std::string done;
    for (int step = 0; step < 30; ++step) {
        // Covers and redraws come more often than trips.
        const int action = pick(0, 9);
        Placed& placed = covers[static_cast<std::size_t>(pick(0, 1))];
        Cover& cover = placed.cover;
        const std::string which = cover.kind() == CoverKind::solid ? "cover" : "xlogo";
        switch (action < 4 ? 0 : action < 5 ? 1 : action < 8 ? 2 : 3) {
            case 0: {
                // The cover at some place over the window, in window coordinates.
                const int from_x = placed.x, from_y = placed.y;
                placed.x = pick(-200, 860);
                placed.y = pick(-100, 600);
                done += " " + which + "(" + std::to_string(placed.x) + "," +
                        std::to_string(placed.y) + ")";
                if (!cover.shown()) {
                    cover.map_at(placed.x, placed.y);
                    break;
                }
                const auto& [timing, name] = kRedrawTimings[static_cast<std::size_t>(
                    pick(0, static_cast<int>(kRedrawTimings.size()) - 1))];
                done += name;
                const Area from = cover.area();
                const int dx = placed.x - from_x, dy = placed.y - from_y;
                const Area to{from[0] + dx, from[1] + dy, from[2] + dx, from[3] + dy};
                const Area middle{from[0] + dx / 2, from[1] + dy / 2, from[2] + dx / 2,
                                  from[3] + dy / 2};
                const Area other = covers[&placed == &covers[0] ? 1 : 0].cover.area();
                const std::vector<Area> meanwhile{from, middle, to, other};
                if (timing == RedrawTiming::before_request) redraw(meanwhile);
                if (timing == RedrawTiming::between_moves) {
                    cover.move(from_x + dx / 2, from_y + dy / 2, false);
                    redraw(meanwhile);
                }
                cover.move(placed.x, placed.y, false);
                switch (timing) {
                    case RedrawTiming::none:
                    case RedrawTiming::before_request:
                    case RedrawTiming::between_moves:
                        break;
                    case RedrawTiming::after_request:
                        redraw(meanwhile);
                        break;
                    case RedrawTiming::after_sync:
                        XSync(desktop.display(), False);
                        redraw(meanwhile);
                        break;
                    case RedrawTiming::after_sleep:
                        std::this_thread::sleep_for(std::chrono::milliseconds(pick(1, 30)));
                        redraw(meanwhile);
                        break;
                    case RedrawTiming::after_move:
                        cover.wait_until_at(to);
                        redraw(meanwhile);
                        break;
                }
                desktop.settle();
                break;
            }
            case 1:
                if (cover.shown()) cover.remove();
                done += " remove-" + which;
                break;
            case 2: {
                // Where the pointer meets the window, not a cover.
                const std::vector<Point> away = uncovered_parking_point(
                    {covers[0].cover.area(), covers[1].cover.area()}, ++redraws);
                if (!away.empty()) desktop.pointer(away[0][0], away[0][1]);
                done += " redraw";
                break;
            }
            default:
                if (away) {
                    desktop.move_to(home_x, home_y);
                    done += " home";
                } else {
                    const int x = pick(-500, 100), y = pick(-300, 100);
                    desktop.move_to(x, y);
                    done += " trip(" + std::to_string(x) + "," + std::to_string(y) + ")";
                }
                away = !away;
                // The covers keep their places on the screen, not in the window.
                int ox = 0, oy = 0;
                desktop.origin(ox, oy);
                for (Placed& p : covers) {
                    p.x += home_x - ox;
                    p.y += home_y - oy;
                    if (p.cover.shown()) p.cover.move(p.x, p.y);
                }
                break;
        }
        auto skip = [&] { return std::vector{covers[0].cover.area(), covers[1].cover.area()}; };
        ASSERT_EQ(desktop.differing_after(expected, 3.0, true, skip), 0) << done;
    }
    for (Placed& p : covers)
        if (p.cover.shown()) p.cover.remove();
    if (away) desktop.move_to(home_x, home_y);
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0) << done;
}

// Under a compositor the window keeps its pixels off the screen and under
// covers, and no Expose comes when they are seen again.
const char* const kPicom = "picom --backend xrender --no-fading-openclose --shadow-opacity=0";

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopRandom,
    ::testing::Values(Scene{"bare", {}}, Scene{"openbox", {"openbox"}},
                      Scene{"xcompmgr", {"xcompmgr -a"}}, Scene{"picom", {kPicom}},
                      Scene{"openbox_picom", {"openbox", kPicom}},
                      Scene{"openbox_xcompmgr", {"openbox", "xcompmgr"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopUnder,
    ::testing::Values(Scene{"bare", {}}, Scene{"openbox", {"openbox"}},
                      Scene{"xcompmgr", {"xcompmgr -a"}}, Scene{"picom", {kPicom}},
                      Scene{"openbox_picom", {"openbox", kPicom}},
                      Scene{"openbox_xcompmgr", {"openbox", "xcompmgr"}}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace

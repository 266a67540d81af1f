// The rounded window on a desktop: other windows moved over it, trips off
// the screen, with and without a window manager and a compositor. After
// each disturbance, once the program has answered it, every pixel must be
// what an undisturbed window shows.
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
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 960, kHeight = 680;

// The window named `name` anywhere in the tree below `w`; 0 when none.
Window find_window(Display* display, Window w, const std::string& name) {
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
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], name);
    if (children) XFree(children);
    return found;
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

    // Gives the program and the helpers time to answer what was sent.
    void settle() const {
        XSync(display_, False);
        std::this_thread::sleep_for(150ms);
    }

    // Waits up to `seconds` for the window to show `expected`; the number of
    // pixels that still differ.
    // With `on_screen_only`, only what the screen shows of the window is
    // compared, and nothing within `skip` (window coordinates: a cover).
    long long differing_after(const std::vector<std::uint32_t>& expected, double seconds,
                              bool on_screen_only = false,
                              const std::function<std::array<int, 4>()>& skipped = {}) const {
        long long wrong = -1;
        wait_until([&] {
            // Asked each time: a window manager may still be placing things.
            const std::array<int, 4> skip = skipped ? skipped() : std::array<int, 4>{};
            const std::vector<std::uint32_t> now =
                on_screen_only ? pixels_on_screen(0xFF000000u) : pixels();
            wrong = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (on_screen_only && i < now.size() && now[i] == 0xFF000000u) continue;
                const int x = static_cast<int>(i % kWidth), y = static_cast<int>(i / kWidth);
                if (skip[0] <= x && x < skip[2] && skip[1] <= y && y < skip[3]) continue;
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

// A solid override-redirect window of another client, moved in window
// coordinates of the program's window.
class Cover {
public:
    Cover(Desktop& desktop, int width, int height, unsigned long colour) : desktop_(desktop) {
        Display* d = desktop.display();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour;
        window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    }
    ~Cover() { XDestroyWindow(desktop_.display(), window_); }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    void map_at(int x, int y) {
        move(x, y, false);
        XMapRaised(desktop_.display(), window_);
        desktop_.settle();
    }
    void move(int x, int y, bool settle = true) {
        int ox = 0, oy = 0;
        desktop_.origin(ox, oy);
        XMoveWindow(desktop_.display(), window_, ox + x, oy + y);
        if (settle) desktop_.settle();
    }
    void unmap() {
        XUnmapWindow(desktop_.display(), window_);
        desktop_.settle();
    }
    // Where the cover lies, in window coordinates of the program's window.
    std::array<int, 4> area(int width, int height) const {
        Display* d = desktop_.display();
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, window_, desktop_.window(), 0, 0, &x, &y, &child);
        return {x, y, x + width, y + height};
    }

private:
    Desktop& desktop_;
    Window window_ = 0;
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
    Cover cover(desktop, 360, 220, 0x000000);
    cover.map_at(160, 420);
    cover.move(40, 350);
    desktop.pointer(945, 645);  // one redraw
    cover.move(-100, 300);
    cover.unmap();
    EXPECT_EQ(desktop.differing_after(expected, 3.0), 0);
}

// Whether `program` can be found on PATH; tests that need one skip without it
// (scripts/test installs them all).
bool installed(const std::string& program) {
    return run_shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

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
    Cover cover(desktop, 360, 220, 0x000000);
    cover.map_at(-200, 100);
    for (int step = 1; step <= 17; ++step) {
        cover.move(-200 + step * 60, 100 + step * 25);
        desktop.pointer(945, step % 2 ? 645 : 655);
    }
    cover.unmap();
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

// Covers mapped, moved and unmapped, the window dragged partly off the
// screen and back, and redraws, in a random order (seeded: every run the
// same): after each, once the program has answered it, what the screen
// shows of the window outside the cover is what an undisturbed window shows.
class DesktopRandom : public DesktopUnder {};

TEST_P(DesktopRandom, random_covers_trips_and_redraws_leave_what_an_undisturbed_window_shows) {
    if (!missing().empty()) GTEST_SKIP() << missing() << " is not installed";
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
    Cover cover(desktop, kCoverW, kCoverH, 0x000000);
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    bool covered = false, away = false;
    int cx = 0, cy = 0;
    std::string done;
    for (int step = 0; step < 30; ++step) {
        // Covers and redraws come more often than trips.
        const int action = pick(0, 9);
        switch (action < 4 ? 0 : action < 5 ? 1 : action < 8 ? 2 : 3) {
            case 0:
                // The cover at some place over the window, in window coordinates.
                cx = pick(-200, 860);
                cy = pick(-100, 600);
                if (covered) {
                    cover.move(cx, cy);
                } else {
                    cover.map_at(cx, cy);
                }
                covered = true;
                done += " cover(" + std::to_string(cx) + "," + std::to_string(cy) + ")";
                break;
            case 1:
                if (covered) cover.unmap();
                covered = false;
                done += " uncover";
                break;
            case 2:
                desktop.pointer(945, step % 2 ? 645 : 655);
                done += " redraw";
                break;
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
                // The cover keeps its place on the screen, not in the window.
                if (covered) {
                    int ox = 0, oy = 0;
                    desktop.origin(ox, oy);
                    cover.move(cx + home_x - ox, cy + home_y - oy);
                    cx += home_x - ox;
                    cy += home_y - oy;
                }
                break;
        }
        auto skip = [&] {
            return covered ? cover.area(kCoverW, kCoverH) : std::array<int, 4>{};
        };
        ASSERT_EQ(desktop.differing_after(expected, 3.0, true, skip), 0) << done;
    }
    if (covered) cover.unmap();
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

// The real program, sent a thousand Expose events at once by another client,
// serves them all and then shows the window it showed before, and the next
// redraws stay right too. In each look and render mode.
#include "tests/support/child_process.h"
#include "tests/support/program_window.h"
#include "tests/support/test_env.h"  // gtest before Xlib

#include <X11/Xutil.h>
#ifdef OHM_HAVE_XTST
#include <X11/extensions/XTest.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int exposes = 1000;

// How long the test waits for the program to go quiet after the storm. A
// bound on the wait, so that a program that never finishes fails instead of
// hanging; how fast the events are served is measured in
// bench/expose_queue_bench.
constexpr double serve_limit_s = 100.0;

struct Case {
    const char* name;
    const char* theme;  // nullptr: the plain look
    const char* mode;   // --render-mode
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// CPU time of a process so far (user and system), in clock ticks; -1 when
// it cannot be read.
long long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command name, which may hold spaces: state is
    // the first, utime and stime the 12th and 13th.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// One private server and the program on it, its example data shown and the
// pointer parked outside every widget, so nothing but what the test does
// changes the window.
class ExposeStormTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
#ifndef OHM_HAVE_XTST
        GTEST_SKIP() << "needs XTEST to click";
#endif
        server = std::make_unique<XvfbServer>("1280x1024x24");
        if (!server->running()) GTEST_SKIP() << "no Xvfb";
        display = XOpenDisplay(server->name().c_str());
        ASSERT_NE(display, nullptr);
        std::vector<std::string> argv{OHM_BINARY, "--render-mode", GetParam().mode};
        if (GetParam().theme) argv.insert(argv.end(), {"--theme", GetParam().theme});
        program = std::make_unique<ChildProcess>(argv,
                                                 std::vector<std::string>{"DISPLAY=" + server->name()});
        ASSERT_TRUE(program->started());
        window = wait_for_named_window(display, "ohmcurve - util_tilework", 10.0);
        ASSERT_NE(window, 0u) << program->describe_end() << program->err();
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        width = a.width;
        height = a.height;
        ASSERT_TRUE(wait_until_quiet());
        pointer(470, 537, true);  // "Show example data": no sample comes after it
        pointer(945, 655);
        ASSERT_TRUE(wait_until_quiet());
    }

    void TearDown() override {
        program.reset();
        if (display) XCloseDisplay(display);
        server.reset();
    }

    // Moves the pointer to window point (x, y), clicking there when asked.
    void pointer(int x, int y, bool click = false) {
#ifdef OHM_HAVE_XTST
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, 0);
        if (click) {
            XTestFakeButtonEvent(display, 1, True, 0);
            XTestFakeButtonEvent(display, 1, False, 0);
        }
#else
        (void)x;
        (void)y;
        (void)click;
#endif
        XSync(display, False);
    }

    // Waits until neither the program nor the server has used CPU for half
    // a second, and then the window reads the same twice: everything sent to
    // the program has been served and drawn. False when that did not happen
    // within `seconds` or the program ended.
    bool wait_until_quiet(double seconds = serve_limit_s) {
        long long program_cpu = -2, server_cpu = -2;
        int quiet_polls = 0;
        return wait_until(
            [&] {
                if (!program->running()) return true;
                std::this_thread::sleep_for(100ms);
                const long long p = cpu_ticks(program->pid()), s = cpu_ticks(server->pid());
                const bool same = p >= 0 && s >= 0 && p == program_cpu && s == server_cpu;
                program_cpu = p;
                server_cpu = s;
                quiet_polls = same ? quiet_polls + 1 : 0;
                if (quiet_polls < 5) return false;
                // Reading the window costs the server CPU of its own.
                const std::vector<std::uint32_t> first = pixels();
                std::this_thread::sleep_for(100ms);
                const bool settled = !first.empty() && pixels() == first;
                program_cpu = server_cpu = -2;
                quiet_polls = 0;
                return settled;
            },
            seconds) &&
               program->running();
    }

    std::vector<std::uint32_t> pixels() {
        XSync(display, False);
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
        XDestroyImage(image);
        return out;
    }

    // How many pixels differ, and where the first one is.
    std::string difference(const std::vector<std::uint32_t>& a,
                           const std::vector<std::uint32_t>& b) const {
        if (a.size() != b.size() || a.empty()) return "unreadable";
        std::size_t n = 0, first = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && n++ == 0) first = i;
        if (n == 0) return {};
        return std::to_string(n) + " pixels differ, first at (" +
               std::to_string(first % static_cast<std::size_t>(width)) + ", " +
               std::to_string(first / static_cast<std::size_t>(width)) + ")";
    }

    std::unique_ptr<XvfbServer> server;
    Display* display = nullptr;
    std::unique_ptr<ChildProcess> program;
    Window window = 0;
    int width = 0, height = 0;
};

TEST_P(ExposeStormTest, a_thousand_exposes_at_once_leave_the_window_as_it_was) {
    const std::vector<std::uint32_t> before = pixels();
    ASSERT_FALSE(before.empty());

    // Each clear blanks the whole window and queues its Expose; the server
    // has done them all once the sync returns.
    for (int i = 0; i < exposes; ++i) XClearArea(display, window, 0, 0, 0, 0, True);
    XFlush(display);
    XSync(display, False);
    ASSERT_TRUE(wait_until_quiet())
        << "still busy " << serve_limit_s << " s after the exposes; " << program->describe_end();
    EXPECT_EQ(difference(pixels(), before), "") << "right after the exposes were served";

    // What the program knows of the window after them is right too: a
    // crosshair drawn over the chart and taken away again leaves the frame
    // from before.
    pointer(400, 150);
    pointer(945, 655);
    ASSERT_TRUE(wait_until_quiet());
    EXPECT_EQ(difference(pixels(), before), "") << "after a redraw that followed them";
}

INSTANTIATE_TEST_SUITE_P(LooksAndModes, ExposeStormTest,
                         ::testing::Values(Case{"plain_immediate", nullptr, "immediate"},
                                           Case{"plain_retained", nullptr, "retained"},
                                           Case{"rounded_immediate", "nord", "immediate"},
                                           Case{"rounded_retained", "nord", "retained"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

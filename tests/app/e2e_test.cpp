// The real program on the test display, driven with real input through XTEST.
#include "tests/support/test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/program_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#ifdef OHM_HAVE_XTST
#include <X11/extensions/XTest.h>
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The program running with its standard output on a pipe, seeing the
// prepared directories of `view` instead of the system's.
class Program {
public:
    explicit Program(std::vector<std::string> args, std::vector<std::string> env = {},
                     const std::vector<PreparedDirectory>& view = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (!view.empty()) {
                if (const std::string error = enter_prepared_view(view); !error.empty()) {
                    std::fprintf(stderr, "cannot prepare the view: %s\n", error.c_str());
                    _exit(126);
                }
            }
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(OHM_BINARY)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(OHM_BINARY, argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads standard output until it holds `lines` more lines or time runs out.
    std::string read_lines(int lines, std::chrono::milliseconds limit = 5000ms) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (lines > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            got += c;
            if (c == '\n') --lines;
        }
        return got;
    }

    // Waits for the exit status; -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

class ProgramTest : public XDisplayTest {
protected:
    // Starts the program and waits until its window is mapped and drawn;
    // `notice` holds the first `notice_lines` lines it printed.
    void start(std::vector<std::string> args = {}, std::vector<std::string> env = {},
               const std::vector<PreparedDirectory>& view = {}, int notice_lines = 2) {
        program = std::make_unique<Program>(std::move(args), std::move(env), view);
        notice = program->read_lines(notice_lines, 5000ms);
        window = wait_for_named_window(display, "ohmcurve - util_tilework", 5.0);
        ASSERT_NE(window, 0u) << "window did not appear";
        std::this_thread::sleep_for(300ms);
        XSync(display, False);
    }

    void click(int x, int y) {
#ifdef OHM_HAVE_XTST
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, screen, rx, ry, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
#else
        (void)x;
        (void)y;
#endif
    }

    void type(KeySym keysym) {
#ifdef OHM_HAVE_XTST
        KeyCode code = XKeysymToKeycode(display, keysym);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XSync(display, False);
#else
        (void)keysym;
#endif
    }

    void close_window() {
        send_close_request(display, window);
        XSync(display, False);
    }

    std::vector<std::uint32_t> window_pixels() {
        XSync(display, False);
        XWindowAttributes a;
        XGetWindowAttributes(display, window, &a);
        XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        std::vector<std::uint32_t> pixels;
        if (!image) return pixels;
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return pixels;
    }

    // A view in which /sys/class/power_supply holds the files of `supplies`
    // (path below it, contents) and nothing of the host's; empty, with
    // `why` set, where no private mounts can be made.
    std::vector<PreparedDirectory> power_supplies(
        const std::vector<std::pair<std::string, std::string>>& supplies, std::string& why) {
        for (const auto& [relative, content] : supplies) tree.write(relative, content);
        std::vector<PreparedDirectory> view{{"/sys/class/power_supply", tree.path()}};
        if (!prepared_view_available(view, why)) view.clear();
        return view;
    }

    std::unique_ptr<Program> program;
    std::string notice;
    Window window = 0;
    ScratchDir tree;
};

#ifdef OHM_HAVE_XTST
TEST_F(ProgramTest, clicks_run_the_actions_and_close_ends_with_status_zero) {
    // A machine without a power sensor, whatever this one has.
    std::string why;
    const std::vector<PreparedDirectory> view = power_supplies({}, why);
    if (view.empty()) GTEST_SKIP() << "no private mounts here: " << why;
    start({}, {}, view);
    EXPECT_EQ(notice,
              "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)\n"
              "ohmcurve: (estimate only - not a measurement)\n");
    click(470, 537);  // Show example data
    std::string mock = program->read_lines(8);
    EXPECT_EQ(mock.rfind("      0s cpu   5.0%    8.00 W (estimated, mock)\n", 0), 0u) << mock;
    click(280, 537);  // Stop
    EXPECT_EQ(program->read_lines(1),
              "ohmcurve: stopped after 8 samples; min 8.00, max 62.00, last 35.00 W (mock)\n");
    type(XK_Return);  // Stop is the first focused button in order
    EXPECT_EQ(program->read_lines(1),
              "ohmcurve: stopped after 8 samples; min 8.00, max 62.00, last 35.00 W (mock)\n");
    click(100, 537);  // Refresh: resumes live sampling, the next quiet tick samples at 0 s
    std::string first = program->read_lines(1, 8000ms);
    EXPECT_NE(first.find("0s cpu"), std::string::npos) << first;
    close_window();
    EXPECT_EQ(program->wait_exit(), 0);
}

// A battery's reading is shown as real, whatever this machine has.
TEST_F(ProgramTest, a_battery_reading_is_shown_as_real) {
    std::string why;
    const std::vector<PreparedDirectory> view =
        power_supplies({{"BAT0/type", "Battery\n"}, {"BAT0/power_now", "12500000\n"}}, why);
    if (view.empty()) GTEST_SKIP() << "no private mounts here: " << why;
    start({}, {}, view, 1);
    EXPECT_EQ(notice, "ohmcurve: battery power sensor available (real watts shown)\n");
    // The first quiet tick sets the CPU baseline, the second one samples.
    const std::string first = program->read_lines(1, 8000ms);
    EXPECT_NE(first.find("0s cpu"), std::string::npos) << first;
    EXPECT_NE(first.find("  12.50 W (real, battery)  est "), std::string::npos) << first;
    close_window();
    EXPECT_EQ(program->wait_exit(), 0);
}

class ExposeTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExposeTest, uncovered_window_shows_what_it_drew) {
    start({"--render-mode", GetParam()});
    click(280, 537);  // Stop, so no sample changes the window meanwhile
    std::this_thread::sleep_for(200ms);
    const std::vector<std::uint32_t> before = window_pixels();
    ASSERT_FALSE(before.empty());
    Window cover = map_test_window(display, 400, 300, 0x00FF00);
    XMoveWindow(display, cover, 100, 100);
    XSync(display, False);
    std::this_thread::sleep_for(200ms);
    XDestroyWindow(display, cover);
    XSync(display, False);
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(window_pixels() == before) << "window not restored in mode " << GetParam();
    close_window();
    EXPECT_EQ(program->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(RenderModes, ExposeTest,
                         ::testing::Values("immediate", "dirty", "retained"));
#endif

TEST(ProgramWithoutDisplay, reports_and_exits_one) {
    const std::string cmd = std::string("env -u DISPLAY ") + OHM_BINARY + " 2>&1 >/dev/null | grep -qx 'ohmcurve: cannot open display'";
    EXPECT_EQ(run_shell(cmd), 0);
    EXPECT_EQ(run_shell(std::string("env -u DISPLAY ") + OHM_BINARY + " 2>/dev/null"), 1);
}

}  // namespace

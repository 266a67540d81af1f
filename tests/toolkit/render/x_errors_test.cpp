#include "toolkit/render/x_errors.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string err;  // what the child wrote on standard error
};

// Runs `body` in a child process with its standard error captured; the child
// exits with body's result unless something ends it earlier.
template <class Body>
ChildResult run_child(Body body) {
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], 2);
        _exit(body());
    }
    close(err_pipe[1]);
    ChildResult result;
    char buffer[512];
    ssize_t n;
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// An unmapped window is not viewable, so reading it back fails with BadMatch.
int read_unmapped_window(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 20, 20, 0,
                                              0, 0xFFFFFF);
    XImage* image = XGetImage(display, window, 0, 0, 20, 20, AllPlanes, ZPixmap);
    if (image) XDestroyImage(image);
    return image ? 3 : 0;
}

class XErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "Xvfb could not be started";
    }
    XvfbServer server_{"320x240x24"};
};

TEST_F(XErrorHandlerTest, failed_image_read_returns_no_image_and_the_process_goes_on) {
    // Without the handler the same read ends the process in Xlib's default handler.
    const ChildResult unhandled = run_child([&] {
        Display* display = XOpenDisplay(server_.name().c_str());
        return display ? read_unmapped_window(display) : 4;
    });
    EXPECT_EQ(unhandled.status, 1);
    EXPECT_NE(unhandled.err.find("BadMatch"), std::string::npos) << unhandled.err;

    const ChildResult result = run_child([&] {
        Display* display = XOpenDisplay(server_.name().c_str());
        if (!display) return 4;
        install_x_error_handler();
        install_x_error_handler();
        const int status = read_unmapped_window(display);
        XCloseDisplay(display);
        return status;
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// Other errors still reach Xlib's default handler, which prints the error and
// exits with status 1; installing twice must not chain the handler to itself.
TEST_F(XErrorHandlerTest, other_errors_still_end_the_process_as_before) {
    for (int installs : {1, 2}) {
        const ChildResult result = run_child([&] {
            Display* display = XOpenDisplay(server_.name().c_str());
            if (!display) return 4;
            for (int i = 0; i < installs; ++i) install_x_error_handler();
            XMapWindow(display, 0);  // no such window
            XSync(display, False);
            return 0;
        });
        EXPECT_EQ(result.status, 1) << installs << " installs";
        EXPECT_NE(result.err.find("BadWindow"), std::string::npos) << result.err;
    }
}

}  // namespace

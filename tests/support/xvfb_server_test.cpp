// A test process that dies without running its destructors still takes its
// private X server with it.
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Whether a client can still connect to `name`.
bool accepts_connections(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

struct DeathCase {
    const char* name;
    void (*die)(Display* display);
};

class XvfbServerDeath : public ::testing::TestWithParam<DeathCase> {};

// The child starts a server, reports its name, connects and dies; the
// server must then go away by itself.
TEST_P(XvfbServerDeath, server_ends_with_the_process_that_started_it) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        XvfbServer server("320x240x24");
        const std::string line = server.running() ? server.name() + "\n" : "none\n";
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        Display* display = server.running() ? XOpenDisplay(server.name().c_str()) : nullptr;
        if (display) GetParam().die(display);
        _exit(2);
    }
    close(fds[1]);
    std::string name;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') name += c;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (name == "none") GTEST_SKIP() << "Xvfb did not start";
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the child did not die";
    EXPECT_TRUE(wait_until([&] { return !accepts_connections(name); }, 10))
        << "the server on " << name << " outlived its test process";
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, XvfbServerDeath,
    ::testing::Values(
        // Xlib's default handler ends the process with exit(), past every
        // destructor on the stack.
        DeathCase{"x_error",
                  [](Display* display) {
                      char missing[] = "/nonexistent-font-directory/";
                      char* path[] = {missing};
                      XSetFontPath(display, path, 1);
                      XSync(display, False);
                  }},
        DeathCase{"signal", [](Display*) { raise(SIGKILL); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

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

// Whether process `pid` still runs (a zombie waiting to be reaped has ended).
// Not asked of the server itself: a connection to a server that is going
// away would end this process through Xlib's fatal I/O error.
bool process_running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

struct DeathCase {
    const char* name;
    void (*die)(Display* display);
};

class XvfbServerDeath : public ::testing::TestWithParam<DeathCase> {};

// The child starts a server, reports its name and process id, connects and
// dies; the server must then end by itself.
TEST_P(XvfbServerDeath, server_ends_with_the_process_that_started_it) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        XvfbServer server("320x240x24");
        const std::string line =
            server.running() ? server.name() + " " + std::to_string(server.pid()) + "\n" : "none\n";
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        Display* display = server.running() ? XOpenDisplay(server.name().c_str()) : nullptr;
        if (display) GetParam().die(display);
        _exit(2);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (line == "none") GTEST_SKIP() << "Xvfb did not start";
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const pid_t server = static_cast<pid_t>(std::stol(line.substr(space + 1)));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the child did not die";
    EXPECT_TRUE(wait_until([&] { return !process_running(server); }, 10))
        << "the server on " << line.substr(0, space) << " outlived its test process";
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

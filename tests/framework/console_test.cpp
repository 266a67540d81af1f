// The console channel on pipes, sockets and a terminal stopped by Ctrl-S,
// and the standard descriptors opened on /dev/null.
#include <gtest/gtest.h>

#include "framework/console.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Line `i` of a numbered run, 64 bytes with its newline.
std::string numbered_line(int i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(63, '.');
    return line + "\n";
}

// Everything `fd` holds now, read without waiting.
std::string read_available(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    fcntl(fd, F_SETFL, flags);
    return got;
}

// Reads `reader` and flushes `channel` in turns until the channel holds
// nothing and the reader got nothing more.
std::string drain(ConsoleChannel& channel, int reader) {
    std::string got;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        const std::string more = read_available(reader);
        got += more;
        channel.flush();
        if (more.empty() && channel.waiting() == 0) break;
    }
    return got;
}

struct Ends {
    int reader = -1;
    int writer = -1;
};

Ends make_pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe(fds), 0);
    return {fds[0], fds[1]};
}

Ends make_socket_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {fds[0], fds[1]};
}

}  // namespace

// What a reader that went away for a while sees once it reads again: every
// line the queue kept, in order, then one line counting the dropped ones,
// then what came after. The shared description never turns non-blocking.
class UnreadChannel : public ::testing::TestWithParam<Ends (*)()> {};

TEST_P(UnreadChannel, keeps_order_drops_the_overflow_and_says_how_many) {
    alarm(30);  // a write that blocks ends the test at once instead of at the runner's time-out
    const Ends ends = GetParam()();
    constexpr int lines = 16000;  // 1 MB: more than a pipe or socket buffer holds
    std::string sent;
    {
        ConsoleChannel channel(ends.writer, "ohmcurve", 4096);
        for (int i = 0; i < lines; ++i) channel.write(numbered_line(i));
        EXPECT_GT(channel.dropped(), 0u);
        EXPECT_GT(channel.waiting(), 0u);
        EXPECT_LE(channel.waiting(), 4096u);
        EXPECT_GE(channel.watch_fd(), 0);
        EXPECT_EQ(fcntl(ends.writer, F_GETFL) & O_NONBLOCK, 0);

        const std::string got = drain(channel, ends.reader);
        std::size_t kept = 0;
        while (kept < lines && got.compare(kept * 64, 64, numbered_line(static_cast<int>(kept))) == 0) ++kept;
        ASSERT_GT(kept, 0u);
        EXPECT_EQ(got.substr(kept * 64), "ohmcurve: " + std::to_string(lines - kept) +
                                            " console lines dropped while the output was blocked\n");
        EXPECT_EQ(channel.dropped(), 0u);
        EXPECT_EQ(channel.watch_fd(), -1);

        channel.write("after\n");
        EXPECT_EQ(read_available(ends.reader), "after\n");
    }
    close(ends.reader);
    close(ends.writer);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, UnreadChannel, ::testing::Values(&make_pipe, &make_socket_pair),
                         [](const auto& info) { return info.index == 0 ? "pipe" : "socket"; });

// Ctrl-S on the terminal stops its output: the channel keeps the lines
// without waiting, and they go out after Ctrl-Q.
TEST(ConsoleChannel, a_terminal_stopped_by_ctrl_s_takes_the_lines_after_ctrl_q) {
    alarm(30);  // a write that blocks ends the test at once
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    cfmakeraw(&mode);
    mode.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    {
        ConsoleChannel channel(terminal);
        channel.write("before\n");
        usleep(20000);
        EXPECT_EQ(read_available(master), "before\n");

        ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S
        usleep(20000);
        channel.write("stopped 1\n");
        channel.write("stopped 2\n");
        EXPECT_EQ(channel.waiting(), 20u);
        EXPECT_GE(channel.watch_fd(), 0);
        EXPECT_EQ(fcntl(terminal, F_GETFL) & O_NONBLOCK, 0);

        ASSERT_EQ(write(master, "\x11", 1), 1);  // Ctrl-Q
        usleep(20000);
        channel.flush();
        EXPECT_EQ(channel.waiting(), 0u);
        usleep(20000);
        EXPECT_EQ(read_available(master), "stopped 1\nstopped 2\n");
    }
    close(terminal);
    close(master);
}

// Lines written after some were lost, while the kept ones still drain, are
// lost too: the notice comes before any line written after the loss, and
// counts every line missing, those later ones included.
TEST(ConsoleChannel, lines_after_a_loss_come_after_its_notice_and_are_counted) {
    alarm(30);  // a write that blocks ends the test at once instead of at the runner's time-out
    const Ends ends = make_pipe();
    ASSERT_GT(fcntl(ends.writer, F_SETPIPE_SZ, 4096), 0);
    ConsoleChannel channel(ends.writer, "ohmcurve", 8192);
    int next = 0;
    for (; next < 200; ++next) channel.write(numbered_line(next));  // more than pipe and queue hold
    ASSERT_GT(channel.dropped(), 0u);
    // The pipe's whole page: the queue can move half of what it holds.
    char some[4096];
    std::string got(some, static_cast<std::size_t>(std::max<ssize_t>(0, read(ends.reader, some, sizeof some))));
    channel.flush();  // room in the queue again, the notice not yet out
    for (; next < 220; ++next) channel.write(numbered_line(next));
    got += drain(channel, ends.reader);
    channel.write("after\n");
    got += read_available(ends.reader);
    std::size_t kept = 0;
    while (got.compare(kept * 64, 64, numbered_line(static_cast<int>(kept))) == 0) ++kept;
    ASSERT_GT(kept, 0u);
    EXPECT_EQ(got.substr(kept * 64), "ohmcurve: " + std::to_string(220 - kept) +
                                        " console lines dropped while the output was blocked\nafter\n");
    close(ends.reader);
    close(ends.writer);
}

// A FIFO whose reader went away: no signal, no wait, nothing kept, but
// every lost line counted; a reader that opens it again gets the count
// first, then what comes after, the first line written after the loss.
TEST(ConsoleChannel, a_fifo_reader_that_comes_back_gets_the_lost_count_then_the_lines) {
    std::signal(SIGPIPE, SIG_IGN);
    ScratchDir scratch;
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int first_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(first_reader, 0);
    ASSERT_GE(writer, 0);
    ConsoleChannel channel(writer, "ohmcurve", 4096);
    channel.write("seen\n");
    EXPECT_EQ(read_available(first_reader), "seen\n");
    close(first_reader);
    for (int i = 0; i < 100; ++i) channel.write(numbered_line(i));
    EXPECT_EQ(channel.waiting(), 0u);
    EXPECT_EQ(channel.dropped(), 100u);
    EXPECT_EQ(channel.watch_fd(), -1);
    const int second_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(second_reader, 0);
    channel.write("after\n");
    EXPECT_EQ(read_available(second_reader),
              "ohmcurve: 100 console lines dropped while the output was blocked\nafter\n");
    EXPECT_EQ(channel.dropped(), 0u);
    close(second_reader);
    close(writer);
}

// A descriptor pointed at another file (dup2, as output capture does) is
// written where it now points.
TEST(ConsoleChannel, follows_its_descriptor_to_a_new_file) {
    ScratchDir scratch;
    const Ends ends = make_pipe();
    const int fd = dup(ends.writer);
    ConsoleChannel channel(fd);
    channel.write("to the pipe\n");
    const int file = open((scratch / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, fd), fd);
    channel.write("to the file\n");
    EXPECT_EQ(read_available(ends.reader), "to the pipe\n");
    EXPECT_EQ(read_file(scratch / "out.txt"), "to the file\n");
    close(file);
    close(fd);
    close(ends.reader);
    close(ends.writer);
}

// Which of 0, 1 and 2 are closed before the call; afterwards those are
// /dev/null and the others are what they were.
// The process's console written from two threads at once (the main thread
// and the automation worker) into a pipe that is read slowly: every line
// arrives whole, each thread's in its order, none lost.
TEST(ProcessConsole, takes_lines_from_several_threads) {
    const Ends pipe_ends = make_pipe();
    ASSERT_GT(fcntl(pipe_ends.writer, F_SETPIPE_SZ, 4096), 0);
    constexpr int lines_per_thread = 300;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends.writer, STDERR_FILENO);
        close(pipe_ends.writer);
        close(pipe_ends.reader);
        start_console("console_test");
        auto write_lines = [](char name) {
            for (int i = 0; i < lines_per_thread; ++i) {
                std::string line = numbered_line(i);
                line[0] = name;
                console_write(ConsoleStream::err, line);
            }
        };
        std::thread other(write_lines, 'b');
        write_lines('a');
        other.join();
        for (;;) {
            fd_set writable;
            FD_ZERO(&writable);
            const int top = console_watch(writable);
            if (top < 0) break;
            select(top + 1, nullptr, &writable, nullptr, nullptr);
            console_flush();
        }
        _exit(0);
    }
    close(pipe_ends.writer);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends.reader, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
        usleep(200);
    }
    close(pipe_ends.reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int next[2] = {0, 0};
    for (std::size_t at = 0; at < got.size(); at += 64) {
        std::string line = got.substr(at, 64);
        ASSERT_TRUE(line[0] == 'a' || line[0] == 'b') << "at byte " << at << ": " << line;
        const int thread = line[0] - 'a';
        line[0] = 'l';
        ASSERT_EQ(line, numbered_line(next[thread])) << "at byte " << at;
        ++next[thread];
    }
    EXPECT_EQ(next[0], lines_per_thread);
    EXPECT_EQ(next[1], lines_per_thread);
}

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

class StandardDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(StandardDescriptors, closed_ones_become_dev_null_and_open_ones_stay) {
    struct stat null_device {};
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    ScratchDir scratch;
    const std::string kept_path = scratch / "kept";
    const std::string report_path = scratch / "report";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Every descriptor starts as the same regular file, so a closed one
        // that was not reopened would show as "closed", an untouched one as "file".
        const int kept = open(kept_path.c_str(), O_WRONLY | O_CREAT, 0600);
        for (int fd = 0; fd <= 2; ++fd) dup2(kept, fd);
        const int report = open(report_path.c_str(), O_WRONLY | O_CREAT, 0600);
        for (const int fd : GetParam().closed) close(fd);
        std::string result = open_missing_standard_descriptors() ? "ok" : "failed";
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat status {};
            if (fstat(fd, &status) != 0) {
                result += " closed";
            } else if (S_ISCHR(status.st_mode) && status.st_rdev == null_device.st_rdev) {
                result += " null";
            } else {
                result += " file";
            }
        }
        [[maybe_unused]] const ssize_t n = write(report, result.data(), result.size());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string expected = "ok";
    for (int fd = 0; fd <= 2; ++fd) {
        bool closed = false;
        for (const int c : GetParam().closed) closed = closed || c == fd;
        expected += closed ? " null" : " file";
    }
    EXPECT_EQ(read_file(report_path), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardDescriptors,
                         ::testing::Values(ClosedCase{"none", {}}, ClosedCase{"stdin", {0}},
                                           ClosedCase{"stdout", {1}}, ClosedCase{"stderr", {2}},
                                           ClosedCase{"out_and_err", {1, 2}},
                                           ClosedCase{"all", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

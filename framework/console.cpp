// The console without blocking: a bounded queue per standard stream, and
// the standard descriptors opened on /dev/null when they are closed.
//
// Sections: standard descriptors; writing without blocking; the channel;
// the process's console.
#include "framework/console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- standard descriptors -------------------------------------------------------

bool open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every lower one is open by
        // now, so this lands on `fd` itself.
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0) return false;
        if (null_fd != fd) {
            const bool moved = dup2(null_fd, fd) == fd;
            close(null_fd);
            if (!moved) return false;
        }
    }
    return true;
}

// ---- writing without blocking ---------------------------------------------------
//
// The standard descriptors share their open file description with the
// shell and whatever else the terminal or pipe serves, so O_NONBLOCK is
// never set on them: that would make the shell's own reads and writes fail
// with EAGAIN. Instead each kind of file is written in a way that cannot
// wait:
// - a pipe, a FIFO or a terminal is opened a second time through
//   /proc/self/fd, which gives this channel its own open file description
//   of the same pipe or terminal; O_NONBLOCK on that one changes nothing
//   for anyone else, and a write through it takes what fits and never
//   sleeps (a terminal stopped by Ctrl-S takes nothing);
// - a socket is written with send(MSG_DONTWAIT), which asks for the same
//   per call;
// - a regular file (or a block device) never waits for a reader, so it is
//   written as it is;
// - where the second open fails (no /proc, a terminal in exclusive mode, a
//   FIFO reopened by a user without write permission), poll says first
//   whether the descriptor is writable, and at most PIPE_BUF bytes go in
//   one write: a pipe that polls writable has at least PIPE_BUF bytes free,
//   and a terminal that polls writable has far more room than that in its
//   output buffer.

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// This process's own non-blocking description of the pipe, FIFO or
// terminal behind `fd`; -1 when it cannot be had.
int open_private_description(int fd, const struct stat& status) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat opened {};
    if (fstat(own, &opened) != 0 || !same_file(opened, status)) {
        close(own);
        return -1;
    }
    return own;
}

std::size_t lines_in(std::string_view text) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

// ---- the channel ------------------------------------------------------------------

ConsoleChannel::ConsoleChannel(int fd, std::string_view app_name, std::size_t bound)
    : fd_(fd), write_fd_(fd), app_name_(app_name), bound_(bound) {
    follow_descriptor();
}

ConsoleChannel::~ConsoleChannel() {
    if (write_fd_ != fd_) close(write_fd_);
}

void ConsoleChannel::follow_descriptor() {
    struct stat status {};
    const bool known = fstat(fd_, &status) == 0;
    if (known && target_known_ && same_file(status, target_)) return;
    // A new file behind the descriptor (the first look, or a dup2 onto it):
    // choose the way of writing afresh.
    if (write_fd_ != fd_) close(write_fd_);
    write_fd_ = fd_;
    method_ = Method::plain;
    target_known_ = known;
    broken_ = !known;
    if (!known) return;
    target_ = status;
    if (S_ISSOCK(status.st_mode)) {
        method_ = Method::socket;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const int own = open_private_description(fd_, status);
        method_ = own >= 0 ? Method::private_nonblocking : Method::poll_first;
        if (own >= 0) write_fd_ = own;
    }
}

long ConsoleChannel::write_now(const char* data, std::size_t size) {
    ssize_t written = -1;
    switch (method_) {
        case Method::plain:
        case Method::private_nonblocking: written = ::write(write_fd_, data, size); break;
        case Method::socket: written = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); break;
        case Method::poll_first: {
            pollfd ready{fd_, POLLOUT, 0};
            if (poll(&ready, 1, 0) <= 0) return 0;
            // An error or hang-up shows in the write's own result.
            written = ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
            break;
        }
    }
    if (written >= 0) return written;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

void ConsoleChannel::write(std::string_view text) {
    follow_descriptor();
    if (broken_ || text.empty()) return;
    flush();
    // Once something was dropped, later lines are dropped too until the
    // queue has drained, so the report stands where the lines are missing.
    if (broken_ || dropped_ > 0 || waiting() + text.size() > bound_) {
        if (!broken_) dropped_ += lines_in(text);
        return;
    }
    queue_.append(text);
    flush();
}

void ConsoleChannel::flush() {
    while (!broken_) {
        if (waiting() == 0) {
            queue_.clear();
            sent_ = 0;
            if (dropped_ == 0) return;
            queue_ = std::to_string(dropped_) + " console lines dropped while the output was blocked\n";
            if (!app_name_.empty()) queue_.insert(0, app_name_ + ": ");
            dropped_ = 0;
        }
        const long written = write_now(queue_.data() + sent_, waiting());
        if (written < 0) {
            broken_ = true;
            queue_.clear();
            sent_ = 0;
            dropped_ = 0;
            return;
        }
        if (written == 0) break;
        sent_ += static_cast<std::size_t>(written);
    }
    if (sent_ > 0 && sent_ >= queue_.size() / 2) {
        queue_.erase(0, sent_);
        sent_ = 0;
    }
}

// ---- the process's console ----------------------------------------------------------

namespace {

// The worker thread writes its lines here too, so every use of the
// channels is under `lock`; it is held only for writes that never wait.
struct Console {
    std::mutex lock;
    std::string app_name;
    std::unique_ptr<ConsoleChannel> out;
    std::unique_ptr<ConsoleChannel> err;
    bool out_to_err = false;
};

// Never destroyed: the worker may still write while the main thread runs
// the exit handlers and static destructors.
Console& console() {
    static Console* state = new Console;
    return *state;
}

// With console().lock held.
ConsoleChannel& channel(ConsoleStream stream) {
    Console& c = console();
    if (stream == ConsoleStream::out && !c.out_to_err) {
        if (!c.out) c.out = std::make_unique<ConsoleChannel>(STDOUT_FILENO, c.app_name);
        return *c.out;
    }
    if (!c.err) c.err = std::make_unique<ConsoleChannel>(STDERR_FILENO, c.app_name);
    return *c.err;
}

}  // namespace

void start_console(std::string_view app_name) {
    {
        Console& c = console();
        std::lock_guard<std::mutex> hold(c.lock);
        c.app_name = std::string(app_name);
        c.out.reset();
        c.err.reset();
        channel(ConsoleStream::out);
        channel(ConsoleStream::err);
    }
    // Registered before the application's own exit handlers, so it runs
    // after them and their lines get the try too.
    [[maybe_unused]] static const bool last_try_registered = std::atexit(console_flush) == 0;
}

void console_write(ConsoleStream stream, std::string_view text) {
    std::lock_guard<std::mutex> hold(console().lock);
    channel(stream).write(text);
}

namespace {

std::string format_list(const char* format, va_list args) {
    char small[256];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(needed));
    } else if (needed >= 0) {
        text.resize(static_cast<std::size_t>(needed));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_list(format, args);
    va_end(args);
    return text;
}

void console_print(ConsoleStream stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_list(format, args);
    va_end(args);
    if (!text.empty()) console_write(stream, text);
}

bool console_keep_out_of(const std::string& path) {
    struct stat target {};
    struct stat out {};
    if (stat(path.c_str(), &target) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
    if (target.st_dev != out.st_dev || target.st_ino != out.st_ino) return false;
    std::lock_guard<std::mutex> hold(console().lock);
    console().out_to_err = true;
    return true;
}

int console_watch(fd_set& writable) {
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    int top = -1;
    for (const ConsoleChannel* ch : {c.out.get(), c.err.get()}) {
        const int fd = ch ? ch->watch_fd() : -1;
        if (fd < 0 || fd >= FD_SETSIZE) continue;
        FD_SET(fd, &writable);
        top = std::max(top, fd);
    }
    return top;
}

int console_watch(pollfd (&fds)[2]) {
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    int count = 0;
    for (const ConsoleChannel* ch : {c.out.get(), c.err.get()}) {
        const int fd = ch ? ch->watch_fd() : -1;
        if (fd >= 0) fds[count++] = pollfd{fd, POLLOUT, 0};
    }
    return count;
}

void console_flush() {
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.out) c.out->flush();
    if (c.err) c.err->flush();
}

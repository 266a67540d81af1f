// The console without blocking: a bounded queue per standard stream, and
// the standard descriptors opened on /dev/null when they are closed.
//
// Sections: standard descriptors; writing without blocking; the channel;
// the process's console.
#include "framework/console.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <thread>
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

namespace {

// Which of 0, 1 and 2 the process was started without.
bool missing_at_start[3] = {false, false, false};

}  // namespace

bool open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        missing_at_start[fd] = true;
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

namespace {

// The standard descriptor a path names by one of the kernel's names for a
// descriptor of this process; -1 for any other path.
int standard_descriptor_named(const std::string& path) {
    const std::string name = std::filesystem::path(path).lexically_normal().string();
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (name.size() == prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.back() >= '0' && name.back() <= '2') {
            return name.back() - '0';
        }
    }
    return -1;
}

}  // namespace

bool names_missing_standard_stream(const std::string& path) {
    // Through the symbolic links the path goes by (a link to /dev/stdout),
    // but not into /proc's own links, which name the placeholder.
    namespace fs = std::filesystem;
    fs::path name = path;
    for (int links = 0; links < 40; ++links) {
        const int fd = standard_descriptor_named(name.string());
        if (fd >= 0) return missing_at_start[fd];
        std::error_code error;
        if (!fs::is_symlink(name, error)) return false;
        const fs::path target = fs::read_symlink(name, error);
        if (error) return false;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return false;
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
// - where the second open fails (no /proc, a terminal in exclusive mode or
//   owned by another user, a FIFO reopened by a user without write
//   permission), a thread of the channel's own does the writing, with
//   blocking writes of at most PIPE_BUF bytes: nothing tells how much such
//   a descriptor takes without waiting (a terminal polls writable with any
//   room at all), and the thread may wait where the caller must not.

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

// The lines of text not yet written, a partly written one counted whole.
std::size_t unwritten_lines(std::string_view text) {
    if (text.empty()) return 0;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() != '\n');
}

}  // namespace

// ---- the writer thread ------------------------------------------------------------

// What the channel hands its writer thread: one piece at a time, written
// with blocking writes while the channel goes on without waiting.
struct ConsoleChannel::Writer {
    std::mutex lock;
    std::condition_variable handed;
    int fd = -1;
    std::string piece;            // handed over and not yet written
    std::size_t lost = 0;         // lines of pieces a write error lost
    bool failed = false;          // a write failed since the channel last looked
    bool abandoned = false;       // the channel is gone: end when idle
    std::function<void()> idle;   // run once a piece is written

    static void run(const std::shared_ptr<Writer>& self) {
        std::unique_lock<std::mutex> hold(self->lock);
        for (;;) {
            self->handed.wait(hold, [&] { return !self->piece.empty() || self->abandoned; });
            if (self->abandoned) return;
            const std::string piece = self->piece;
            hold.unlock();
            std::size_t done = 0;
            bool ok = true;
            while (done < piece.size()) {
                const ssize_t n = ::write(self->fd, piece.data() + done, piece.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (!(n < 0 && errno == EINTR)) {
                    ok = false;
                    break;
                }
            }
            hold.lock();
            self->piece.clear();
            if (!ok) {
                self->failed = true;
                self->lost += unwritten_lines(std::string_view(piece).substr(done));
            }
            const std::function<void()> idle = self->idle;
            hold.unlock();
            if (idle) idle();
            hold.lock();
        }
    }
};

// ---- the channel ------------------------------------------------------------------

ConsoleChannel::ConsoleChannel(int fd, std::string_view app_name, std::size_t bound)
    : fd_(fd), write_fd_(fd), app_name_(app_name), bound_(bound) {
    follow_descriptor();
}

ConsoleChannel::~ConsoleChannel() {
    if (write_fd_ != fd_) close(write_fd_);
    if (writer_) {
        std::lock_guard<std::mutex> hold(writer_->lock);
        writer_->abandoned = true;
        writer_->handed.notify_all();
    }
}

void ConsoleChannel::set_writer_idle(std::function<void()> idle) {
    idle_ = std::move(idle);
    if (!writer_) return;
    std::lock_guard<std::mutex> hold(writer_->lock);
    writer_->idle = idle_;
}

bool ConsoleChannel::target(struct stat& status) const {
    if (!target_known_) return false;
    status = target_;
    return true;
}

void ConsoleChannel::follow_descriptor() {
    struct stat status {};
    const bool known = fstat(fd_, &status) == 0;
    if (known && target_known_ && same_file(status, target_)) return;
    // A new file behind the descriptor (the first look, or a dup2 onto it):
    // choose the way of writing afresh.
    if (write_fd_ != fd_) close(write_fd_);
    write_fd_ = fd_;
    if (writer_) {
        std::lock_guard<std::mutex> hold(writer_->lock);
        writer_->abandoned = true;
        writer_->handed.notify_all();
        writer_.reset();
    }
    method_ = Method::plain;
    target_known_ = known;
    broken_ = !known;
    if (!known) return;
    target_ = status;
    if (S_ISSOCK(status.st_mode)) {
        method_ = Method::socket;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const int own = open_private_description(fd_, status);
        if (own >= 0) {
            method_ = Method::private_nonblocking;
            write_fd_ = own;
            return;
        }
        method_ = Method::writer_thread;
        auto writer = std::make_shared<Writer>();
        writer->fd = fd_;
        writer->idle = idle_;
        try {
            std::thread(Writer::run, writer).detach();
            writer_ = std::move(writer);
        } catch (const std::exception&) {
            // No way of writing it that cannot wait: the lines are dropped.
            broken_ = true;
        }
    }
}

std::size_t ConsoleChannel::waiting() const {
    std::size_t bytes = queue_.size() - sent_;
    if (writer_) {
        std::lock_guard<std::mutex> hold(writer_->lock);
        bytes += writer_->piece.size();
    }
    return bytes;
}

int ConsoleChannel::watch_fd() const {
    if (failed_ || broken_ || method_ == Method::writer_thread) return -1;
    return queue_.size() > sent_ ? write_fd_ : -1;
}

long ConsoleChannel::write_now(const char* data, std::size_t size) {
    ssize_t written = -1;
    switch (method_) {
        case Method::plain:
        case Method::private_nonblocking: written = ::write(write_fd_, data, size); break;
        case Method::socket: written = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); break;
        case Method::writer_thread: {
            std::lock_guard<std::mutex> hold(writer_->lock);
            if (writer_->failed) {
                writer_->failed = false;
                return -1;
            }
            if (!writer_->piece.empty()) return 0;
            writer_->piece.assign(data, size);
            writer_->handed.notify_all();
            return static_cast<long>(size);
        }
    }
    if (written >= 0) return written;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

std::size_t ConsoleChannel::next_piece() const {
    const std::string_view left(queue_.data() + sent_, queue_.size() - sent_);
    // A regular file has no other writer between whose writes a line could
    // be cut; a pipe or FIFO takes a write of at most PIPE_BUF bytes whole
    // or not at all.
    const std::size_t limit =
        method_ == Method::plain ? left.size() : std::min<std::size_t>(left.size(), PIPE_BUF);
    const std::size_t last_end = left.substr(0, limit).rfind('\n');
    // A line longer than the limit, or text without a line end, goes as it is.
    return last_end == std::string_view::npos ? limit : last_end + 1;
}

void ConsoleChannel::fail() {
    const std::string_view unsent(queue_.data() + sent_, queue_.size() - sent_);
    std::size_t lost = unwritten_lines(unsent);
    // The notice itself is no lost line; what it counted is.
    if (notice_end_ > sent_) lost = lost - 1 + notice_count_;
    if (writer_) {
        std::lock_guard<std::mutex> hold(writer_->lock);
        lost += writer_->lost;
        writer_->lost = 0;
    }
    if (method_ == Method::plain && line_sent_ > 0) {
        // A full disk took part of a line: the bytes it took are cut off
        // again while they are still the end of the file, so that the next
        // line does not continue the torn one. The offset goes back with
        // them (a descriptor without O_APPEND would write past a hole).
        const off_t end = lseek(write_fd_, 0, SEEK_CUR);
        const auto torn = static_cast<off_t>(line_sent_);
        struct stat now {};
        if (end >= torn && fstat(write_fd_, &now) == 0 && S_ISREG(now.st_mode) && now.st_size == end &&
            ftruncate(write_fd_, end - torn) == 0) {
            lseek(write_fd_, end - torn, SEEK_SET);
        }
    }
    dropped_ += lost;
    queue_.clear();
    sent_ = 0;
    line_sent_ = 0;
    notice_end_ = 0;
    notice_count_ = 0;
    failed_ = true;
}

void ConsoleChannel::write(std::string_view text) {
    follow_descriptor();
    if (broken_ || text.empty()) return;
    flush();
    // Once something was dropped, later lines are dropped too until the
    // notice is queued, so the report stands where the lines are missing.
    if (failed_ || dropped_ > 0 || queue_.size() - sent_ + text.size() > bound_) {
        dropped_ += lines_in(text);
        return;
    }
    queue_.append(text);
    flush();
}

void ConsoleChannel::flush() {
    // After a failed write the descriptor is tried again, once per call:
    // a reader may be back, a disk may have room again.
    failed_ = false;
    while (!broken_) {
        if (queue_.size() == sent_) {
            queue_.clear();
            sent_ = 0;
            if (dropped_ == 0) return;
            queue_ = std::to_string(dropped_) + " console lines dropped while the output was blocked\n";
            if (!app_name_.empty()) queue_.insert(0, app_name_ + ": ");
            notice_end_ = queue_.size();
            notice_count_ = dropped_;
            dropped_ = 0;
        }
        const long written = write_now(queue_.data() + sent_, next_piece());
        if (written < 0) {
            fail();
            return;
        }
        if (written == 0) break;
        const std::string_view out(queue_.data() + sent_, static_cast<std::size_t>(written));
        const std::size_t last_end = out.rfind('\n');
        line_sent_ = last_end == std::string_view::npos ? line_sent_ + out.size() : out.size() - last_end - 1;
        sent_ += static_cast<std::size_t>(written);
        if (notice_end_ > 0 && sent_ >= notice_end_) notice_end_ = notice_count_ = 0;
    }
    if (sent_ > 0 && sent_ >= queue_.size() / 2) {
        queue_.erase(0, sent_);
        if (notice_end_ > 0) notice_end_ -= sent_;
        sent_ = 0;
    }
}

std::size_t ConsoleChannel::give_up() {
    const std::string_view unsent(queue_.data() + sent_, queue_.size() - sent_);
    std::size_t lost = unwritten_lines(unsent) + dropped_;
    if (notice_end_ > sent_) lost = lost - 1 + notice_count_;
    if (writer_) {
        std::lock_guard<std::mutex> hold(writer_->lock);
        lost += writer_->lost + unwritten_lines(writer_->piece);
        writer_->lost = 0;
    }
    queue_.clear();
    sent_ = 0;
    dropped_ = 0;
    notice_end_ = 0;
    notice_count_ = 0;
    return lost;
}

// ---- the process's console ----------------------------------------------------------

namespace {

// Where a stream's lines go: its own descriptor, the other stream's, or
// nowhere (both write to the file receiving the picture).
enum class Route { own, other, none };

// The worker thread writes its lines here too, so every use of the
// channels is under `lock`; it is held only for writes that never wait.
struct Console {
    std::mutex lock;
    std::string app_name;
    std::unique_ptr<ConsoleChannel> out;
    std::unique_ptr<ConsoleChannel> err;
    Route out_route = Route::own;
    Route err_route = Route::own;
};

// Never destroyed: the worker may still write while the main thread runs
// the exit handlers and static destructors.
Console& console() {
    static Console* state = new Console;
    return *state;
}

// With console().lock held: the stream's own channel, made on first use.
ConsoleChannel& own_channel(ConsoleStream stream) {
    Console& c = console();
    std::unique_ptr<ConsoleChannel>& slot = stream == ConsoleStream::out ? c.out : c.err;
    if (!slot) {
        slot = std::make_unique<ConsoleChannel>(stream == ConsoleStream::out ? STDOUT_FILENO : STDERR_FILENO,
                                                c.app_name);
        // A channel whose thread does its writing lets the next lines
        // follow as soon as a piece is out.
        slot->set_writer_idle([] { console_flush(); });
    }
    return *slot;
}

ConsoleStream other_stream(ConsoleStream stream) {
    return stream == ConsoleStream::out ? ConsoleStream::err : ConsoleStream::out;
}

// With console().lock held: where the stream's lines go now; null: nowhere.
ConsoleChannel* channel(ConsoleStream stream) {
    const Console& c = console();
    switch (stream == ConsoleStream::out ? c.out_route : c.err_route) {
        case Route::own: return &own_channel(stream);
        case Route::other: return &own_channel(other_stream(stream));
        case Route::none: return nullptr;
    }
    return nullptr;
}

}  // namespace

void start_console(std::string_view app_name) {
    {
        Console& c = console();
        std::lock_guard<std::mutex> hold(c.lock);
        c.app_name = std::string(app_name);
        c.out.reset();
        c.err.reset();
        own_channel(ConsoleStream::out);
        own_channel(ConsoleStream::err);
    }
    // Registered before the application's own exit handlers, so it runs
    // after them and their lines get the try too.
    [[maybe_unused]] static const bool last_try_registered = std::atexit([] { console_last_try(); }) == 0;
}

void console_write(ConsoleStream stream, std::string_view text) {
    std::lock_guard<std::mutex> hold(console().lock);
    if (ConsoleChannel* target = channel(stream)) target->write(text);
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
    if (stat(path.c_str(), &target) != 0) return false;
    auto writes_to_target = [&target](int fd) {
        struct stat status {};
        return fstat(fd, &status) == 0 && status.st_dev == target.st_dev && status.st_ino == target.st_ino;
    };
    const bool out_there = writes_to_target(STDOUT_FILENO);
    const bool err_there = writes_to_target(STDERR_FILENO);
    if (!out_there && !err_there) return false;
    Console& c = console();
    std::lock_guard<std::mutex> hold(c.lock);
    if (out_there) c.out_route = err_there ? Route::none : Route::other;
    if (err_there) c.err_route = out_there ? Route::none : Route::other;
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

void console_last_try(double seconds) {
    Console& c = console();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pollfd fds[2];
        int count = 0;
        bool others_waiting = false;  // output a writer thread or the next line must move
        {
            std::lock_guard<std::mutex> hold(c.lock);
            for (ConsoleChannel* ch : {c.out.get(), c.err.get()}) {
                if (!ch) continue;
                ch->flush();
                if (ch->waiting() == 0) continue;
                const int fd = ch->watch_fd();
                if (fd >= 0) {
                    fds[count++] = pollfd{fd, POLLOUT, 0};
                } else {
                    others_waiting = true;
                }
            }
        }
        if (count == 0 && !others_waiting) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int timeout = static_cast<int>(others_waiting ? std::min<long long>(left.count(), 10) : left.count() + 1);
        poll(fds, static_cast<nfds_t>(count), timeout);
    }
    // What is still not out is lost: said where it can still be read, on
    // the other stream when that is another file (this one is blocked, or
    // gone), never in the picture's file, never inside a line.
    std::lock_guard<std::mutex> hold(c.lock);
    const std::size_t lost_out = c.out ? c.out->give_up() : 0;
    const std::size_t lost_err = c.err ? c.err->give_up() : 0;
    for (const ConsoleStream stream : {ConsoleStream::out, ConsoleStream::err}) {
        ConsoleChannel* ch = (stream == ConsoleStream::out ? c.out : c.err).get();
        const std::size_t lost = stream == ConsoleStream::out ? lost_out : lost_err;
        if (!ch || lost == 0) continue;
        std::string notice = std::to_string(lost) + " console lines dropped while the output was blocked\n";
        if (!c.app_name.empty()) notice.insert(0, c.app_name + ": ");
        const ConsoleStream other = other_stream(stream);
        ConsoleChannel* beside = (other == ConsoleStream::out ? c.out : c.err).get();
        const bool beside_open = (other == ConsoleStream::out ? c.out_route : c.err_route) == Route::own;
        const bool self_open = (stream == ConsoleStream::out ? c.out_route : c.err_route) == Route::own;
        struct stat mine {}, theirs {};
        const bool another_file = beside && ch->target(mine) && beside->target(theirs) &&
                                  !(mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino &&
                                    mine.st_rdev == theirs.st_rdev);
        if (beside && beside_open && another_file && !beside->inside_line() && beside->waiting() == 0) {
            beside->write(notice);
        } else if (self_open && !ch->inside_line()) {
            ch->write(notice);
        }
    }
}

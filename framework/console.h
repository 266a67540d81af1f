// The program's console: standard output and standard error written without
// ever blocking the main thread, and the standard descriptors made safe at
// start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>

// Which standard stream a console line is for.
enum class ConsoleStream { out, err };

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or connection opened later can take its number. False when
// /dev/null cannot be opened.
bool open_missing_standard_descriptors();

// Sets the name the console's own notices begin with and opens the two
// channels (before the display, so their descriptors are settled early).
// What still waits when the process exits gets one last try then.
void start_console(std::string_view app_name);

// Writes `text` (whole lines) to the stream now if the descriptor takes it
// without waiting; else keeps it to go out later (console_flush). Any
// thread: the lines of one call stay together, and no call ever waits for
// the descriptor.
void console_write(ConsoleStream stream, std::string_view text);

// printf into a string of whatever length the values need.
__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...);

// console_write of printf-formatted text.
__attribute__((format(printf, 2, 3))) void console_print(ConsoleStream stream, const char* format,
                                                          ...);

// When `path` names the very file standard output writes to (same device
// and inode), the out stream goes to standard error from now on, so that
// console lines never mix into that file. True when it switched.
bool console_keep_out_of(const std::string& path);

// Adds the descriptors whose output is waiting to `writable`; returns the
// highest one added, or -1 when nothing waits.
int console_watch(fd_set& writable);

// The same for poll: fills `fds` with the descriptors whose output is
// waiting (POLLOUT); returns how many.
int console_watch(pollfd (&fds)[2]);

// Writes what the descriptors take now of the waiting output; never waits.
// Any thread; also the last try before a process ends through _exit.
void console_flush();

// One descriptor's output with a bounded queue for what it cannot take at
// once. What does not fit is dropped and counted; once the queue has
// drained, one line says how many lines were lost. After a write error
// other than "would block" (a reader gone, a terminal hung up) everything
// is dropped silently.
class ConsoleChannel {
public:
    static constexpr std::size_t default_bound = 64 * 1024;

    // Writes to `fd`, which stays open and shared; keeps at most `bound`
    // bytes waiting. The lost-lines notice begins with `app_name` and ": ".
    explicit ConsoleChannel(int fd, std::string_view app_name = {}, std::size_t bound = default_bound);
    ~ConsoleChannel();
    ConsoleChannel(const ConsoleChannel&) = delete;
    ConsoleChannel& operator=(const ConsoleChannel&) = delete;

    // Queues `text` behind what waits and writes what the descriptor takes.
    void write(std::string_view text);
    // Writes what the descriptor takes now of what waits.
    void flush();
    // Bytes waiting.
    std::size_t waiting() const { return queue_.size() - sent_; }
    // The descriptor to watch for writability; -1 when nothing waits.
    int watch_fd() const { return waiting() > 0 ? write_fd_ : -1; }
    // Lines dropped since the last report.
    std::size_t dropped() const { return dropped_; }

private:
    // How the descriptor is written without blocking.
    enum class Method { plain, private_nonblocking, socket, poll_first };

    // Writes at most `size` bytes of `data` without waiting; the bytes
    // written, 0 when the descriptor takes nothing now, -1 on a lasting error.
    long write_now(const char* data, std::size_t size);
    // Chooses the method for the file now behind fd_, unless it is the one
    // chosen for before.
    void follow_descriptor();

    int fd_;
    int write_fd_;  // fd_, or this channel's own non-blocking description of the same file
    std::string app_name_;
    Method method_ = Method::plain;
    struct stat target_ {};  // the file behind fd_ when the method was chosen
    bool target_known_ = false;
    std::size_t bound_;
    std::string queue_;
    std::size_t sent_ = 0;  // bytes at the front of queue_ already written
    std::size_t dropped_ = 0;
    bool broken_ = false;
};

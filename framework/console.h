// The program's console: standard output and standard error written without
// ever blocking the main thread, and the standard descriptors made safe at
// start.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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

// Whether `path` names one of the standard streams this process was started
// without (/dev/stdout, /dev/fd/1, /proc/self/fd/1 and the like after
// `>&-`): what is written there would go to the /dev/null put in its place.
bool names_missing_standard_stream(const std::string& path);

// Sets the name the console's own notices begin with and opens the two
// channels (before the display, so their descriptors are settled early).
// What still waits when the process exits gets one last try then
// (console_last_try).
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

// Keeps console lines out of the file `path` names (same device and inode),
// the one receiving the picture: a stream writing to it goes to the other
// stream from now on when that one is another file, and is dropped when
// both write to it. True when a stream was moved or dropped.
bool console_keep_out_of(const std::string& path);

// Adds the descriptors whose output is waiting to `writable`; returns the
// highest one added, or -1 when nothing waits.
int console_watch(fd_set& writable);

// The same for poll: fills `fds` with the descriptors whose output is
// waiting (POLLOUT); returns how many.
int console_watch(pollfd (&fds)[2]);

// Writes what the descriptors take now of the waiting output; never waits.
// Any thread.
void console_flush();

// The last try before the process ends (exit handler, or before _exit):
// waits at most `seconds` for the descriptors to take what waits. Lines
// still not out are counted in one "N console lines dropped" line on the
// other stream when that one is another file and takes it, else on the
// stream itself when it can still take a whole line. Any thread.
void console_last_try(double seconds = 0.5);

// One descriptor's output with a bounded queue for what it cannot take at
// once. What does not fit is dropped and counted; once the queue has
// drained, one line says how many lines were lost, before any later line.
// Writes end at line ends, and one to a pipe, FIFO, socket or terminal
// holds at most PIPE_BUF bytes, so that a pipe shared with other writers
// never gets a line cut by theirs. A write error other than "would block"
// (a reader gone, a full disk) loses what waits, counted the same way; a
// line torn by a full disk is cut off the file again; the next line written
// tries the descriptor afresh, after the count.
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
    // Bytes waiting, those handed to the writer thread and not yet written
    // included.
    std::size_t waiting() const;
    // The descriptor to watch for writability; -1 when nothing waits, after
    // a write error (the next line tries again), and where a thread of the
    // channel's own does the waiting.
    int watch_fd() const;
    // Lines dropped since the last report.
    std::size_t dropped() const { return dropped_; }
    // Gives up what waits: the lines not written (a partly written one
    // included) and those dropped and not yet reported, now all forgotten.
    std::size_t give_up();
    // Whether part of a line has been written and the rest not yet.
    bool inside_line() const { return line_sent_ > 0; }
    // The file the descriptor writes to; false when it cannot be told.
    bool target(struct stat& status) const;
    // Run by the channel's writer thread (if it has one) each time it has
    // written what it was handed, so that the next lines can follow.
    void set_writer_idle(std::function<void()> idle);

private:
    // How the descriptor is written without blocking.
    enum class Method { plain, private_nonblocking, socket, writer_thread };
    struct Writer;

    // Writes at most `size` bytes of `data` without waiting; the bytes
    // written, 0 when the descriptor takes nothing now, -1 on a lasting error.
    long write_now(const char* data, std::size_t size);
    // The bytes of what waits that the next write offers: whole lines, at
    // most PIPE_BUF of them where other writers may share the file.
    std::size_t next_piece() const;
    // A lasting error: what waits is lost and counted, a torn line cut back.
    void fail();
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
    std::size_t sent_ = 0;       // bytes at the front of queue_ already written
    std::size_t line_sent_ = 0;  // bytes of the line being written that are already out
    std::size_t dropped_ = 0;
    std::size_t notice_end_ = 0;    // where the lost-lines notice in queue_ ends; 0: none waits
    std::size_t notice_count_ = 0;  // the lines that notice reports
    bool failed_ = false;  // the last write failed; nothing is tried until the next line
    bool broken_ = false;  // the descriptor is closed
    std::shared_ptr<Writer> writer_;  // the writer thread's side, for Method::writer_thread
    std::function<void()> idle_;      // given to the writer thread
};

// The CSV event log: header check on open, sample rows, one shutdown row.
//
// Sections: storage and the exit handler; bounded waits for the log;
// writing a line; the first line of an existing log; the operations.
#include "framework/event_log.h"

#include "framework/console.h"
#include "framework/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- storage and the exit handler ------------------------------------------------

// Both live until the very end of the process and are never destroyed:
// close_at_exit runs after static destructors registered later would have
// torn a plain static down.
EventLog& log_storage() {
    static EventLog* log = new EventLog;
    return *log;
}

std::mutex& lock_storage() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Registered during static initialisation, so it runs after every exit
// handler the application registers later (its write_shutdown among them)
// and finds nothing left to do in the normal case.
[[maybe_unused]] const bool close_at_exit_registered = [] {
    log_storage();
    lock_storage();
    return std::atexit(close_at_exit) == 0;
}();

std::string system_error_text(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

// Rows keep running after a failed write; the user hears about it once.
void report_write_failure(EventLog& log, int error) {
    if (log.write_failed) return;
    log.write_failed = true;
    console_print(ConsoleStream::err, "error: cannot write logging file %s: %s\n", log.path.c_str(),
                  system_error_text(error).c_str());
}

// ---- bounded waits for the log ---------------------------------------------------

// How long a row waits for the log (another process's lock, or a pipe that
// nobody drains) before it is given up, and how long the shutdown row waits.
constexpr double row_wait_seconds = 3.0;
constexpr double shutdown_wait_seconds = 1.0;
// The longest single sleep of a wait, so that a request to give up is seen soon.
constexpr int wait_slice_ms = 10;

// Set by write_shutdown before it takes log_lock: a row still waiting for
// the log gives up at once, so the shutdown row is not kept waiting behind it.
std::atomic<bool> log_ending{false};

LogWaitCancel wait_cancel = nullptr;

using SteadyClock = std::chrono::steady_clock;

enum class WaitKind {
    row,       // given up after row_wait_seconds, or at once when the process is ending
    shutdown,  // given up after shutdown_wait_seconds only
    opening,   // given up after row_wait_seconds only
};

struct Deadline {
    SteadyClock::time_point at;
    bool cancellable;

    explicit Deadline(WaitKind kind)
        : at(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double>(
                                          kind == WaitKind::shutdown ? shutdown_wait_seconds
                                                                     : row_wait_seconds))),
          cancellable(kind == WaitKind::row) {}

    bool cancelled() const {
        return cancellable && (log_ending.load() || (wait_cancel && wait_cancel()));
    }
    bool over() const { return cancelled() || SteadyClock::now() >= at; }
    // Milliseconds for the next sleep: at most one slice, at least 1.
    int slice() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - SteadyClock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 1, wait_slice_ms));
    }
};

enum class Emit {
    written,
    failed,   // the write failed (reported through report_write_failure)
    locked,   // another process kept the log's lock until the wait was over
    blocked,  // the log took no data until the wait was over
};

// Takes the advisory lock that cooperating writers share, polling for it
// until the deadline (a blocking flock would not let a stop request in).
// A file system without locks is written all the same: the append is still
// one write.
enum class LockResult { held, unsupported, timed_out };

LockResult lock_log_file(int fd, const Deadline& deadline) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::held;
        if (errno != EWOULDBLOCK && errno != EINTR) return LockResult::unsupported;
        if (deadline.over()) return LockResult::timed_out;
        poll(nullptr, 0, deadline.slice());
    }
}

// ---- writing a line ------------------------------------------------------------------

// Writes all of `line`. The descriptor is non-blocking, so a pipe or FIFO
// that nobody drains is waited for, up to the deadline, instead of hanging
// the writer. A regular file takes the line in one write: a short one is a
// full disk, handled by the caller.
struct WriteResult {
    ssize_t written = 0;  // bytes of the line written
    int error = 0;        // errno of a failed write; EAGAIN when the wait ran out
};

WriteResult write_line(int fd, const std::string& line, bool regular, const Deadline& deadline) {
    WriteResult result;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (regular) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (deadline.over()) {
                result.error = EAGAIN;
                break;
            }
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, deadline.slice());
            continue;
        }
        result.error = n < 0 ? errno : ENOSPC;
        break;
    }
    result.written = static_cast<ssize_t>(done);
    return result;
}

// Writes one complete line as a single append, the caller holding the
// file's lock (or a file system without locks). When the write falls short
// on a regular file (a full disk), exactly the bytes it left are cut off
// again, and only while they are still the end of the file: the next row
// must not continue a torn one, and bytes some other writer appended after
// them are never touched.
Emit append_locked(EventLog& log, int fd, const std::string& line, bool regular,
                   const Deadline& deadline) {
    const WriteResult result = write_line(fd, line, regular, deadline);
    if (result.written == static_cast<ssize_t>(line.size())) return Emit::written;
    if (result.error == EAGAIN && result.written == 0) return Emit::blocked;
    if (regular && result.written > 0) {
        if (RowCutHook hook = row_cut_hook()) hook();
        // O_APPEND leaves the offset just past what this write appended.
        const off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat now {};
        if (end >= result.written && fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
            now.st_size == end && ftruncate(fd, end - result.written) != 0) {
            // Nothing more can be done about a file that cannot be cut back.
        }
    }
    report_write_failure(log, result.error != 0 ? result.error : ENOSPC);
    return Emit::failed;
}

bool is_regular(int fd, off_t* size = nullptr) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (size) *size = status.st_size;
    return true;
}

// Another process may append to the same log (two runs at once), so each
// line goes out in one write on the O_APPEND descriptor, under the advisory
// lock, taken before the write. A row finding the log emptied under it
// (logrotate's copytruncate, `: > run.csv`) puts the header back first, in
// the same write and under the same lock, so no other writer can come
// between the check and the header.
Emit emit_line(EventLog& log, const std::string& line, WaitKind kind) {
    const int fd = fileno(log.file);
    const Deadline deadline(kind);
    const LockResult lock = lock_log_file(fd, deadline);
    if (lock == LockResult::timed_out) return Emit::locked;
    off_t size = 0;
    const bool regular = is_regular(fd, &size);
    const bool emptied = regular && size == 0;
    const Emit result =
        append_locked(log, fd, emptied ? log_header(log.fields) + "\n" + line : line, regular, deadline);
    if (lock == LockResult::held) flock(fd, LOCK_UN);
    return result;
}

// One line on standard error for a row given up after its wait, once until
// a row gets through again; rows given up because the process is ending go
// unmentioned, the shutdown row speaks for them.
void report_given_up(EventLog& log, Emit result, WaitKind kind) {
    if (result == Emit::written) {
        log.wait_reported = false;
        return;
    }
    if (result != Emit::locked && result != Emit::blocked) return;
    const char* why = result == Emit::locked ? "it stayed locked by another process"
                                             : "it took no data (nobody reads it?)";
    if (kind == WaitKind::shutdown) {
        console_print(ConsoleStream::err, "error: no shutdown row in logging file %s: %s for %g s\n",
                      log.path.c_str(), why, shutdown_wait_seconds);
        return;
    }
    if (log.wait_reported || log_ending.load() || (wait_cancel && wait_cancel())) return;
    log.wait_reported = true;
    console_print(ConsoleStream::err, "error: a row for logging file %s was given up: %s for %g s\n",
                  log.path.c_str(), why, row_wait_seconds);
}

std::string row_line(const EventLog& log, std::string_view event,
                     const std::vector<std::string>& values) {
    std::string line = utc_timestamp();
    line += ',';
    line += log.app;
    line += ',';
    line += event;
    for (std::size_t i = 0; i < log.fields.size(); ++i) {
        line += ',';
        if (i < values.size()) line += values[i];
    }
    line += '\n';
    return line;
}

// ---- the first line of an existing log ---------------------------------------------

// What the first line of an existing log says.
struct FirstLine {
    enum State { absent, empty, line, unreadable } state = absent;
    std::string text;           // without its trailing "\r" and "\n"
    bool ends_mid_line = false;  // the file's last byte is not a newline
    int error = 0;               // errno when unreadable
};

// True when the last byte of the file is not a newline, as after a run that
// was killed in the middle of a row; the next row must start on a line of
// its own.
bool ends_mid_line(int fd) {
    off_t size = 0;
    if (!is_regular(fd, &size) || size == 0) return false;
    char last = '\n';
    return pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Reads the first line (at most 4095 characters). O_NONBLOCK keeps a FIFO
// without a writer from hanging the check; it changes nothing for a
// regular file.
FirstLine read_first_line(const std::string& path) {
    FirstLine first;
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (errno != ENOENT) {
            first.state = FirstLine::unreadable;
            first.error = errno;
        }
        return first;
    }
    first.state = FirstLine::empty;
    std::FILE* reader = fdopen(in, "r");
    if (!reader) {
        close(in);
        return first;
    }
    char line[4096];
    if (std::fgets(line, sizeof line, reader)) {
        first.state = FirstLine::line;
        first.text = line;
        while (!first.text.empty() && (first.text.back() == '\n' || first.text.back() == '\r')) {
            first.text.pop_back();
        }
        first.ends_mid_line = ends_mid_line(in);
    }
    std::fclose(reader);
    return first;
}

// A row this application writes: a timestamp such as 2026-03-01T12:00:05Z,
// then its name.
bool is_own_row(const std::string& line, std::string_view app) {
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ,";
    if (line.size() < shape.size() + app.size() + 1) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return line.compare(shape.size(), app.size(), app) == 0 && line[shape.size() + app.size()] == ',';
}

// Whether rows may be appended after this first line; otherwise the
// refusal in `error`. The file is not touched either way.
bool first_line_acceptable(const FirstLine& first, const std::string& path, std::string_view app,
                           const std::string& header, std::string& error) {
    if (first.state == FirstLine::unreadable) {
        // A file that exists but cannot be read cannot have its header
        // checked, and appending to it could mix two applications' rows.
        error = "cannot open logging file " + path + ": " + system_error_text(first.error);
        return false;
    }
    if (first.state != FirstLine::line || first.text == header) return true;
    if (is_own_row(first.text, app)) {
        error = "logging file " + path + " starts with a data row '" + first.text +
                "', not a header (its header was lost, as when the file is emptied while a run "
                "logs to it), expected '" + header + "'; refusing to append/truncate";
    } else {
        error = "logging file " + path + " exists with different header '" + first.text +
                "', expected '" + header + "'; refusing to append/truncate";
    }
    return false;
}

}  // namespace

// ---- the operations ---------------------------------------------------------------

EventLog& event_log() { return log_storage(); }

RowCutHook& row_cut_hook() {
    static RowCutHook hook = nullptr;
    return hook;
}

std::mutex& log_lock() { return lock_storage(); }

std::string log_header(const std::vector<std::string>& fields) {
    std::string header = "timestamp,app,event";
    for (const std::string& field : fields) {
        header += ',';
        header += field;
    }
    return header;
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool open_log(const std::string& path, std::string_view app, const std::vector<std::string>& fields,
              std::string& error) {
    EventLog& log = event_log();
    log.app = app;
    log.fields = fields;
    if (log.file) {
        error = "logging file " + log.path + " is already open";
        return false;
    }
    make_parent_dirs(path);
    const std::string header = log_header(fields);

    // Checked once before the file is opened for writing, so that a file
    // this application must not touch is refused even where it could not
    // be written, and once more under the lock, where the answer holds.
    const FirstLine before = read_first_line(path);
    if (!first_line_acceptable(before, path, app, header, error)) return false;

    // O_NONBLOCK so that a FIFO nobody reads fails at once instead of
    // hanging start-up. It stays set on this descriptor, which is the
    // program's own: a write that would block is waited for with a bound.
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    std::FILE* file = nullptr;
    int open_error = errno;
    if (out >= 0) {
        file = fdopen(out, "a");
        open_error = errno;
        if (!file) close(out);
    }
    if (!file) {
        error = "cannot open logging file " + path + ": " + system_error_text(open_error);
        return false;
    }
    // The header check and the header's write under one lock: two runs
    // starting together on a new log write one header between them.
    const Deadline deadline(WaitKind::opening);
    const LockResult lock = lock_log_file(out, deadline);
    if (lock == LockResult::timed_out) {
        std::fclose(file);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", row_wait_seconds);
        error = "cannot open logging file " + path + ": it stayed locked by another process for " +
                seconds + " s";
        return false;
    }
    const FirstLine now = read_first_line(path);
    if (!first_line_acceptable(now, path, app, header, error)) {
        if (lock == LockResult::held) flock(out, LOCK_UN);
        std::fclose(file);
        return false;
    }
    log.file = file;
    log.path = path;
    log.closed = false;
    log.write_failed = false;
    log.wait_reported = false;
    log_ending.store(false);
    const bool regular = is_regular(out);
    Emit written = Emit::written;
    if (now.state != FirstLine::line) {
        written = append_locked(log, out, header + "\n", regular, deadline);
    } else if (now.ends_mid_line) {
        written = append_locked(log, out, "\n", regular, deadline);
    }
    if (lock == LockResult::held) flock(out, LOCK_UN);
    report_given_up(log, written, WaitKind::opening);
    return true;
}

void write_row(std::string_view event, const std::vector<std::string>& values) {
    EventLog& log = event_log();
    if (!log.file) return;
    report_given_up(log, emit_line(log, row_line(log, event, values), WaitKind::row), WaitKind::row);
}

LogWaitCancel& log_wait_cancel() { return wait_cancel; }

void close_at_exit() {
    EventLog& log = event_log();
    if (!log.file || log.closed) return;
    report_given_up(log, emit_line(log, row_line(log, "shutdown", {}), WaitKind::shutdown),
                    WaitKind::shutdown);
    if (std::fclose(log.file) != 0) report_write_failure(log, errno);
    log.file = nullptr;
    log.closed = true;
}

void write_shutdown() {
    // A row waiting for the log gives up first, so this lock comes soon.
    log_ending.store(true);
    std::lock_guard<std::mutex> lock(log_lock());
    close_at_exit();
}

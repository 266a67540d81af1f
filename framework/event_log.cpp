// The CSV event log: header check on open, sample rows, one shutdown row.
#include "framework/event_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    std::fprintf(stderr, "error: cannot write logging file %s: %s\n", log.path.c_str(),
                 system_error_text(error).c_str());
}

// Writes one complete line as a single append. Another process may append
// to the same log (two runs at once), so the line goes out in one write on
// the O_APPEND descriptor, under an advisory lock that cooperating writers
// share. When the write falls short (a full disk), exactly the bytes it
// left are cut off again, and only while they are still the end of the
// file: the next row must not continue a torn one, and bytes some other
// writer appended after them are never touched.
void emit_line(EventLog& log, const std::string& line) {
    const int fd = fileno(log.file);
    // Without the lock (a file system that has none) the append is still
    // one write; only the cut could then race another writer's append.
    const bool locked = flock(fd, LOCK_EX) == 0;
    ssize_t written = -1;
    do {
        errno = 0;
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size())) {
        if (locked) flock(fd, LOCK_UN);
        return;
    }
    const int error = written < 0 ? errno : ENOSPC;
    if (written > 0) {
        if (RowCutHook hook = row_cut_hook()) hook();
        // O_APPEND leaves the offset just past what this write appended.
        const off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat now {};
        if (end >= written && fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size == end &&
            ftruncate(fd, end - written) != 0) {
            // Nothing more can be done about a file that cannot be cut back.
        }
    }
    if (locked) flock(fd, LOCK_UN);
    report_write_failure(log, error);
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

// True when the last byte of the file is not a newline, as after a run that
// was killed in the middle of a row; the next row must start on a line of
// its own.
bool ends_mid_line(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return false;
    char last = '\n';
    return pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

}  // namespace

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

void make_parent_dirs(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    const std::string directory = path.substr(0, last);
    std::string prefix;
    auto create = [&prefix] {
        // An existing directory, or any other failure, is left to the open
        // that follows to report.
        if (!prefix.empty() && prefix != ".") mkdir(prefix.c_str(), 0777);
        prefix += '/';
    };
    for (const char c : directory) {
        if (c == '/') {
            create();
        } else {
            prefix += c;
        }
    }
    create();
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

    // O_NONBLOCK keeps a FIFO without a writer from hanging the header check;
    // it changes nothing for a regular file.
    bool header_present = false;
    bool needs_newline = false;
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in >= 0) {
        if (std::FILE* reader = fdopen(in, "r")) {
            char line[4096];
            if (std::fgets(line, sizeof line, reader)) {
                std::string first = line;
                while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) {
                    first.pop_back();
                }
                if (first != header) {
                    std::fclose(reader);
                    error = "logging file " + path + " exists with different header '" + first +
                            "', expected '" + header + "'; refusing to append/truncate";
                    return false;
                }
                header_present = true;
                needs_newline = ends_mid_line(in);
            }
            std::fclose(reader);
        } else {
            close(in);
        }
    } else if (errno != ENOENT) {
        // A file that exists but cannot be read cannot have its header
        // checked, and appending to it could mix two applications' rows.
        error = "cannot open logging file " + path + ": " + system_error_text(errno);
        return false;
    }

    // O_NONBLOCK again so that a FIFO nobody reads fails at once instead of
    // hanging start-up; the stream itself then blocks as usual.
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    std::FILE* file = nullptr;
    int open_error = errno;
    if (out >= 0) {
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
        file = fdopen(out, "a");
        open_error = errno;
        if (!file) close(out);
    }
    if (!file) {
        error = "cannot open logging file " + path + ": " + system_error_text(open_error);
        return false;
    }
    log.file = file;
    log.path = path;
    log.closed = false;
    log.write_failed = false;
    if (!header_present) {
        emit_line(log, header + "\n");
    } else if (needs_newline) {
        emit_line(log, "\n");
    }
    return true;
}

void write_row(std::string_view event, const std::vector<std::string>& values) {
    EventLog& log = event_log();
    if (!log.file) return;
    emit_line(log, row_line(log, event, values));
}

void close_at_exit() {
    EventLog& log = event_log();
    if (!log.file || log.closed) return;
    emit_line(log, row_line(log, "shutdown", {}));
    if (std::fclose(log.file) != 0) report_write_failure(log, errno);
    log.file = nullptr;
    log.closed = true;
}

void write_shutdown() {
    std::lock_guard<std::mutex> lock(log_lock());
    close_at_exit();
}

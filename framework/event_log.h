// The CSV event log: header check, sample rows, exactly one shutdown row.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The process-wide log. Before open_log it holds no file and closed is true.
struct EventLog {
    std::FILE* file = nullptr;        // open for appending; nullptr when none
    std::string app;                  // second column of every row
    std::vector<std::string> fields;  // the application's extra column names
    bool closed = true;               // true until opened, and again after shutdown
    std::string path;                 // for error messages
    bool write_failed = false;        // a row write has failed (reported once)
    bool wait_reported = false;       // a row given up after waiting was reported
};

// The process's log record.
EventLog& event_log();

// Guards every use of the log's file by the worker and write_shutdown.
std::mutex& log_lock();

// Opens (appending) or creates the log after checking an existing header;
// the check and the header's write happen under the file's advisory lock,
// so runs starting together write one header. A log whose first line is a
// row of this application (its header lost) is refused, the message saying so.
// On failure returns false with the message in `error` and leaves the file as it was.
bool open_log(const std::string& path, std::string_view app, const std::vector<std::string>& fields,
              std::string& error);

// Writes one row as a single append under the file's advisory lock, taken
// first; the caller holds log_lock. No-op without a file. A log emptied
// meanwhile gets its header back in the same write. A row the disk had no
// room for leaves no torn bytes while they are still the end of the file.
// A row that cannot go out within a few seconds (the lock held by another
// process, a pipe nobody drains) is given up with one line on standard
// error, once until a row gets through again; one still waiting when the
// process ends (write_shutdown, or log_wait_cancel) is given up at once.
void write_row(std::string_view event, const std::vector<std::string>& values);

// Writes the shutdown row once and closes the file; takes log_lock, after
// making a row still waiting for the log give up. The shutdown row waits for
// the log at most a second; when it cannot be written, standard error says so.
void write_shutdown();

// write_shutdown without the lock, for process exit.
void close_at_exit();

// Asked while a row waits for the log; true gives it up at once (the
// process is ending). Null: rows wait their full bound.
using LogWaitCancel = bool (*)();
LogWaitCancel& log_wait_cancel();

// Test seam, null in the program: when set, runs after a row's write fell
// short and before its own bytes are cut off, so a test can append to the
// file as another writer would in between.
using RowCutHook = void (*)();
RowCutHook& row_cut_hook();

// The current UTC time as 2026-03-01T12:00:05Z.
std::string utc_timestamp();

// The expected header line (without newline) for these columns.
std::string log_header(const std::vector<std::string>& fields);

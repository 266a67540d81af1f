/*
 * Drives the process-wide event log through open_log(), write_row() and write_shutdown(), then
 * reads the file back and compares it line by line with what should be there. Timestamps are
 * checked for shape and cut off, so the rest of a row can be compared exactly. The log is one
 * shared state: write_row() is called with log_lock() held, write_shutdown() without its caller
 * holding it, and a log has to be closed before the next test opens its own. Tests that need an
 * exit, a full disk, rival writers or a time limit do their logging outside the test process and
 * judge it by the file, an exit status or a returned text.
 */
#include "framework/event_log.h"

#include <gtest/gtest.h>

#include "tests/support/small_tmpfs.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two extra columns, so a row without values ends in two bare commas, as in "ohmcurve,shutdown,,".
const std::vector<std::string> ohm_fields = {"max_temp_millic", "battery_percent"};
const std::string ohm_header = "timestamp,app,event,max_temp_millic,battery_percent";
// Checks the shape only: digits and separators have to be in place, but month 99 would match too.
const std::regex timestamp_pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

// A row's timestamp checked and cut off: "ohmcurve,sample,1,2".
std::string without_timestamp(const std::string& row) {
    // A malformed row comes back as a marked text instead of failing here, so the caller's
    // comparison fails and prints the row itself.
    const std::size_t comma = row.find(',');
    if (comma == std::string::npos) return "<no comma: " + row + ">";
    if (!std::regex_match(row.substr(0, comma), timestamp_pattern)) return "<bad time: " + row + ">";
    // Cuts at the first comma only; commas inside values stay, so a row ending in "sample,4,1,87"
    // keeps all of them.
    return row.substr(comma + 1);
}

// Every test leaves the process-wide log closed for the next one.
class EventLogTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, and before `scratch` is destroyed, so a log still open
    // gets its last row while its directory exists. On a closed log it does nothing.
    void TearDown() override { write_shutdown(); }
    ScratchDir scratch;
};

// With no extra columns the header must not end in a comma.
TEST(EventLogFormat, header_and_timestamp) {
    EXPECT_EQ(log_header(ohm_fields), ohm_header);
    EXPECT_EQ(log_header({}), "timestamp,app,event");
    EXPECT_TRUE(std::regex_match(utc_timestamp(), timestamp_pattern)) << utc_timestamp();
}

// One starting state of the log file and what open_log() must make of it. `after` matters only
// when the log opens, `refused_line` only when it does not.
struct ExistingCase {
    const char* name;
    std::string content;        // the file before open_log; "<none>" when absent
    bool opens;
    // A line starting with "*," stands for a row written during the test, whose time is unknown;
    // other lines must match exactly.
    std::string after;          // the file after one row and the shutdown; when opens
    std::string refused_line;   // the line quoted in the refusal; when not
};

// Adds the parameter through WithParamInterface because EventLogTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class ExistingLog : public EventLogTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingLog, header_decides_whether_rows_are_appended) {
    const ExistingCase& c = GetParam();
    const std::string path = scratch / "run.csv";
    // An absent file and an empty one are separate cases, so the empty string cannot stand for
    // "absent".
    if (c.content != "<none>") scratch.write("run.csv", c.content);
    std::string error;
    const bool opened = open_log(path, "ohmcurve", ohm_fields, error);
    ASSERT_EQ(opened, c.opens) << error;
    if (!opened) {
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" +
                             c.refused_line + "', expected '" + ohm_header +
                             "'; refusing to append/truncate");
        // A refusal must leave the file byte for byte as it was.
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_TRUE(event_log().closed);
        // The app name is expected to be set even though the open was refused.
        EXPECT_EQ(event_log().app, "ohmcurve");
        return;
    }
    {
        // The block drops the lock before write_shutdown() is called below.
        std::lock_guard<std::mutex> lock(log_lock());
        write_row("sample", {"41000", "87"});
    }
    write_shutdown();
    const std::vector<std::string> lines = lines_of(read_file(path));
    const std::vector<std::string> wanted = lines_of(c.after);
    // Stops here on a mismatch, since the loop uses the same index for both vectors.
    ASSERT_EQ(lines.size(), wanted.size()) << read_file(path);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (wanted[i].starts_with("*,")) {
            EXPECT_EQ(without_timestamp(lines[i]), wanted[i].substr(2)) << "line " << i;
        } else {
            EXPECT_EQ(lines[i], wanted[i]) << "line " << i;
        }
    }
    // Without a final newline, the next run's first row would be glued to this run's last one.
    EXPECT_EQ(read_file(path).back(), '\n');
}

// What one run adds to the file: the sample, then the shutdown row with both values empty.
const std::string rows_after = "*,ohmcurve,sample,41000,87\n*,ohmcurve,shutdown,,\n";

// The accepted cases show that existing bytes are kept: a header ending in CRLF counts as the same
// header, and a last line without a newline, be it the header or a torn row, is ended first so
// that new rows start on their own line. The refused cases show how the old line is quoted:
// without its line ending, and cut to 4095 characters, so 5000 times 'h' appears as 4095.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingLog,
    ::testing::Values(
        ExistingCase{"absent", "<none>", true, ohm_header + "\n" + rows_after, ""},
        ExistingCase{"empty", "", true, ohm_header + "\n" + rows_after, ""},
        ExistingCase{"same_header_crlf", ohm_header + "\r\n" + "old,row\n", true,
                     ohm_header + "\r\nold,row\n" + rows_after, ""},
        ExistingCase{"same_header_without_newline", ohm_header, true,
                     ohm_header + "\n" + rows_after, ""},
        ExistingCase{"torn_last_row", ohm_header + "\n2026-01-01T00:00:00Z,ohmcurve,sam", true,
                     ohm_header + "\n2026-01-01T00:00:00Z,ohmcurve,sam\n" + rows_after, ""},
        ExistingCase{"other_columns", "timestamp,app,event\nx,y,z\n", false, "",
                     "timestamp,app,event"},
        ExistingCase{"other_app_crlf", "when,who\r\n", false, "", "when,who"},
        ExistingCase{"long_first_line", std::string(5000, 'h') + "\n", false, "",
                     std::string(4095, 'h')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventLogTest, unopenable_paths_report_the_system_error) {
    const std::string plain = scratch.write("plain.txt", "text");
    const std::string directory = scratch.mkdir("adir");
    struct Case {
        std::string path;
        std::string reason;
    };
    // A FIFO that nobody reads must not hang start-up.
    const std::string fifo = scratch / "fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reasons are the system's texts for EISDIR, ENOTDIR and ENXIO; the last is what a
    // non-blocking open for writing gives on a FIFO without a reader.
    const std::vector<Case> cases = {
        {directory, "Is a directory"},
        {directory + "/", "Is a directory"},
        {plain + "/run.csv", "Not a directory"},
        {fifo, "No such device or address"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(open_log(c.path, "ohmcurve", ohm_fields, error)) << c.path;
        // The path is quoted just as it was passed, trailing slash included.
        EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + c.reason);
        EXPECT_TRUE(event_log().closed);
        EXPECT_EQ(event_log().file, nullptr);
    }
    // The failed opens must not have touched the plain file or left anything in the directory.
    EXPECT_EQ(read_file(plain), "text");
    EXPECT_TRUE(fs::is_empty(directory));
}

TEST_F(EventLogTest, missing_directories_are_created_and_spaces_are_kept) {
    // Three directory levels are missing, and both a directory and the file name contain a space.
    const std::string path = scratch / "a b/c/d/run log.csv";
    std::string error;
    ASSERT_TRUE(open_log(path, "ohmcurve", ohm_fields, error)) << error;
    write_shutdown();
    const std::vector<std::string> lines = lines_of(read_file(path));
    // A run that logs no samples still leaves the header and its shutdown row.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ohm_header);
    EXPECT_EQ(without_timestamp(lines[1]), "ohmcurve,shutdown,,");
}

TEST_F(EventLogTest, rows_fill_missing_values_and_write_commas_unquoted) {
    const std::string path = scratch / "run.csv";
    std::string error;
    ASSERT_TRUE(open_log(path, "ohmcurve", ohm_fields, error)) << error;
    {
        std::lock_guard<std::mutex> lock(log_lock());
        // The three rows have too few, too few and too many values for two columns: missing ones
        // become empty fields and the surplus "ignored" is dropped.
        write_row("sample", {});
        write_row("sample", {"41000"});
        write_row("sample", {"4,1", "87", "ignored"});
    }
    write_shutdown();
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(without_timestamp(lines[1]), "ohmcurve,sample,,");
    EXPECT_EQ(without_timestamp(lines[2]), "ohmcurve,sample,41000,");
    // The comma in "4,1" is written as it is, so this row splits into one field more than the
    // header has.
    EXPECT_EQ(without_timestamp(lines[3]), "ohmcurve,sample,4,1,87");
    EXPECT_EQ(without_timestamp(lines[4]), "ohmcurve,shutdown,,");
}

TEST_F(EventLogTest, shutdown_is_written_once_and_nothing_follows_it) {
    const std::string path = scratch / "run.csv";
    std::string error;
    // Holds in a fresh process and after an earlier test, whose TearDown() closed the log.
    EXPECT_TRUE(event_log().closed);
    write_shutdown();  // before any open: nothing to do
    close_at_exit();
    ASSERT_TRUE(open_log(path, "ohmcurve", ohm_fields, error)) << error;
    EXPECT_FALSE(event_log().closed);
    // Only the first of these three calls may write a row; the others find the log closed.
    write_shutdown();
    close_at_exit();
    write_shutdown();
    {
        std::lock_guard<std::mutex> lock(log_lock());
        // A row after the shutdown is dropped without harm: the log has no file any more, and the
        // line count below stays at two.
        write_row("sample", {"1", "2"});
    }
    EXPECT_TRUE(event_log().closed);
    EXPECT_EQ(event_log().file, nullptr);
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(without_timestamp(lines[1]), "ohmcurve,shutdown,,");
}

// A FIFO read by `cat` is always empty to fstat: the header goes once, at
// the open, and the rows follow it alone.
TEST_F(EventLogTest, a_fifo_log_gets_one_header_before_its_rows) {
    const std::string fifo = scratch / "fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to exist before open_log(), which would otherwise be refused as for a FIFO
    // nobody reads. O_NONBLOCK lets this open return although there is no writer yet.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    ASSERT_TRUE(open_log(fifo, "ohmcurve", ohm_fields, error)) << error;
    // The lock is taken anew for each row and released at the end of each pass, so it is free
    // again for the shutdown.
    for (const char* value : {"1", "2"}) {
        std::lock_guard<std::mutex> lock(log_lock());
        write_row("sample", {value, "50"});
    }
    write_shutdown();
    std::string got;
    char buffer[4096];
    // Reading starts after the log is closed: the few rows fit in the pipe's buffer, and with no
    // writer left, read() returns 0 at the end of the data.
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    const std::vector<std::string> lines = lines_of(got);
    ASSERT_EQ(lines.size(), 4u) << got;
    EXPECT_EQ(lines[0], ohm_header);
    EXPECT_EQ(without_timestamp(lines[1]), "ohmcurve,sample,1,50");
    EXPECT_EQ(without_timestamp(lines[2]), "ohmcurve,sample,2,50");
    EXPECT_EQ(without_timestamp(lines[3]), "ohmcurve,shutdown,,");
}

// The exit handlers registered at start-up end a log left open, whichever
// of them runs first.
TEST_F(EventLogTest, process_exit_writes_exactly_one_shutdown_row) {
    // In the first pass the child registers no handler itself, yet the shutdown row must appear.
    // In the second, write_shutdown() is registered after the open; exit handlers run in reverse
    // order, so it comes before those registered earlier, which must then add nothing.
    for (const bool with_write_shutdown : {false, true}) {
        const std::string path = scratch / ("exit" + std::to_string(with_write_shutdown) + ".csv");
        // Output still buffered at the fork would be copied into the child and printed a second
        // time when std::exit() flushes it.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            if (!open_log(path, "ohmcurve", ohm_fields, error)) _exit(3);
            if (with_write_shutdown) std::atexit(write_shutdown);
            {
                // std::exit() does not destroy local objects, so without this block the lock would
                // still be held while the exit handlers run.
                std::lock_guard<std::mutex> lock(log_lock());
                write_row("sample", {"1", "2"});
            }
            // It must be std::exit(), as _exit() would skip the handlers under test.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::vector<std::string> lines = lines_of(read_file(path));
        ASSERT_EQ(lines.size(), 3u) << read_file(path);
        EXPECT_EQ(without_timestamp(lines[1]), "ohmcurve,sample,1,2");
        EXPECT_EQ(without_timestamp(lines[2]), "ohmcurve,shutdown,,");
    }
}

// A full disk: the process keeps running, says so once on standard error,
// and the file holds only whole rows.
TEST(EventLogFullDisk, failed_writes_are_reported_once_and_leave_no_torn_row) {
    // The log and its checks are split: the body returns directory, row count and file content in
    // one text, divided by line breaks, and the test takes it apart below. A failed open returns
    // the bare error, which lacks those breaks and so is shown by the ASSERT_NE.
    const TmpfsRun run = run_on_small_tmpfs("4k", [](const std::string& directory) {
        std::string error;
        if (!open_log(directory + "/run.csv", "ohmcurve", ohm_fields, error)) return error;
        int rows = 0;
        {
            std::lock_guard<std::mutex> lock(log_lock());
            // The limit of 1000 ends the loop even if write_failed is never set.
            while (!event_log().write_failed && rows < 1000) {
                write_row("sample", {"41000", "87"});
                ++rows;
            }
            // More rows after the failure: they must add neither a second message nor a piece of a
            // row.
            for (int i = 0; i < 3; ++i) write_row("sample", {"41000", "87"});
        }
        write_shutdown();
        return directory + "\n" + std::to_string(rows) + "\n" + read_file(directory + "/run.csv");
    });
    if (!run.skipped.empty()) GTEST_SKIP() << "no private tmpfs: " << run.skipped;
    ASSERT_TRUE(run.ran) << run.err;
    const std::size_t first_break = run.output.find('\n');
    const std::size_t second_break = run.output.find('\n', first_break + 1);
    ASSERT_NE(second_break, std::string::npos) << run.output;
    const std::string directory = run.output.substr(0, first_break);
    const int rows = std::atoi(run.output.substr(first_break + 1).c_str());
    const std::string content = run.output.substr(second_break + 1);
    // More than 10 shows that rows did reach the disk first, fewer than 1000 that a failed write
    // ended the loop and not its limit.
    EXPECT_GT(rows, 10);
    EXPECT_LT(rows, 1000);
    EXPECT_EQ(run.err, "error: cannot write logging file " + directory +
                           "/run.csv: No space left on device\n");
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    // Every row but the failed one is there whole; the shorter shutdown row
    // may still have found room at the end.
    std::vector<std::string> lines = lines_of(content);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], ohm_header);
    if (without_timestamp(lines.back()) == "ohmcurve,shutdown,,") lines.pop_back();
    // `rows` counts the failed attempt and `lines` the header, so the two agree. With 4096 bytes,
    // a 52-byte header and 46-byte rows, 87 rows fit and the 88th fails: rows is 88, and so are
    // the header and 87 samples.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(rows)) << content.substr(content.size() - 200);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(without_timestamp(lines[i]), "ohmcurve,sample,41000,87") << "line " << i;
    }
}


// ---- a log shared with other writers ------------------------------------------------

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time during a test does not disturb the
// limits.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` in a forked child and returns its text; "timed out" when it
// has not finished after `seconds` (the child is then killed), so a writer
// that blocks for good fails the test instead of hanging it.
std::string in_child(const std::function<std::string()>& body, double seconds) {
    int result_pipe[2];
    if (pipe(result_pipe) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(result_pipe[0]);
        const std::string text = body();
        [[maybe_unused]] const ssize_t n = write(result_pipe[1], text.data(), text.size());
        // Leaves without exit handlers or test teardown, which belong to the parent.
        _exit(0);
    }
    // The parent's own copy of the write end must go, or read() would never report the end after
    // the child is gone.
    close(result_pipe[1]);
    std::string text;
    const auto start = Clock::now();
    bool finished = false;
    while (seconds_since(start) < seconds) {
        pollfd end{result_pipe[0], POLLIN, 0};
        // Waits 20 ms at most, so the time limit is checked again even while the child stays
        // silent.
        if (poll(&end, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(result_pipe[0], buffer, sizeof buffer);
        // The pipe ends when the child exits. A child that crashes ends it too, and the caller
        // gets whatever text had arrived.
        if (n <= 0) {
            finished = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(result_pipe[0]);
    // Has to come before waitpid(), which would otherwise wait for the blocked child without
    // limit.
    if (!finished) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return finished ? text : "timed out";
}

// logrotate's copytruncate and `: > run.csv` empty the log while the run
// goes on: the next row puts the header back first.
TEST_F(EventLogTest, a_log_emptied_under_the_run_gets_its_header_back) {
    // The first pass empties the file between two samples, the second after both, so that the
    // shutdown row is the one that finds it empty.
    for (const bool before_shutdown : {false, true}) {
        const std::string path = scratch / (before_shutdown ? "late.csv" : "early.csv");
        std::string error;
        ASSERT_TRUE(open_log(path, "ohmcurve", ohm_fields, error)) << error;
        {
            std::lock_guard<std::mutex> lock(log_lock());
            write_row("sample", {"1", "1"});
            if (!before_shutdown) {
                // Truncates by path, as another program would, while the log keeps its own file
                // open.
                ASSERT_EQ(truncate(path.c_str(), 0), 0);
            }
            write_row("sample", {"2", "2"});
        }
        if (before_shutdown) {
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
        }
        write_shutdown();
        const std::vector<std::string> lines = lines_of(read_file(path));
        std::vector<std::string> rows;
        for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(without_timestamp(lines[i]));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], ohm_header) << before_shutdown;
        if (before_shutdown) {
            // Both samples went with the truncation; only the header and the shutdown row follow
            // it.
            EXPECT_EQ(rows, (std::vector<std::string>{"ohmcurve,shutdown,,"}));
        } else {
            EXPECT_EQ(rows, (std::vector<std::string>{"ohmcurve,sample,2,2", "ohmcurve,shutdown,,"}));
        }
    }
}

// A log whose header went missing in an earlier run that did not put it
// back is still refused, and the message says why.
TEST_F(EventLogTest, a_log_starting_with_a_row_of_its_own_is_refused_naming_the_cause) {
    // The two rows differ only in the app name, which decides whether the file counts as this
    // app's own log without a header or as a foreign file.
    const std::string own_row = "2026-03-01T12:00:05Z,ohmcurve,sample,41000,87";
    const std::string other_row = "2026-03-01T12:00:05Z,otherapp,sample,41000,87";
    const std::string own = scratch.write("own.csv", own_row + "\n" + own_row + "\n");
    const std::string other = scratch.write("other.csv", other_row + "\n");
    std::string error;
    EXPECT_FALSE(open_log(own, "ohmcurve", ohm_fields, error));
    EXPECT_EQ(error, "logging file " + own + " starts with a data row '" + own_row +
                         "', not a header (its header was lost, as when the file is emptied while a "
                         "run logs to it), expected '" + ohm_header + "'; refusing to append/truncate");
    // `error` still holds the first message here; the exact comparison below shows that it is
    // replaced, not extended.
    EXPECT_FALSE(open_log(other, "ohmcurve", ohm_fields, error));
    EXPECT_EQ(error, "logging file " + other + " exists with different header '" + other_row +
                         "', expected '" + ohm_header + "'; refusing to append/truncate");
    EXPECT_EQ(read_file(own), own_row + "\n" + own_row + "\n");
    EXPECT_EQ(read_file(other), other_row + "\n");
}

// Many processes open one new log at the same moment: the header check and
// the header's write happen under one lock, so there is one header, first.
TEST(EventLogShared, simultaneous_opens_of_a_new_log_write_one_header) {
    constexpr int rounds = 20;
    constexpr int writers = 8;
    ScratchDir scratch;
    // Problems are collected instead of asserted, so the children are all waited for and later
    // rounds still run.
    std::string problems;
    for (int round = 0; round < rounds; ++round) {
        const std::string path = scratch / ("run" + std::to_string(round) + ".csv");
        // A starting gate: nothing is ever written to it, and the children block in read() until
        // its last write end is closed.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::fflush(nullptr);
        std::vector<pid_t> children;
        for (int i = 0; i < writers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Each child drops its inherited write end; a copy left open in one of them would
                // keep the gate shut for all.
                close(go[1]);
                char byte;
                [[maybe_unused]] const ssize_t n = read(go[0], &byte, 1);  // ends when the parent closes it
                std::string error;
                if (!open_log(path, "ohmcurve", ohm_fields, error)) _exit(3);
                // Adds one row per writer, so eight writers must leave nine lines: one header and
                // eight shutdown rows.
                write_shutdown();
                _exit(0);
            }
            children.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // all of them go at once
        for (const pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problems += "a writer failed; ";
        }
        const std::vector<std::string> lines = lines_of(read_file(path));
        const auto headers = std::count(lines.begin(), lines.end(), ohm_header);
        // The check for an empty file comes first because lines[0] needs a line to exist.
        if (lines.empty() || lines[0] != ohm_header || headers != 1 ||
            lines.size() != static_cast<std::size_t>(writers) + 1) {
            problems += "round " + std::to_string(round) + ": " + std::to_string(headers) + " headers in " +
                        std::to_string(lines.size()) + " lines; ";
        }
    }
    EXPECT_EQ(problems, "");
}

// Another process holds the log's lock: a row waits for it before writing
// anything, is given up after a few seconds with one line (once, however
// many rows follow), and the shutdown row waits a second and says it is
// missing. Rows waiting when the process ends give up at once.
TEST(EventLogShared, rows_wait_for_another_processs_lock_with_a_bound) {
    ScratchDir scratch;
    const std::string path = scratch / "run.csv";
    // Runs in a child with a limit of 30 s, well above the waits expected below, so a lock that is
    // never given up shows as "timed out".
    const std::string result = in_child([&] {
        std::string error;
        if (!open_log(path, "ohmcurve", ohm_fields, error)) return "open: " + error;
        const std::size_t opened_size = read_file(path).size();
        // flock() locks belong to the open file, not the process, so this second open() conflicts
        // with the log's own lock just as another process would.
        const int other = open(path.c_str(), O_RDONLY);
        if (other < 0 || flock(other, LOCK_EX) != 0) return std::string("no lock");
        std::string out;
        // Released after 300 ms: meanwhile nothing of the row may be in the file.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Measured before the unlock. The main thread leaves `out` alone until release.join(),
            // so the two never write to it at once.
            out += "while locked: " + std::to_string(read_file(path).size() - opened_size) + " bytes\n";
            flock(other, LOCK_UN);
        });
        const std::string quiet = capture_stderr([] {
            std::lock_guard<std::mutex> lock(log_lock());
            write_row("sample", {"1", "1"});
        });
        release.join();
        out += "after release: " + std::to_string(lines_of(read_file(path)).size()) + " lines, [" + quiet + "]\n";

        // Locks again and keeps the lock to the end of the child; the lock is advisory, so
        // read_file() still works.
        flock(other, LOCK_EX);
        auto start = Clock::now();
        const std::string given_up = capture_stderr([] {
            std::lock_guard<std::mutex> lock(log_lock());
            write_row("sample", {"2", "2"});
            write_row("sample", {"3", "3"});
        });
        const double two_rows = seconds_since(start);
        // A time in the expected range is printed as a fixed "6 s", two waits of 3 s, so that the
        // whole result can be compared as one text; any other time appears as measured.
        out += "two rows given up in " + std::string(two_rows >= 5.5 && two_rows < 20 ? "6 s" : std::to_string(two_rows)) +
               ": " + given_up;
        // The process ends while a row waits: it gives up at once, and the
        // shutdown row waits its second.
        std::thread row([] {
            std::lock_guard<std::mutex> lock(log_lock());
            write_row("sample", {"4", "4"});
        });
        // Gives the thread time to take log_lock() and start waiting for the file's lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        start = Clock::now();
        const std::string missing = capture_stderr([] { write_shutdown(); });
        const double shutdown = seconds_since(start);
        row.join();
        // If the waiting row sat out its 3 s first, the shutdown would take nearly 4 s and miss
        // this range.
        out += "shutdown " + std::string(shutdown >= 0.9 && shutdown < 2.5 ? "after 1 s" : std::to_string(shutdown)) +
               ": " + missing;
        // Still the header and the first sample: the three rows given up and the missing shutdown
        // row left nothing in the file.
        out += "rows: " + std::to_string(lines_of(read_file(path)).size()) + "\n";
        return out;
    }, 30);
    EXPECT_EQ(result, "while locked: 0 bytes\n"
                      "after release: 2 lines, []\n"
                      "two rows given up in 6 s: error: a row for logging file " + path +
                          " was given up: it stayed locked by another process for 3 s\n"
                      "shutdown after 1 s: error: no shutdown row in logging file " + path +
                          ": it stayed locked by another process for 1 s\n"
                      "rows: 2\n");
}

}  // namespace

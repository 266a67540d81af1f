// The real program with its CSV log in the hands of others: emptied while
// it runs, shared by runs started together, locked by another process, a
// FIFO nobody drains, named as the screenshot too; and an X server that
// stops answering during the capture.
//
// Sections: helpers; a rotated log; runs started together; a blocked log;
// a silent X server; the log as the screenshot.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/program_window.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// libX11 keeps what a display that stays open until exit allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- helpers ------------------------------------------------------------------

const std::string header = "timestamp,app,event,max_temp_millic,battery_percent";

bool is_row(const std::string& line, const std::string& event) {
    return line.size() > 21 && line[19] == 'Z' && line.compare(20, 10 + event.size(), ",ohmcurve," + event) == 0 &&
           std::count(line.begin(), line.end(), ',') == 4;
}

// Empty when the log is whole: the header first and only there, complete
// rows, and `shutdowns` shutdown rows (the last line when there is one).
// Otherwise what is wrong with it.
std::string log_problem(const std::string& log, int shutdowns) {
    if (!log.empty() && log.back() != '\n') return "torn last line";
    const std::vector<std::string> lines = lines_of(log);
    if (lines.empty()) return "empty log";
    if (lines[0] != header) return "first line " + lines[0];
    int seen = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (is_row(lines[i], "shutdown")) {
            ++seen;
        } else if (!is_row(lines[i], "sample")) {
            return "line " + std::to_string(i + 1) + ": " + lines[i];
        }
    }
    if (seen != shutdowns) return std::to_string(seen) + " shutdown rows";
    if (shutdowns == 1 && !is_row(lines.back(), "shutdown")) return "a row after the shutdown row";
    return {};
}

// Standard error without the summary LeakSanitizer adds when a process
// ends through exit in a sanitizer build.
std::string without_leak_report(const std::string& err) {
    const std::size_t report = err.find("-----------------------------------------------------\nSuppressions used:");
    return report == std::string::npos ? err : err.substr(0, report);
}

std::size_t rows_in(const std::string& path) { return lines_of(read_file(path)).size(); }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Another process's exclusive flock on a file, for as long as it lives.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) flock(fd_, LOCK_UN);
        held_ = false;
    }

private:
    int fd_;
    bool held_ = false;
};

class LogFileProgram : public ::testing::Test {
protected:
    void SetUp() override {
        server.emplace("1280x1024x24");
        if (!server->running()) GTEST_SKIP() << "Xvfb did not start";
    }

    std::vector<std::string> env() const { return {"DISPLAY=" + server->name()}; }

    std::unique_ptr<ChildProcess> logging_run(const std::string& log, const std::string& interval) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{OHM_BINARY, "--logging", log, "--interval", interval}, env());
    }

    // Sends the window manager's close request to the program's window.
    bool close_window() {
        Display* display = open_display(server->name().c_str());
        if (!display) return false;
        const Window window = wait_for_named_window(display, "ohmcurve - util_tilework", 10);
        if (window) send_close_request(display, window);
        XCloseDisplay(display);
        return window != 0;
    }

    std::optional<XvfbServer> server;
    ScratchDir scratch;
};

}  // namespace

// ---- a rotated log --------------------------------------------------------------

// `: > run.csv` (as logrotate's copytruncate does) while the program logs:
// the rows that follow come after a new header, so the log stays whole and
// the next run appends to it.
TEST_F(LogFileProgram, a_log_emptied_while_the_program_runs_stays_valid_for_the_next_run) {
    const std::string log = scratch / "run.csv";
    for (int run = 0; run < 2; ++run) {
        const auto child = logging_run(log, "0.05");
        const std::size_t before = rows_in(log);
        ASSERT_TRUE(wait_until([&] { return rows_in(log) >= before + 4 || !child->running(); }, 20));
        ASSERT_TRUE(child->running()) << "run " << run << ": " << child->describe_end() << ": " << child->err();
        if (run == 0) {
            ASSERT_EQ(truncate(log.c_str(), 0), 0);
            ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 3; }, 20)) << child->err();
        }
        child->send(SIGTERM);
        ASSERT_TRUE(child->wait(10)) << "run " << run << " did not end";
        EXPECT_EQ(child->describe_end(), "exit status 0") << "run " << run << ": " << child->err();
        EXPECT_EQ(child->err(), "") << "run " << run;
        EXPECT_EQ(log_problem(read_file(log), run + 1), "") << "run " << run;
    }
}

// A log that lost its header in a run that did not put it back is still
// refused, with status 2 and a message that names the cause.
TEST_F(LogFileProgram, a_log_of_own_rows_without_a_header_is_refused_naming_the_cause) {
    const std::string row = "2026-03-01T12:00:05Z,ohmcurve,sample,41000,87";
    const std::string log = scratch.write("run.csv", row + "\n");
    const auto child = logging_run(log, "0.05");
    ASSERT_TRUE(child->wait(20));
    EXPECT_EQ(child->describe_end(), "exit status 2");
    EXPECT_EQ(without_leak_report(child->err()), "error: logging file " + log + " starts with a data row '" + row +
                                "', not a header (its header was lost, as when the file is emptied "
                                "while a run logs to it), expected '" + header +
                                "'; refusing to append/truncate\n");
    EXPECT_EQ(read_file(log), row + "\n");
}

// ---- runs started together ---------------------------------------------------------

// Several programs started at once on one new log: one header, first.
TEST_F(LogFileProgram, runs_started_together_on_a_new_log_write_one_header) {
    constexpr int rounds = 3;
    constexpr int runs = 6;
    for (int round = 0; round < rounds; ++round) {
        const std::string log = scratch / ("together" + std::to_string(round) + ".csv");
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < runs; ++i) children.push_back(logging_run(log, "0.05"));
        ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 1 + 3 * runs; }, 30)) << round;
        for (const auto& child : children) child->send(SIGTERM);
        for (const auto& child : children) {
            ASSERT_TRUE(child->wait(10));
            EXPECT_EQ(child->describe_end(), "exit status 0") << child->err();
        }
        EXPECT_EQ(log_problem(read_file(log), runs), "") << "round " << round;
    }
}

// ---- a blocked log ------------------------------------------------------------------

// Another process holds the log's flock. No row goes into the file while
// it does (the program takes the lock before it writes); after a few
// seconds the waiting row is given up with one line, and rows resume once
// the lock goes. A SIGTERM while the lock is held again ends the program
// within a second or two (a generous 3 s below, under load; a row left to
// wait out its bound would take 4), and the missing shutdown row is reported.
TEST_F(LogFileProgram, a_log_locked_by_another_process_delays_rows_but_not_the_end) {
    const std::string log = scratch / "locked.csv";
    const auto child = logging_run(log, "0.05");
    ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 3; }, 20)) << child->err();
    HeldLock lock(log);
    ASSERT_TRUE(lock.held());
    const std::string while_locked = read_file(log);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file(log), while_locked) << "a row was written while another process held the lock";
    const std::string given_up = "error: a row for logging file " + log +
                                 " was given up: it stayed locked by another process for 3 s\n";
    EXPECT_TRUE(wait_until([&] { return child->err().find(given_up) != std::string::npos; }, 10))
        << child->err();
    lock.release();
    ASSERT_TRUE(wait_until([&] { return rows_in(log) > lines_of(while_locked).size() + 2; }, 20));

    HeldLock again(log);
    ASSERT_TRUE(again.held());
    std::this_thread::sleep_for(300ms);
    child->send(SIGTERM);
    const auto signalled = Clock::now();
    ASSERT_TRUE(child->wait(10)) << "the program did not end while the log stayed locked";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), 3.0);
    EXPECT_EQ(child->describe_end(), "exit status 0");
    EXPECT_EQ(child->err(), given_up + "error: no shutdown row in logging file " + log +
                                ": it stayed locked by another process for 1 s\n");
    EXPECT_EQ(log_problem(read_file(log), 0), "");
}

// The same with the window closed, and with the lock let go while the
// shutdown row waits for it: that row is then written.
TEST_F(LogFileProgram, a_close_or_a_lock_let_go_at_the_end_ends_soundly) {
    for (const bool let_go : {false, true}) {
        const std::string log = scratch / (let_go ? "let_go.csv" : "closed.csv");
        const auto child = logging_run(log, "0.05");
        ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 3; }, 20)) << child->err();
        HeldLock lock(log);
        ASSERT_TRUE(lock.held());
        std::this_thread::sleep_for(300ms);
        const auto asked = Clock::now();
        if (let_go) {
            child->send(SIGTERM);
            std::this_thread::sleep_for(300ms);
            lock.release();
        } else {
            ASSERT_TRUE(close_window());
        }
        ASSERT_TRUE(child->wait(10)) << let_go;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 3.0) << let_go;
        EXPECT_EQ(child->describe_end(), "exit status 0") << let_go;
        if (let_go) {
            EXPECT_EQ(child->err(), "");
            EXPECT_EQ(log_problem(read_file(log), 1), "");
        } else {
            EXPECT_EQ(without_leak_report(child->err()), "error: no shutdown row in logging file " + log +
                                                             ": it stayed locked by another process for 1 s\n");
            EXPECT_EQ(log_problem(read_file(log), 0), "");
        }
    }
}

// A FIFO as the log, opened by a reader that never reads: once its buffer
// is full, rows are given up after a few seconds, and a SIGTERM or a close
// still ends the program soon.
TEST_F(LogFileProgram, a_fifo_log_nobody_drains_delays_rows_but_not_the_end) {
    for (const bool by_close : {false, true}) {
        const std::string fifo = scratch / (by_close ? "closed.fifo" : "signalled.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);  // filled by about a hundred rows
        const auto child = logging_run(fifo, "0.005");
        const std::string no_data = "it took no data (nobody reads it?)";
        if (by_close) {
            int queued = 0;
            ASSERT_TRUE(wait_until([&] { return ioctl(reader, FIONREAD, &queued) == 0 && queued > 4000; }, 20));
            std::this_thread::sleep_for(300ms);
            const auto asked = Clock::now();
            ASSERT_TRUE(close_window());
            ASSERT_TRUE(child->wait(10)) << "the program did not end on the close";
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 3.0);
        } else {
            const std::string given_up = "error: a row for logging file " + fifo + " was given up: " + no_data;
            ASSERT_TRUE(wait_until([&] { return child->err().find(given_up) != std::string::npos; }, 20))
                << child->err();
            child->send(SIGTERM);
            const auto asked = Clock::now();
            ASSERT_TRUE(child->wait(10)) << "the program did not end on SIGTERM";
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 3.0);
            EXPECT_EQ(count_of(child->err(), given_up), 1u) << child->err();
        }
        EXPECT_EQ(child->describe_end(), "exit status 0") << by_close;
        EXPECT_NE(child->err().find("error: no shutdown row in logging file " + fifo + ": " + no_data),
                  std::string::npos)
            << child->err();
        close(reader);
    }
}

// ---- a silent X server -----------------------------------------------------------

// The X server is stopped (SIGSTOP) just before the capture, which then
// waits on it for good. A SIGTERM still ends the program soon, with the
// log's shutdown row and without a picture or a temporary file.
TEST_F(LogFileProgram, a_stop_during_a_capture_the_server_no_longer_answers_ends_the_program) {
    const std::string dir = scratch.mkdir("shots");
    const std::string log = scratch / "silent.csv";
    ChildProcess child({OHM_BINARY, "--screenshot", dir + "/shot.png", "--logging", log, "--interval", "0.05"},
                       env());
    ASSERT_TRUE(wait_until([&] { return rows_in(log) >= 2; }, 20)) << child.err();
    const auto first_row = Clock::now();
    // Whatever happens below, the server goes on again before it is stopped for good.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server->pid()};
    std::this_thread::sleep_until(first_row + 1s);
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    std::this_thread::sleep_until(first_row + 3s);  // the capture is due at 2 s
    ASSERT_TRUE(child.running()) << child.describe_end() << ": " << child.err();
    child.send(SIGTERM);
    const auto signalled = Clock::now();
    ASSERT_TRUE(child.wait(10)) << "the program did not end while the X server was stopped";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), 3.0);
    EXPECT_EQ(child.describe_end(), "exit status 0");
    EXPECT_EQ(child.err(), "ohmcurve: stopped while the X server did not answer; no screenshot written\n");
    EXPECT_EQ(log_problem(read_file(log), 1), "");
    EXPECT_EQ(directory_listing(dir), "");
}

// ---- the log as the screenshot ----------------------------------------------------------

// --logging and --screenshot naming one file, under one name or two, is
// refused at start with one line and status 2, and the log stays as it was.
TEST_F(LogFileProgram, a_screenshot_naming_the_log_is_refused) {
    const std::string old_log = header + "\n2026-03-01T12:00:05Z,ohmcurve,shutdown,,\n";
    struct Case {
        const char* name;
        std::string log;         // relative to the case's directory
        std::string screenshot;  // the same
        bool log_exists;
        std::string link;        // a symbolic link to the log made under this name, when set
        std::string hard_link;   // a hard link to the log made under this name, when set
    };
    const Case cases[] = {
        {"one_name_new", "run.csv", "run.csv", false, "", ""},
        {"one_name_existing", "run.csv", "run.csv", true, "", ""},
        {"dot_slash", "run.csv", "./run.csv", true, "", ""},
        {"dot_dot", "run.csv", "sub/../run.csv", false, "", ""},
        {"hard_link", "run.csv", "other.png", true, "", "other.png"},
        {"symbolic_link", "run.csv", "link.png", true, "link.png", ""},
        {"dangling_link", "run.csv", "link.png", false, "link.png", ""},
    };
    for (const Case& c : cases) {
        const std::string dir = scratch.mkdir(c.name);
        scratch.mkdir(std::string(c.name) + "/sub");
        if (c.log_exists) scratch.write(std::string(c.name) + "/" + c.log, old_log);
        if (!c.link.empty()) {
            ASSERT_EQ(symlink(c.log.c_str(), (dir + "/" + c.link).c_str()), 0);
        }
        if (!c.hard_link.empty()) {
            ASSERT_EQ(link((dir + "/" + c.log).c_str(), (dir + "/" + c.hard_link).c_str()), 0);
        }
        const std::string listing = directory_listing(dir);
        const std::string log = dir + "/" + c.log;
        const std::string screenshot = dir + "/" + c.screenshot;
        ChildProcess child({OHM_BINARY, "--logging", log, "--screenshot", screenshot}, env());
        ASSERT_TRUE(child.wait(20)) << c.name;
        EXPECT_EQ(child.describe_end(), "exit status 2") << c.name;
        EXPECT_EQ(without_leak_report(child.err()), "error: --screenshot " + screenshot + " and --logging " + log +
                                   " are the same file\n")
            << c.name;
        EXPECT_EQ(directory_listing(dir), listing) << c.name;
        if (c.log_exists) {
            EXPECT_EQ(read_file(log), old_log) << c.name;
        }
    }
}

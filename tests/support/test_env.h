// Helpers shared by the test programs: X displays, windows, pixels, scratch
// trees and captured output.
#pragma once

// gtest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A private Xvfb started with -displayfd; stopped by the destructor. The
// server also ends when the thread that started it dies without running
// destructors (a signal, a kill by the test runner), so no server outlives
// its test; only the process that started it stops it, never a forked copy.
class XvfbServer {
public:
    // `screen` is Xvfb's -screen 0 argument, e.g. "320x240x16".
    explicit XvfbServer(const std::string& screen = "1280x1024x24");
    // One -screen argument per entry, screens numbered from 0.
    explicit XvfbServer(const std::vector<std::string>& screens);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0 && !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t owner_ = -1;
    std::string name_;
};

// The display this test process draws on, as ":N": a private Xvfb started
// on first use and kept until exit, so test programs running side by side
// never see each other's windows. DISPLAY is set to it, so programs that the
// test starts open it too. Without a usable Xvfb it is $DISPLAY as given;
// empty when there is neither.
const std::string& test_display_name();

// Set PANEKIT_NO_CACHE (nullptr: unset) and make the next no_cache() read it.
void set_no_cache_env(const char* value);

// Base fixture for tests that draw on test_display_name() (skips when there is none).
// The connection is opened once per process and never closed: the toolkit's
// caches are keyed by Display pointer, and a reopened connection could come
// back at a recycled address. Windows made here are destroyed after the test.
class XDisplayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A mapped top-level window with the given background, Expose awaited.
    Window make_window(int width, int height, unsigned long background = 0xFFFFFF);

    Display* display = nullptr;
    int screen = 0;

private:
    std::vector<Window> windows_;
};

// Opens `name` (nullptr: test_display_name()); nullptr on failure.
Display* open_display(const char* name = nullptr);

// A mapped window on `display`, after its first Expose.
Window map_test_window(Display* display, int width, int height, unsigned long background);

// The pixel at (x, y) of `drawable` as 0xRRGGBB (TrueColor 24/32-bit).
std::uint32_t pixel_at(Display* display, Drawable drawable, int x, int y);

// Everything written to standard output while `body` runs.
std::string capture_stdout(const std::function<void()>& body);

// Everything written to standard error (the descriptor, so the console's
// own writes count too) while `body` runs.
std::string capture_stderr(const std::function<void()>& body);

// A scratch directory removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to path()/relative, creating directories on the way.
    std::string write(const std::string& relative, const std::string& content) const;
    // Creates path()/relative and its parents.
    std::string mkdir(const std::string& relative) const;
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// The names in a directory (dot files included, "." and ".." not), sorted
// and joined with single spaces; empty when it cannot be read.
std::string directory_listing(const std::string& directory);

// What list_themes writes, as one string.
std::string theme_listing();

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// Runs a command with /bin/sh and returns its exit status (-1 on failure).
int run_shell(const std::string& command);

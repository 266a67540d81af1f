/*
 * Gives tests an X display, windows and pixels on it, and helpers for scratch files, captured
 * output and shell commands. The first request for the display name starts one Xvfb for the
 * process and points DISPLAY at it; the fixture then opens a single connection that later tests
 * share. TearDown destroys a test's windows and empties the event queue, so its events do not
 * reach the next test. A server, display or scratch directory that could not be had shows up as an
 * empty name or a null pointer.
 */
#include "tests/support/test_env.h"

#include "framework/themes.h"
#include "toolkit/render/color_cache.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer(const std::string& screen)
    : XvfbServer(std::vector<std::string>{screen}) {}

// Returns once the server has reported its display number or given up; on failure name_ stays
// empty and running() is false. One screen "320x240x16" gives the arguments -screen 0 320x240x16.
XvfbServer::XvfbServer(const std::vector<std::string>& screens) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        args.push_back("-screen");
        args.push_back(std::to_string(i));
        args.push_back(screens[i]);
    }
    for (const char* extra : {"-nolisten", "tcp", "-noreset"}) args.emplace_back(extra);
    // These pointers lead into the strings of args, so args must be complete by now: growing it
    // later could move them.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Set before the fork so that the child can compare it with getppid() and the destructor can
    // recognise a forked copy.
    owner_ = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with this thread even when it dies by a signal; the check after
        // it covers a death between fork and prctl.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != owner_) _exit(127);
        // A blocked or ignored SIGTERM would survive execvp, and the server would then not end on
        // the destructor's kill or the parent's death.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGTERM, SIG_DFL);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With this copy closed, a child that fails to start Xvfb leaves no writer, and the read below
    // sees end of file instead of waiting out the timeout.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    // The ten seconds apply to each byte, not to the whole number. Reading "99" and a newline
    // gives the name ":99".
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    // A forked copy of this object holds the same pid_, but must not stop a server its parent
    // still uses.
    if (pid_ > 0 && getpid() == owner_) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

const std::string& test_display_name() {
    // Static, so the server lives until normal process exit; it is built before name, whose
    // initialiser asks it for the display.
    static XvfbServer server;
    static const std::string name = [] {
        if (server.running()) {
            setenv("DISPLAY", server.name().c_str(), 1);
            return server.name();
        }
        const char* given = std::getenv("DISPLAY");
        return std::string(given ? given : "");
    }();
    return name;
}

Display* open_display(const char* name) {
    if (!name) {
        if (test_display_name().empty()) return nullptr;
        name = test_display_name().c_str();
    }
    return XOpenDisplay(name);
}

Window map_test_window(Display* display, int width, int height, unsigned long background) {
    int screen = DefaultScreen(display);
    Window w = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                   BlackPixel(display, screen), background);
    // Selected before mapping, or the first Expose could be missed and the loop below would wait
    // forever.
    XSelectInput(display, w, ExposureMask | StructureNotifyMask);
    XMapWindow(display, w);
    XEvent e;
    do {
        XNextEvent(display, &e);
    } while (!(e.type == Expose && e.xexpose.window == w));
    XSelectInput(display, w, NoEventMask);
    // True discards every event still queued on the connection, including those of other windows.
    XSync(display, True);
    return w;
}

void XDisplayTest::SetUp() {
    // Initialised once: if the first attempt fails, every later test of this fixture in the
    // process is skipped too.
    static Display* shared = open_display();
    display = shared;
    if (!display) GTEST_SKIP() << "no X display (set DISPLAY)";
    screen = DefaultScreen(display);
}

void XDisplayTest::TearDown() {
    if (!display) return;
    // A test may have destroyed its window itself; that BadWindow is expected.
    XSync(display, False);
    // The sync above has already delivered errors from the test's own requests to the previous
    // handler. The sync below collects those of the destroy calls before that handler returns.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (Window w : windows_) XDestroyWindow(display, w);
    windows_.clear();
    XSync(display, True);
    XSetErrorHandler(previous);
}

Window XDisplayTest::make_window(int width, int height, unsigned long background) {
    Window w = map_test_window(display, width, height, background);
    windows_.push_back(w);
    return w;
}

std::uint32_t pixel_at(Display* display, Drawable drawable, int x, int y) {
    XSync(display, False);
    XImage* image = XGetImage(display, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    // Real pixels are masked to 24 bits, so this value cannot be mistaken for one.
    if (!image) return 0xFF000000u;
    std::uint32_t p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return p;
}

void set_no_cache_env(const char* value) {
    if (value) {
        setenv("PANEKIT_NO_CACHE", value, 1);
    } else {
        unsetenv("PANEKIT_NO_CACHE");
    }
    no_cache_state() = -1;
}

std::string capture_stdout(const std::function<void()>& body) {
    // Text buffered earlier must leave before the capture starts, or it would count as the body's
    // output; the flush after the body brings in its last text.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string capture_stderr(const std::function<void()>& body) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    body();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/ohm-test-XXXXXX";
    // mkdtemp replaces the X's in templ itself. On failure path_ stays empty and the destructor
    // removes nothing.
    if (char* p = mkdtemp(templ)) path_ = p;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Fixtures may have made parts read-only; make them writable again first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a directory only when it is incremented, so the owner's rights are
        // added in time for the descent.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& relative, const std::string& content) const {
    std::string full = path_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

std::string ScratchDir::mkdir(const std::string& relative) const {
    std::string full = path_ + "/" + relative;
    std::filesystem::create_directories(full);
    return full;
}

std::string directory_listing(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
    return text;
}

std::string theme_listing() {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    list_themes(out);
    // Closing the stream brings buffer and size up to date, so the text is copied only afterwards;
    // the buffer is then ours to free.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", ""
    // and "b". Empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    // A shell ended by a signal is reported as 128 plus its number, as shells do themselves:
    // SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

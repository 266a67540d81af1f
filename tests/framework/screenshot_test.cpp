// gtest comes before anything that pulls in Xlib, whose None and Bool macros
// break gtest's own headers.
#include <gtest/gtest.h>

#include "framework/png_writer.h"
#include "framework/screenshot.h"
#include "tests/support/test_env.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef OHM_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[maybe_unused]] std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads back the PNG files our writer makes (one IDAT, filter 0 on every
// row) through zlib; an empty picture when anything does not fit.
Picture decode_png(const std::string& file) {
    Picture picture;
#ifdef OHM_HAVE_ZLIB
    if (file.size() < 45 || file.compare(12, 4, "IHDR") != 0 || file.compare(37, 4, "IDAT") != 0) {
        return picture;
    }
    const int width = static_cast<int>(be32(file, 16));
    const int height = static_cast<int>(be32(file, 20));
    const std::size_t idat_length = be32(file, 33);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (1 + 3 * width));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(file.data() + 41),
                   static_cast<uLong>(idat_length)) != Z_OK ||
        raw_size != raw.size()) {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = &raw[static_cast<std::size_t>(y) * (1 + 3 * width)];
        if (row[0] != 0) return Picture{};
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 1 + 3 * x;
            picture.pixels.push_back(static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
        }
    }
#else
    (void)file;
#endif
    return picture;
}

// Every pixel of the window as 0xRRGGBB, read independently of the capture.
Picture read_back(Display* display, Window window, int width, int height) {
    Picture picture{width, height, {}};
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return Picture{};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return picture;
}

constexpr std::uint32_t red = 0xE01020;
constexpr std::uint32_t blue = 0x1020C0;

// A red "F" on the window's blue background: stem on the left, a bar along
// the top and a shorter one in the middle.
void draw_f(Display* display, Window window, int width, int height) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, red);
    XFillRectangle(display, window, gc, 0, 0, width / 4, height);
    XFillRectangle(display, window, gc, 0, 0, width, height / 5);
    XFillRectangle(display, window, gc, 0, 2 * height / 5, 3 * width / 4, height / 5);
    XFreeGC(display, gc);
    XSync(display, False);
}

class ScreenshotTest : public ::testing::Test {
protected:
    void open(const std::string& screen = "640x480x24") {
        server_ = std::make_unique<XvfbServer>(screen);
        if (!server_->running()) GTEST_SKIP() << "Xvfb could not be started";
        display_ = XOpenDisplay(server_->name().c_str());
        if (!display_) GTEST_SKIP() << "cannot open " << server_->name();
    }

    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    std::unique_ptr<XvfbServer> server_;
    Display* display_ = nullptr;
    ScratchDir scratch_;
};

TEST_F(ScreenshotTest, capture_holds_the_window_pixels_unchanged) {
    open();
#ifndef OHM_HAVE_ZLIB
    GTEST_SKIP() << "needs zlib to read the PNG back";
#endif
    const int width = 97, height = 61;  // odd sizes catch stride mistakes
    const Window window = map_test_window(display_, width, height, blue);
    draw_f(display_, window, width, height);
    const std::string path = scratch_ / "shots/f.png";
    std::string error;
    ASSERT_TRUE(capture_window(display_, window, path, error)) << error;

    const Picture shot = decode_png(read_file(path));
    ASSERT_EQ(shot.width, width);
    ASSERT_EQ(shot.height, height);
    EXPECT_EQ(shot.pixels, read_back(display_, window, width, height).pixels);
    EXPECT_EQ(shot.at(0, 0), red);                       // top of the stem
    EXPECT_EQ(shot.at(width - 1, 0), red);               // end of the top bar
    EXPECT_EQ(shot.at(width - 1, height / 2), blue);     // right of the middle bar
    EXPECT_EQ(shot.at(width / 2, height / 2), red);      // the middle bar
    EXPECT_EQ(shot.at(width - 1, height - 1), blue);     // open bottom right
    EXPECT_EQ(shot.at(0, height - 1), red);              // foot of the stem
    EXPECT_EQ(shot.at(width / 2, 3 * height / 10), blue);  // between the bars
}

// Screens whose pixels are not 0xRRGGBB: every channel goes through its
// mask and is scaled to 8 bits, rounded half away from zero.
struct DepthCase {
    const char* screen;
    unsigned long background, corner, middle;  // pixel values in the screen's layout
    std::uint32_t background_rgb, corner_rgb, middle_rgb;
};

class ScreenDepth : public ScreenshotTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ScreenDepth, capture_scales_each_channel_to_8_bits) {
    const DepthCase& c = GetParam();
    open(c.screen);
#ifndef OHM_HAVE_ZLIB
    GTEST_SKIP() << "needs zlib to read the PNG back";
#endif
    const int width = 21, height = 13;
    const Window window = map_test_window(display_, width, height, c.background);
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XSetForeground(display_, gc, c.corner);
    XFillRectangle(display_, window, gc, 0, 0, 5, 3);  // top left only
    XSetForeground(display_, gc, c.middle);
    XFillRectangle(display_, window, gc, 0, 6, width, 2);
    XFreeGC(display_, gc);
    XSync(display_, False);
    const std::string path = scratch_ / "depth.png";
    std::string error;
    ASSERT_TRUE(capture_window(display_, window, path, error)) << error;
    const Picture shot = decode_png(read_file(path));
    ASSERT_EQ(shot.pixels.size(), static_cast<std::size_t>(width * height));
    EXPECT_EQ(shot.at(0, 0), c.corner_rgb);
    EXPECT_EQ(shot.at(4, 2), c.corner_rgb);
    EXPECT_EQ(shot.at(5, 0), c.background_rgb);
    EXPECT_EQ(shot.at(width - 1, 0), c.background_rgb);
    EXPECT_EQ(shot.at(10, 7), c.middle_rgb);
    EXPECT_EQ(shot.at(width - 1, height - 1), c.background_rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenDepth,
    ::testing::Values(
        // 5-6-5: 16 of 31 is 131.6, 32 of 63 is 129.5 (rounds up).
        DepthCase{"320x240x16", 0x001F, 0xF800, 0x8410, 0x0000FF, 0xFF0000, 0x848284},
        // 10-10-10: 512 of 1023 is 127.6; 184 of 1023 is 45.9 (nord's red).
        DepthCase{"320x240x30", 0x3FF, 0x3FF00000, (512ul << 20) | (184ul << 10) | 1, 0x0000FF,
                  0xFF0000, 0x802E00}),
    [](const ::testing::TestParamInfo<DepthCase>& info) {
        const std::string screen = info.param.screen;
        return "depth_" + screen.substr(screen.rfind('x') + 1);
    });

// A screen whose pixels are colormap indices cannot be converted: the
// capture fails at once and writes nothing.
TEST_F(ScreenshotTest, a_visual_that_is_not_true_colour_fails_without_a_file) {
    open("320x240x8");
    const Window window = map_test_window(display_, 20, 10, 1);
    const std::string path = scratch_ / "indexed.png";
    std::string error;
    std::vector<int> attempts;
    EXPECT_FALSE(capture_window(display_, window, path, error,
                                [&](int attempt) { attempts.push_back(attempt); }));
    EXPECT_EQ(error, "cannot convert the window's pixels: not a TrueColor visual");
    EXPECT_TRUE(attempts.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ScreenshotTest, black_window_drawn_before_the_second_read_is_captured) {
    open();
#ifndef OHM_HAVE_ZLIB
    GTEST_SKIP() << "needs zlib to read the PNG back";
#endif
    const Window window = map_test_window(display_, 40, 30, 0x000000);
    std::vector<int> attempts;
    const std::string path = scratch_ / "late.png";
    std::string error;
    const auto start = Clock::now();
    ASSERT_TRUE(capture_window(display_, window, path, error, [&](int attempt) {
        attempts.push_back(attempt);
        if (attempt == 1) draw_f(display_, window, 40, 30);
    })) << error;
    EXPECT_GE(seconds_since(start), 0.6);
    EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
    const Picture shot = decode_png(read_file(path));
    ASSERT_EQ(shot.pixels.size(), 1200u);
    EXPECT_EQ(shot.at(0, 0), red);
    EXPECT_EQ(shot.at(39, 29), 0x000000u);
}

TEST_F(ScreenshotTest, window_that_stays_black_fails_after_three_reads) {
    open();
    const Window window = map_test_window(display_, 40, 30, 0x000000);
    std::vector<int> attempts;
    const std::string path = scratch_ / "black.png";
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(capture_window(display_, window, path, error,
                                [&](int attempt) { attempts.push_back(attempt); }));
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A window the server cannot read back fails the capture at the first read
// with our own message; the process is not ended by Xlib.
TEST_F(ScreenshotTest, unreadable_windows_fail_with_xgetimage_failed) {
    open("320x240x24");
    struct Case {
        const char* name;
        int x, y, width, height;
        bool mapped;
    };
    const Case cases[] = {
        {"bigger_than_the_screen", 0, 0, 400, 300, true},
        {"partly_off_screen", -50, -30, 100, 80, true},
        {"not_mapped", 0, 0, 50, 50, false},
    };
    for (const Case& c : cases) {
        Window window = c.mapped ? map_test_window(display_, c.width, c.height, blue)
                                 : XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                                       c.width, c.height, 0, 0, blue);
        if (c.x != 0 || c.y != 0) XMoveWindow(display_, window, c.x, c.y);
        const std::string path = scratch_ / (std::string(c.name) + ".png");
        std::vector<int> attempts;
        std::string error;
        EXPECT_FALSE(capture_window(display_, window, path, error,
                                    [&](int attempt) { attempts.push_back(attempt); }))
            << c.name;
        EXPECT_EQ(error, "XGetImage failed") << c.name;
        EXPECT_EQ(attempts, std::vector<int>{0}) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        XDestroyWindow(display_, window);
    }
}

// ---- the X connection lost while the picture is written ---------------------------

int held_writer_report = -1;  // the child's pipe to the test

// Tells the test which file is being written, then holds the writer there.
void hold_the_writer(const std::string& file_being_written) {
    const std::string line = file_being_written + "\n";
    [[maybe_unused]] const ssize_t n = write(held_writer_report, line.data(), line.size());
    for (;;) pause();
}

// Xlib's I/O error handler ends the process through exit when the server
// goes away, on the thread that noticed it, while another thread may be
// writing the picture: the half-written temporary file goes with it, and
// the old picture stays.
TEST(ScreenshotExit, losing_the_x_connection_while_writing_leaves_no_temporary_file) {
    XvfbServer server("320x240x24");
    if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
    ScratchDir scratch;
    const std::string path = scratch.write("shot.png", "old picture");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        Display* display = XOpenDisplay(server.name().c_str());
        if (!display) _exit(3);
        XSetIOErrorHandler(nullptr);  // Xlib's own: a message and exit(1)
        held_writer_report = report[1];
        png_write_hook() = hold_the_writer;
        std::thread([path] {
            const std::vector<std::uint8_t> rgb(1000 * 600 * 3, 0x40);  // 1.8 MB: many writes
            std::string error;
            write_png(path, 1000, 600, rgb.data(), error);
            _exit(4);  // never reached: the writer is held
        }).detach();
        XEvent event;
        for (;;) XNextEvent(display, &event);
    }
    close(report[1]);
    std::string written;
    pollfd report_end{report[0], POLLIN, 0};
    while (written.find('\n') == std::string::npos && poll(&report_end, 1, 20000) > 0) {
        char buffer[4096];
        const ssize_t n = read(report[0], buffer, sizeof buffer);
        if (n <= 0) break;
        written.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    ASSERT_FALSE(written.empty()) << "the writer never started";
    const std::string temporary = written.substr(0, written.find('\n'));
    EXPECT_NE(temporary, path);
    EXPECT_TRUE(std::filesystem::exists(temporary)) << temporary;

    kill(server.pid(), SIGKILL);
    int status = 0;
    const auto start = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds_since(start) > 20) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the process outlived its X server";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(directory_listing(scratch.path()), "shot.png");
    EXPECT_EQ(read_file(path), "old picture");
}

}  // namespace

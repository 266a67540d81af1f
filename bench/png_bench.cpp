// The screenshot path: encoding, writing, and a capture without its fixed
// 300 ms pause, against ImageMagick's `import -window` as a reference.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "framework/png_writer.h"
#include "framework/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Generates synthetic window pixels and times three things with them: encoding and writing a PNG
// from memory, reading the same picture back from an X server, and a whole import process doing
// that job. The capture benchmarks share one BenchServer, which draws the pixels into a window of
// the requested size before the timed loop starts. capture then reads that window and, depending
// on its CaptureWork, also writes the file. Every benchmark takes its width and height from the
// registered Args, and those that write files share one output path, so they must not run at the
// same time.
constexpr const char* output_path = "/tmp/ohm-png-bench.png";

// Something like a window's contents: flat panels, borders, a grid and a
// few slanted lines, so that a compressing encoder has realistic work.
std::vector<std::uint8_t> ui_like_pixels(int width, int height) {
    // Three bytes per pixel, rows packed without padding. The cast makes the product a size_t
    // before the other factors come in; 7680 x 4320 needs 99,532,800 bytes.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Grid wins over line and line over panel. At x = 250, y = 310 neither grid (250 % 64
            // = 58, 310 % 48 = 22) nor line (1180 % 257 = 152) applies, but 250 / 200 + 310 / 150
            // = 1 + 2 = 3 is divisible by 3, so the pixel is panel F0 F0 F4.
            const bool grid = x % 64 == 0 || y % 48 == 0;
            // Two pixels wide; each row down moves the line three pixels to the left.
            const bool line = (x + 3 * y) % 257 < 2;
            const bool panel = (x / 200 + y / 150) % 3 == 0;
            p[0] = grid ? 0x80 : line ? 0xE0 : panel ? 0xF0 : 0x20;
            p[1] = grid ? 0x80 : line ? 0x40 : panel ? 0xF0 : 0x28;
            p[2] = grid ? 0x80 : line ? 0x30 : panel ? 0xF4 : 0x38;
        }
    }
    return rgb;
}

void BM_encode_png(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> rgb = ui_like_pixels(width, height);
    for (auto _ : state) {
        std::vector<std::uint8_t> file = encode_png(width, height, rgb.data());
        benchmark::DoNotOptimize(file.data());
    }
    // The reported rate counts png_file_size bytes per iteration, not the size of the raw RGB
    // input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(png_file_size(width, height)));
}
BENCHMARK(BM_encode_png)->Args({960, 680})->Args({7680, 4320})->Unit(benchmark::kMillisecond);

void BM_write_png(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> rgb = ui_like_pixels(width, height);
    std::string error;
    for (auto _ : state) {
        if (!write_png(output_path, width, height, rgb.data(), error)) state.SkipWithError(error.c_str());
    }
    // Removed after the loop, so the deletion is not timed.
    std::remove(output_path);
}
BENCHMARK(BM_write_png)->Args({960, 680})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// ---- a private X server with the windows to capture ---------------------------

class BenchServer {
public:
    // The screen is as large as the biggest capture registered below, so a window at 0,0 fits on
    // it entirely. display_ stays null if the server has no name or the connection fails; callers
    // check display() before asking for a window.
    BenchServer() : server_("3840x2160x24") {
        if (!server_.name().empty()) display_ = XOpenDisplay(server_.name().c_str());
    }

    ~BenchServer() {
        // The destructor body runs before the members are destroyed, so the connection closes
        // while server_ still exists.
        if (display_) XCloseDisplay(display_);
    }

    Display* display() const { return display_; }

    // A mapped window of this size at 0,0, raised above the others and drawn
    // afresh (a window that was covered has lost its pixels).
    Window window(int width, int height) {
        // The benchmark library may call a function several times while it settles on an iteration
        // count; the map gives each call the same window for a size instead of creating another.
        const auto key = std::make_pair(width, height);
        if (auto found = windows_.find(key); found != windows_.end()) {
            // Raise first, then draw: the server discards drawing into the covered parts of a
            // window.
            XRaiseWindow(display_, found->second);
            draw(found->second, width, height);
            return found->second;
        }
        // The background is the base colour of ui_like_pixels, 20 28 38.
        const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                                  width, height, 0, 0, 0x202838);
        // Must come before the mapping, or the first Expose could be missed and the loop below
        // would wait forever.
        XSelectInput(display_, window, ExposureMask);
        XMapRaised(display_, window);
        XEvent event;
        // Drawing before the window is visible would be lost. Other events, including an Expose
        // for another window, are dropped here.
        do {
            XNextEvent(display_, &event);
        } while (!(event.type == Expose && event.xexpose.window == window));
        draw(window, width, height);
        windows_[key] = window;
        return window;
    }

private:
    void draw(Window window, int width, int height) {
        const std::vector<std::uint8_t> rgb = ui_like_pixels(width, height);
        GC gc = XCreateGC(display_, window, 0, nullptr);
        // Row by row keeps each request small whatever the server's limit.
        std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                // Packs to 0x00RRGGBB for the 24-bit visual: a line pixel E0 40 30 becomes
                // 0xE04030.
                row[x] = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
            }
            XImage* image = XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0,
                                         reinterpret_cast<char*>(row.data()), width, 1, 32, 0);
            XPutImage(display_, window, gc, image, 0, 0, 0, y, width, 1);
            // XDestroyImage frees the image's data, but these bytes belong to the vector `row`.
            image->data = nullptr;
            XDestroyImage(image);
        }
        XFreeGC(display_, gc);
        // Waits until the server has handled the drawing, so none of it falls into the caller's
        // timed loop.
        XSync(display_, False);
    }

    BenchXvfb server_;
    Display* display_ = nullptr;
    std::map<std::pair<int, int>, Window> windows_;
};

// The server starts on the first call and is shared from then on; a failed start is not tried
// again.
BenchServer& bench_server() {
    static BenchServer server;
    return server;
}

// What one iteration of a capture benchmark does.
enum class CaptureWork {
    read,            // XGetImage and the conversion to RGB bytes
    read_and_write,  // the same and the PNG file
};

void capture(benchmark::State& state, CaptureWork work) {
    BenchServer& server = bench_server();
    if (!server.display()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // Creating and drawing the window stays outside the timing.
    const Window window = server.window(width, height);
    std::vector<std::uint8_t> rgb;
    std::string error;
    for (auto _ : state) {
        // The order of the operands matters: the file is written only after a successful read, and
        // in read mode write_png is not called at all.
        if (read_window_pixels(server.display(), window, width, height, rgb) != CaptureRead::pixels ||
            (work == CaptureWork::read_and_write &&
             !write_png(output_path, width, height, rgb.data(), error))) {
            state.SkipWithError("capture failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
    }
    if (work == CaptureWork::read_and_write) std::remove(output_path);
}

// The capture's work after its 300 ms pause: the read and the file.
void BM_capture_without_pause(benchmark::State& state) { capture(state, CaptureWork::read_and_write); }
BENCHMARK(BM_capture_without_pause)->Args({960, 680})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The read alone.
void BM_read_window_pixels(benchmark::State& state) { capture(state, CaptureWork::read); }
BENCHMARK(BM_read_window_pixels)->Args({960, 680})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The same window written by ImageMagick's import, process start included.
void BM_import_reference(benchmark::State& state) {
    BenchServer& server = bench_server();
    // The shell's `command -v` returns a nonzero status when import is not installed.
    if (!server.display() || std::system("command -v import >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs Xvfb and ImageMagick's import");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Window window = server.window(width, height);
    XSync(server.display(), False);
    // DISPLAY is set only for this command, leaving the benchmark's own environment alone. The
    // window id is passed in decimal, and the output is silenced so that it does not mix with the
    // results.
    const std::string command = "DISPLAY=" + std::string(DisplayString(server.display())) +
                                " import -window " + std::to_string(window) + " " + output_path +
                                " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("import failed");
            break;
        }
    }
    std::remove(output_path);
}
// A fixed count of five keeps the run short, since each iteration starts a shell and import.
BENCHMARK(BM_import_reference)
    ->Args({960, 680})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

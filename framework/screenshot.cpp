// Capture of a window into a PNG file.
#include "framework/screenshot.h"

#include "framework/png_writer.h"
#include "toolkit/render/x_errors.h"

#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int read_attempts = 3;
// Time for drawing requests already processed by the server to reach the
// window's pixels, and for a window still being drawn to get there.
constexpr std::chrono::milliseconds settle_pause{300};

// One row of 32-bit little-endian pixels (blue, green, red, unused) to RGB
// bytes, exactly what XGetPixel would assemble for the usual TrueColor
// layout; the result ORs every byte written.
std::uint8_t convert_row_32(const std::uint8_t* in, std::uint8_t* out, int width) {
    std::uint8_t any = 0;
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        any |= in[0] | in[1] | in[2];
    }
    return any;
}

#if defined(__x86_64__)
// The same with one byte shuffle per four pixels. Each 16-byte store writes
// four pixels and four bytes of slack, which the next store (or the
// byte-wise tail) overwrites, so it never reaches past the row's last pixel.
__attribute__((target("ssse3"))) std::uint8_t convert_row_32_ssse3(const std::uint8_t* in,
                                                                    std::uint8_t* out, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i seen = _mm_setzero_si128();
    int x = 0;
    for (; x + 5 < width; x += 4, in += 16, out += 12) {
        const __m128i pixels = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order);
        seen = _mm_or_si128(seen, pixels);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
    }
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), seen);
    std::uint8_t any = convert_row_32(in, out, width - x);
    for (const std::uint8_t b : bytes) any |= b;
    return any;
}
#endif

// One channel of a pixel value: where its bits are and what each of its
// values is in 8 bits, rounded half away from zero (v * 255 / max).
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    std::vector<std::uint8_t> to_8_bits;

    Channel(const PixelLayout& layout, int c) : mask(layout.mask[c]), shift(layout.shift[c]) {
        const unsigned long max = layout.max_value(c);
        to_8_bits.resize(max + 1);
        for (unsigned long v = 0; v <= max; ++v) {
            to_8_bits[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
        }
    }

    std::uint8_t operator()(unsigned long pixel) const { return to_8_bits[(pixel & mask) >> shift]; }
};

// Converts the image into `rgb`; true when any byte is not 0.
bool convert_image(const XImage* image, const PixelLayout& layout, int width, int height,
                   std::uint8_t* rgb) {
    std::uint8_t any = 0;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && layout.rgb24) {
        auto convert_row = convert_row_32;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("ssse3")) convert_row = convert_row_32_ssse3;
#endif
        for (int y = 0; y < height; ++y) {
            any |= convert_row(reinterpret_cast<const std::uint8_t*>(image->data) +
                                   static_cast<std::size_t>(y) * image->bytes_per_line,
                               rgb + static_cast<std::size_t>(y) * width * 3, width);
        }
        return any != 0;
    }
    // Other layouts (16-bit and 30-bit screens, other byte orders) go through
    // Xlib pixel by pixel, each channel widened or narrowed to 8 bits.
    const Channel red(layout, 0), green(layout, 1), blue(layout, 2);
    auto* source = const_cast<XImage*>(image);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = rgb + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned long pixel = XGetPixel(source, x, y);
            out[0] = red(pixel);
            out[1] = green(pixel);
            out[2] = blue(pixel);
            any |= out[0] | out[1] | out[2];
        }
    }
    return any != 0;
}

}  // namespace

bool readable_layout(const Visual* visual, PixelLayout& layout) {
    PixelLayout found;
    if (!pixel_layout_of(visual, found) || !found.channels_within(1, 16)) return false;
    layout = found;
    return true;
}

CaptureRead read_window_pixels(Display* display, Window window, int width, int height,
                              std::vector<std::uint8_t>& rgb, const PixelLayout& layout) {
    rgb.assign(static_cast<std::size_t>(width > 0 ? width : 0) *
                   static_cast<std::size_t>(height > 0 ? height : 0) * 3,
               0);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return CaptureRead::failed;
    const bool drawn = convert_image(image, layout, width, height, rgb.data());
    XDestroyImage(image);
    return drawn ? CaptureRead::pixels : CaptureRead::black;
}

bool capture_window(Display* display, Window window, const std::string& path, std::string& error) {
    return capture_window(display, window, path, error, {});
}

bool capture_window(Display* display, Window window, const std::string& path, std::string& error,
                    const std::function<void(int attempt)>& after_pause) {
    WindowImage image;
    if (!read_window_image(display, window, image, error, after_pause)) return false;
    return write_png(path, image.width, image.height, image.rgb.data(), error);
}

bool read_window_image(Display* display, Window window, WindowImage& image, std::string& error,
                       const std::function<void(int attempt)>& after_pause) {
    // A window that is not viewable or reaches past the screen's edge makes
    // GetImage fail; that must end in our message, not in Xlib's exit.
    install_x_error_handler();
    // The display is held for each exchange with the server, so that no
    // request of another thread comes between the sync and what it waits
    // for, and let go for the pauses, so that the application's thread can
    // draw the window meanwhile: a window still black at one read is drawn
    // by the next.
    XLockDisplay(display);
    XWindowAttributes attributes{};
    int width = 0, height = 0;
    PixelLayout layout;
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
        if (!readable_layout(attributes.visual, layout)) {
            XUnlockDisplay(display);
            error = "cannot convert the window's pixels: not a TrueColor visual";
            return false;
        }
    }
    std::vector<std::uint8_t> rgb;
    CaptureRead read = CaptureRead::black;
    for (int attempt = 0; attempt < read_attempts && read == CaptureRead::black; ++attempt) {
        XSync(display, False);
        XUnlockDisplay(display);
        std::this_thread::sleep_for(settle_pause);
        if (after_pause) after_pause(attempt);
        XLockDisplay(display);
        read = read_window_pixels(display, window, width, height, rgb, layout);
    }
    XUnlockDisplay(display);
    if (read == CaptureRead::failed) {
        error = "XGetImage failed";
        return false;
    }
    if (read == CaptureRead::black) {
        error = "screenshot is solid black after retries";
        return false;
    }
    image.width = width;
    image.height = height;
    image.rgb = std::move(rgb);
    return true;
}

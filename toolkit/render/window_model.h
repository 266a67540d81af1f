// What the toolkit knows each pixel of its windows shows, so that a shape
// blending over the window reads back only what nobody here could know.
//
// Every request that paints a followed window goes through the painters
// (paint.h), which note here what they painted: a known colour where the
// result is certain (composited pixels, solid fills and thin lines through
// a GC that simply copies, clearing to the window's background), unknown
// otherwise. Each pixel also keeps the serial of the last request that
// painted it. The server's own changes follow from events, which arrive
// after requests sent since: a map or an Expose clears to the background
// only the pixels no later request has painted (the event's serial is the
// last request the server had processed), a resize or an unmap makes every
// pixel unknown. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

// One window's pixels as the server's 32-bit words, with a known mark each.
struct WindowModel {
    Display* display = nullptr;
    Window window = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // row-major, `width` words a row
    // Bit 0 where `pixels` holds what the window shows. Bit 1 where a
    // composite blended the pixel and no known paint (a fill, a clear) has
    // been over it since: a paint in the very colour a blend left is a paint
    // all the same. Unknown paints keep it; the next read then tells
    // whether the pixel still shows the blend.
    std::vector<std::uint8_t> known;
    static constexpr std::uint8_t kBlended = 2;
    std::vector<std::uint32_t> stamps;  // serial (low 32 bits) of the last request painting it
    bool background_known = false;
    std::uint32_t background = 0;       // the window's background pixel

    // Areas the window did not hold when a read's probe was processed
    // (request `serial`): covered or off the screen. They stay hidden,
    // whatever later reads say of them, until Expose events sent after the
    // probe have shown them again; composites neither blend nor write there.
    struct Hidden {
        long long x0, y0, x1, y1;
        std::uint32_t serial;
    };
    std::vector<Hidden> hidden;

    // 16 x 16 pixel tiles painted alike throughout: their pixels in the
    // arrays above are stale until the tile is next painted in part.
    struct Tile {
        bool uniform = true;
        std::uint8_t known = 0;
        std::uint32_t pixel = 0, stamp = 0;
    };
    static constexpr int kTileShift = 4;
    std::vector<Tile> tiles;  // row-major, tiles_across a row
    int tiles_across = 0;

    std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    std::uint8_t* known_row(int y) { return known.data() + static_cast<std::size_t>(y) * width; }
    std::uint32_t* stamp_row(int y) { return stamps.data() + static_cast<std::size_t>(y) * width; }
};

// A window area, columns x0..x1-1 and rows y0..y1-1 (any values; clipped to
// the window where used).
struct ModelArea {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The model of a followed window, created all unknown at the first call;
// null for a window that is not followed (window_state.h).
WindowModel* window_model(Display* display, Window window);

// The model only if it already exists (no creation).
WindowModel* existing_window_model(Display* display, Drawable drawable);

// Tells the model the background pixel the window was created with; what
// the server clears shows it from then on.
void set_window_background(Display* display, Window window, unsigned long pixel);

// The notes below are made right after the request that paints: they take
// its serial as the display's latest.

// Something whose pixels are not known was painted within `area`.
void model_painted(Display* display, Drawable drawable, ModelArea area);

// `area` now shows `pixel` throughout.
void model_filled(Display* display, Drawable drawable, ModelArea area, std::uint32_t pixel);

// `area` was cleared to the window's background (unknown if that is not known).
void model_cleared(Display* display, Drawable drawable, ModelArea area);

// Makes the arrays hold every pixel of the area (tiles painted alike keep
// one value); needed before the arrays are read or written directly.
void spell_out(WindowModel& model, ModelArea area);

// The bounding box of the unknown pixels within the given areas (clipped
// to the window, spelt out); empty when all are known.
ModelArea unknown_box(const WindowModel& model, const ModelArea* areas, int count);

// Stores pixels the latest request read back from the window: image pixel
// (0, 0) is window pixel (area.x0, area.y0).
void learn_image(WindowModel& model, XImage* image, ModelArea area);

// The latest request wrote the area (spelt out) with the words `pixels`
// holds there.
void model_wrote(WindowModel& model, ModelArea area);

// The window did not hold the area's pixels when request `serial` was
// processed (window_read.h): they are unknown as of it and hidden (above).
void model_hidden_since(WindowModel& model, ModelArea area, unsigned long serial);

// Marks the hidden parts of the area unknown again, as of their probes:
// after a read, whose pixels there are not the window's.
void keep_hidden_unknown(WindowModel& model, ModelArea area);

// Applies an event the server sends about the window's contents (Expose,
// a map, a resize, an unmap, destruction); others are ignored.
void note_model_event(const XEvent& event);

// For tests: the number of known pixels that differ from the window's as
// XGetImage reads them now (the window must be viewable and on screen);
// -1 when the window has no model or cannot be read.
long long model_mismatches(Display* display, Window window);

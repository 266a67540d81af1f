// What the toolkit knows each pixel of its windows shows: one record per
// window.
//
// Glossary:
// - known: the model holds the colour the window shows at a pixel.
// - tile: 16 x 16 pixels; a tile painted alike throughout keeps one value
//   instead of its pixels, and fills of a tile no composite draws on wait
//   until one does.
// - hidden: an area a read found the window not holding (covered, or off
//   the screen), never taken for the window's until an Expose shows it.
// - recent paints: requests sent after the last event read; an Expose the
//   server sent before processing them does not clear their pixels.
//
// Every request that paints a window goes through the painters (paint.h),
// which note here what they painted: a known colour where the result is
// certain (solid fills and thin lines through a GC that simply copies,
// clears to the window's background, the compositor's own images), unknown
// otherwise. The server's own changes follow from events, which arrive
// after requests sent since: a map or an Expose clears to the background
// only the pixels no later request painted (the event's serial is the last
// request the server had processed), a resize makes everything unknown.
// An Expose is applied when the event loop has read it, once, and not at
// all where a copy back from the snapshot restores what it cleared; a
// redraw never looks at the Exposes still queued, whose cost would grow
// with the queue (a frame clears what it redraws itself, so it needs no
// word of them). A window the toolkit does not follow gets a detached
// model, which hears of nothing the server does: every composite reads what
// it blends over. Main thread only.
#pragma once

#include "toolkit/render/pixel_layout.h"
#include "toolkit/render/rect.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

struct WindowState;

// A zeroed array whose memory the system provides page by page as it is
// first written: the parts of a window the model never spells out cost
// nothing.
template <class T>
class LazyArray {
public:
    LazyArray() = default;
    explicit LazyArray(std::size_t n)
        : data_(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)))), size_(n) {
        if (!data_) throw std::bad_alloc();
    }
    LazyArray(LazyArray&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    LazyArray& operator=(LazyArray&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ~LazyArray() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// One window's pixels as the server's 32-bit words, with marks.
struct WindowModel {
    Display* display = nullptr;
    Window window = 0;
    bool detached = false;  // not followed: no event tells it anything
    int width = 0, height = 0;
    LazyArray<std::uint32_t> pixels;  // row-major, `width` words a row
    // Per pixel: kKnown where `pixels` holds what the window shows.
    LazyArray<std::uint8_t> marks;
    static constexpr std::uint8_t kKnown = 1;
    bool background_known = false;
    std::uint32_t background = 0;  // the window's background pixel
    PixelLayout layout;  // of its pixels, as the compositor last found it

    // Areas the window did not hold when a read's probe was processed
    // (request `serial`): covered or off the screen. They stay hidden,
    // whatever later reads say of them, until Expose events sent after the
    // probe have shown them again; composites neither blend nor write there.
    struct Hidden {
        Rect area;
        std::uint32_t serial;
    };
    std::vector<Hidden> hidden;

    // Paints sent after the last event read (`settled`, a serial): an
    // Expose or a map the server sent before processing them leaves their
    // pixels as they were painted. Past a bound they merge into `blurred`,
    // whose pixels such an event makes unknown instead.
    struct Recent {
        Rect area;
        std::uint32_t serial;
    };
    std::vector<Recent> recent;
    Recent blurred{};
    bool any_blurred = false;
    std::uint32_t settled = 0;

    // 16 x 16 pixel tiles painted alike throughout: their pixels in the
    // arrays above are stale until the tile is next painted in part. Only
    // tiles a composite draws on are `kept` pixel by pixel: elsewhere a paint
    // that would tell pixels apart leaves the tile unknown instead, and
    // those pixels are never needed.
    struct Tile {
        bool uniform = true;
        bool kept = false;
        std::uint8_t marks = 0;
        bool pending = false;  // fills of its parts wait in `pending`
        std::uint32_t pixel = 0;
        bool unsaved = true;  // changed since the snapshot copy last took the tile
    };
    static constexpr int kTileShift = 4;
    static constexpr int kTileSide = 1 << kTileShift;
    static constexpr int kTilePixels = kTileSide * kTileSide;
    std::vector<Tile> tiles;  // row-major, tiles_across a row
    int tiles_across = 0;
    // Fills of uniform tiles that are not kept, by tile index: rows filled
    // across the whole tile, then a few fills of other parts in painting
    // order. They are applied once the tile is spelt out, so that a
    // widget's fills under a box's shadow stay known until the box is first
    // drawn.
    struct Pending {
        std::array<std::uint32_t, kTileSide> rows{};
        std::uint16_t rows_filled = 0;  // bit r: row r is filled with rows[r]
        struct Fill {
            Rect area;
            std::uint32_t pixel;
        };
        std::vector<Fill> fills;
    };
    std::vector<std::unique_ptr<Pending>> pending;  // by tile, null where none

    // What the model knew of the areas last copied into the window's
    // snapshot (render_pipeline.h); null until the first copy.
    std::unique_ptr<WindowModel> snapshot_copy;

    // Exposes read and not applied yet (the server cleared `area` once it
    // had processed request `serial`): applied when the model is next
    // asked about, unless a copy back from the snapshot puts the area back
    // first, which makes clearing it needless.
    struct Exposed {
        Rect area;
        std::uint32_t serial;
    };
    std::vector<Exposed> exposed;

    WindowModel();
    ~WindowModel();
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

    std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    std::uint8_t* marks_row(int y) { return marks.data() + static_cast<std::size_t>(y) * width; }
};

// ---- the model of a window ----------------------------------------------------

// The model of a followed window (window_state.h), created all unknown at
// the first call; null for a window that is not followed.
WindowModel* window_model(Display* display, Window window);

// The model of a window that is not followed, width x height, created or
// resized (everything dropped) as needed; each call makes every pixel
// unknown, since the server may have changed any of them. A handful are
// kept, the oldest dropped first.
WindowModel* detached_window_model(Display* display, Window window, int width, int height);

// The model only if it already exists (no creation).
WindowModel* existing_window_model(Display* display, Drawable drawable);

// Forgets the window's model, if it has one: its next composite starts
// from nothing, as on a new window.
void drop_window_model(Display* display, Drawable drawable);

// A model of no display, for tests and benchmarks: width x height, all
// unknown. The notes below that take a model work on it alike.
std::unique_ptr<WindowModel> standalone_window_model(int width, int height);

// Tells the model the background pixel the window was created with; what
// the server clears shows it from then on.
void set_window_background(Display* display, Window window, unsigned long pixel);

// ---- what the painters note ------------------------------------------------------
// Made right after the request that paints: they take its serial as the
// display's latest.

// Something was painted within `area` whose pixels the model cannot know.
void model_painted_unknown(Display* display, Drawable drawable, Rect area);

// `area` of the window was copied into its snapshot: what the model knows
// of it now is what a copy back will show.
void model_copied_to_snapshot(Display* display, Window window, Rect area);

// `area` was copied back from the snapshot: it shows what the model knew
// when it was copied there.
void model_restored_from_snapshot(Display* display, Window window, Rect area);

// The whole window is about to be drawn again: the Exposes read so far
// need not clear anything first (they still show what reads found hidden).
void model_drawing_whole(Display* display, Window window);

// `area` now shows `pixel` throughout.
void model_filled(Display* display, Drawable drawable, Rect area, std::uint32_t pixel);

// `area` was cleared to the window's background (unknown if that is not known).
void model_cleared(Display* display, Drawable drawable, Rect area);

// The same notes on a model in hand; `serial` is the painting request's.
void note_unknown(WindowModel& model, Rect area, std::uint32_t serial);
void note_fill(WindowModel& model, Rect area, std::uint32_t pixel, std::uint32_t serial);
// The area (spelt out) now shows the words `pixels` holds there: the
// compositor's images, blended in the model's own words.
void note_stored(WindowModel& model, Rect area, std::uint32_t serial);

// ---- reading the model -------------------------------------------------------------

// As learn_image, from 32-bit words: pixel (x, y) of the area at
// words[(y - area.y0) * stride + x - area.x0].
void learn_words(WindowModel& model, Rect area, const std::uint32_t* words, std::size_t stride,
                 std::uint32_t serial);

// Keeps the tiles of the area pixel by pixel from now on: a composite
// draws there.
void keep_pixels(WindowModel& model, Rect area);

// Makes the arrays hold every pixel of the area (tiles painted alike keep
// one value); needed before the arrays are read or written directly.
void spell_out(WindowModel& model, Rect area);

// Stores pixels read back from the window (image pixel (0, 0) is window
// pixel (area.x0, area.y0)) as of request `serial`.
void learn_image(WindowModel& model, XImage* image, Rect area, std::uint32_t serial);

// The window did not hold the area's pixels when request `serial` was
// processed (window_read.h): they are unknown as of it and hidden (above).
void model_hidden_since(WindowModel& model, Rect area, unsigned long serial);

// Marks the hidden parts of the area unknown again, as of their probes:
// after a read, whose pixels there are not the window's.
void keep_hidden_unknown(WindowModel& model, Rect area);

// ---- events --------------------------------------------------------------------------

// Applies an event the event loop read to the window it concerns, if that
// window is followed (window_state.h), and to its model: Expose, a map, a
// resize, an unmap, destruction; others only settle the recent paints.
void note_window_event(const XEvent& event);

// The followed window after its structure events already queued on the
// connection have been applied (no round trip); null when not followed.
const WindowState* current_window_state(Display* display, Window window);

// ---- for tests and benchmarks ---------------------------------------------------------

// The number of known pixels that differ from the window's as XGetImage
// reads them now (the window must be viewable and on screen); -1 when the
// window has no model or cannot be read.
long long model_mismatches(Display* display, Window window);

// The model's heap bytes per window pixel (arrays, tiles, waiting fills).
double model_bytes_per_pixel(const WindowModel& model);

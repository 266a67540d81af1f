// What lay under the translucent pixels of composited shapes, so that a
// redraw blends over the original backdrop instead of over its own earlier
// output (which would darken the shadows a little more on every redraw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Per window pixel, the chain of composited placements drawn over it since it
// was last painted by anything else: each link holds the placement (the box
// rectangle, whatever its colours) and the colour it blended over, four links
// at most; the pixel also keeps the colour the top link wrote. A composite
// that finds the window still showing that colour knows the chain is intact:
// a placement already in the chain blends over its remembered backdrop (and
// the links above it are dropped, they are about to be drawn again), any
// other one stacks on top. A window pixel that shows anything else was
// repainted, and the chain starts afresh there. Colours are 0xRRGGBB. Main
// thread only.
class BackdropMemory {
    struct Tile;
    struct Surface;

public:
    BackdropMemory();
    ~BackdropMemory();
    BackdropMemory(const BackdropMemory&) = delete;
    BackdropMemory& operator=(const BackdropMemory&) = delete;

    // One composite of one placement. For every translucent pixel it draws,
    // call backdrop() and then wrote().
    class Pass {
    public:
        // The colour to blend over at window pixel (x, y), which shows `shown`.
        std::uint32_t backdrop(int x, int y, std::uint32_t shown);
        // Records what was written at the pixel of the last backdrop() call.
        void wrote(std::uint32_t written) { *last_ = written; }

    private:
        friend class BackdropMemory;
        Tile* tile_at(int tx, int ty);

        BackdropMemory* memory_ = nullptr;
        Surface* surface_ = nullptr;
        std::uint16_t id_ = 0;
        int tx0_ = 0, band_ty_ = -1;
        std::vector<Tile*> band_;  // tiles of the current tile row, by column
        std::uint32_t* last_ = nullptr;
    };

    // Starts a pass of the placement (x0, y0)-(x1, y1) on a window of one
    // display connection, over window columns sx..ex-1 (within 0..32767; rows
    // likewise). May first forget everything to stay bounded.
    Pass begin(const void* display, unsigned long window, int x0, int y0, int x1, int y1, int sx,
               int ex);

    // Forgets everything.
    void clear();

    // Remembered 16 x 16 pixel tiles, over all windows (for tests and benchmarks).
    std::size_t tile_count() const { return tile_count_; }

private:
    std::vector<std::unique_ptr<Surface>> surfaces_;
    std::size_t tile_count_ = 0;
};

// The process-wide memory used by composite_box.
BackdropMemory& backdrop_memory();

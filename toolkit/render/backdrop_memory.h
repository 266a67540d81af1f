// What lay under the translucent pixels of composited shapes, so that a
// redraw blends over the original backdrop instead of over its own earlier
// output (which would darken the shadows a little more on every redraw).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Per window pixel, the chain of composited placements drawn over it since it
// was last painted by anything else: each link holds the placement (the box
// rectangle, whatever its colours) and the colour it blended over; the
// pixel also keeps the colour the top link wrote. A composite
// that finds the window still showing that colour knows the chain is intact:
// a placement already in the chain blends over its remembered backdrop (and
// the links above it are dropped, they are about to be drawn again), any
// other one stacks on top. A window pixel that shows anything else was
// repainted, and the chain starts afresh there. A pass that cannot read
// the window (it lies partly off the screen) still keeps the chains: it
// records the colour each pixel should show and the colour it wrote
// instead, and a later pass takes either for an intact chain, since the
// write may or may not have reached the screen. Colours are 0xRRGGBB. Main
// thread only.
class BackdropMemory {
    struct Tile;
    struct Surface;

public:
    BackdropMemory();
    ~BackdropMemory();
    BackdropMemory(const BackdropMemory&) = delete;
    BackdropMemory& operator=(const BackdropMemory&) = delete;

    // A window area, columns x0..x1-1 and rows y0..y1-1.
    struct Area {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        friend bool operator==(const Area&, const Area&) = default;
    };

    // One composite of one placement. For every translucent pixel it draws,
    // call backdrop() and then wrote(), or skip pixels unchanged() vouches
    // for. Pixels may come in any order.
    class Pass {
    public:
        // The colour to blend over at window pixel (x, y), which shows `shown`.
        std::uint32_t backdrop(int x, int y, std::uint32_t shown);
        // As backdrop(), for a pixel painted by something else since the
        // memory's chain there was drawn, whatever colour it shows: the
        // chain starts afresh.
        std::uint32_t repainted(int x, int y, std::uint32_t shown);
        // Records what was written at the pixel of the last backdrop() call.
        void wrote(std::uint32_t written);
        // For a blind pass: the colour to blend over at (x, y), taking the
        // window to show what the memory expects there, or `unknown` where
        // no composite has drawn yet.
        std::uint32_t assumed_backdrop(int x, int y, std::uint32_t unknown);
        // For a blind pass: records, at the pixel of the last
        // assumed_backdrop() call, the colour it should show (`blended`, what
        // a pass that reads would have written) and the colour written there
        // instead.
        void wrote_instead(std::uint32_t blended, std::uint32_t written);
        // True when the n translucent pixels from (x, y) rightwards, all in
        // one tile (x / 16 alike), need no drawing: this placement drew
        // them with the same shape in its previous pass, nothing has changed
        // their chains since, and the window (`shown`, 0xRRGGBB in the low
        // 24 bits) still shows what it wrote. Drawing them would write the
        // same colours and leave the memory as it is.
        bool unchanged(int x, int y, int n, const std::uint32_t* shown) const;

    private:
        friend class BackdropMemory;
        void select_tile(int x, int y);
        std::uint32_t resolve(int i, std::uint32_t shown);
        std::uint32_t chain_backdrop(Tile& t, int i, std::uint32_t shown);
        std::uint32_t backdrop_after_blind(int i, std::uint32_t shown, bool trust_instead);

        BackdropMemory* memory_ = nullptr;
        Surface* surface_ = nullptr;
        std::uint16_t id_ = 0;
        std::uint64_t serial_ = 0;    // this pass
        std::uint64_t previous_ = 0;  // the placement's previous pass, when `repeat_`
        bool repeat_ = false;
        // The tile of the last pixel, and that pixel's tile column and row.
        Tile* tile_ = nullptr;
        int tile_tx_ = -1, tile_y_ = -1, tile_row_ = 0;
        std::uint32_t* last_ = nullptr;
        int index_ = 0;                     // the last assumed_backdrop() pixel, in its tile
        std::uint32_t* instead_ = nullptr;  // the tile's colours written instead, if any
        bool any_instead_ = false;          // some tile of the surface has them
    };

    // Whether a pass sees the window it draws on.
    enum class Sight { reads_window, blind };

    // Starts a pass of the placement (x0, y0)-(x1, y1) on a window of one
    // display connection; `shape` names what is drawn (equal for equal
    // pixels) and `drawn` is the window area the pass covers, within
    // 0..32767 both ways. May first forget everything to stay bounded.
    // A blind pass uses only assumed_backdrop() and wrote_instead().
    Pass begin(const void* display, unsigned long window, int x0, int y0, int x1, int y1,
               std::uint64_t shape, Area drawn, Sight sight = Sight::reads_window);

    // Forgets everything.
    void clear();

    // Remembered 16 x 16 pixel tiles, over all windows (for tests and benchmarks).
    std::size_t tile_count() const { return tile_count_; }

private:
    static constexpr int kTileShift = 4;  // 16 x 16 pixels per tile
    static constexpr int kTileSide = 1 << kTileShift;
    static constexpr int kTilePixels = kTileSide * kTileSide;
    // Deep chains are rare (three shadows meet between adjacent list header
    // boxes); their links are allocated by tile where they occur, and a
    // placement stacked on a chain this deep is not remembered.
    static constexpr int kMaxDepth = 255;

    // The links above the first of every pixel of a tile; only allocated
    // where shapes overlap.
    struct Level {
        std::array<std::uint16_t, kTilePixels> id;
        std::array<std::uint32_t, kTilePixels> back;
    };

    // The first link of a pixel's chain and the chain's depth.
    struct Link0 {
        std::uint32_t back;
        std::uint16_t id;
        std::uint8_t depth;
    };

    // Aligned so that a tile row of `last` is one cache line.
    struct alignas(64) Tile {
        std::array<std::uint32_t, kTilePixels> last{};  // valid where depth > 0
        std::array<Link0, kTilePixels> link0{};
        std::vector<std::unique_ptr<Level>> upper;  // links 1, 2, ...
        // By tile row, the last pass that changed anything there.
        std::array<std::uint64_t, kTileSide> modified{};
        // A newcomer found a full chain here: its pixels can never be vouched for.
        bool saturated = false;
        // Per pixel, the colour a blind pass wrote instead of `last` with
        // kInsteadMark set, or 0; only allocated while blind passes' pixels
        // are unsettled, `instead_count` of them.
        std::unique_ptr<std::array<std::uint32_t, kTilePixels>> instead;
        int instead_count = 0;
    };
    static constexpr std::uint32_t kInsteadMark = 1u << 24;

    // What a placement's latest pass drew.
    struct Placement {
        std::uint16_t id = 0;
        std::uint64_t pass = 0;
        std::uint64_t shape = 0;
        Area drawn;
        bool blind = false;  // the latest pass could not read the window
    };

    std::vector<std::unique_ptr<Surface>> surfaces_;
    std::size_t tile_count_ = 0;
    std::size_t level_count_ = 0;  // Levels over all tiles, each about half a tile
    std::uint64_t passes_ = 0;
};

// The process-wide memory used by composite_box.
BackdropMemory& backdrop_memory();

// The common cases inline: the pixel's chain is intact and this placement is
// its first link, or the pixel was repainted and the chain starts afresh.
inline std::uint32_t BackdropMemory::Pass::backdrop(int x, int y, std::uint32_t shown) {
    if ((x >> kTileShift) != tile_tx_ || y != tile_y_) select_tile(x, y);
    const int i = tile_row_ | (x & (kTileSide - 1));
    last_ = &tile_->last[static_cast<std::size_t>(i)];
    if (instead_) [[unlikely]] return backdrop_after_blind(i, shown, true);
    return resolve(i, shown);
}

inline std::uint32_t BackdropMemory::Pass::repainted(int x, int y, std::uint32_t shown) {
    if ((x >> kTileShift) != tile_tx_ || y != tile_y_) select_tile(x, y);
    const int i = tile_row_ | (x & (kTileSide - 1));
    last_ = &tile_->last[static_cast<std::size_t>(i)];
    tile_->link0[static_cast<std::size_t>(i)].depth = 0;
    // Whatever a blind pass wrote there is settled by the repaint too.
    if (instead_) [[unlikely]] return backdrop_after_blind(i, shown, false);
    return resolve(i, shown);
}

inline std::uint32_t BackdropMemory::Pass::resolve(int i, std::uint32_t shown) {
    Link0& l = tile_->link0[static_cast<std::size_t>(i)];
    if (l.depth == 0 || *last_ != shown) {
        l.id = id_;
        l.back = shown;
        l.depth = 1;
        tile_->modified[static_cast<std::size_t>(tile_y_ & (kTileSide - 1))] = serial_;
        return shown;
    }
    if (l.id == id_) {
        if (l.depth != 1) {
            l.depth = 1;
            tile_->modified[static_cast<std::size_t>(tile_y_ & (kTileSide - 1))] = serial_;
        }
        return l.back;
    }
    return chain_backdrop(*tile_, i, shown);
}

inline void BackdropMemory::Pass::wrote(std::uint32_t written) {
    // A redraw mostly writes what is already there: nothing to change then.
    if (*last_ != written) {
        *last_ = written;
        tile_->modified[static_cast<std::size_t>(tile_y_ & (kTileSide - 1))] = serial_;
    }
}

#include "toolkit/render/backdrop_memory.h"

#include <algorithm>
#include <map>

namespace {

// About 13 MB of tiles over all windows; the application's window needs a
// few hundred. Past the bound everything is forgotten at the next pass.
constexpr std::size_t kMaxTiles = 4096;
constexpr std::size_t kMaxSurfaces = 8;
constexpr std::size_t kMaxPlacements = 65535;  // ids are 16 bits, 0 unused

}  // namespace

struct BackdropMemory::Surface {
    const void* display = nullptr;
    unsigned long window = 0;
    std::vector<std::unique_ptr<Tile>> tiles;
    // The tiles by tile row and column (null where none is remembered); rows
    // reach only as far right as their rightmost tile.
    std::vector<std::vector<Tile*>> grid;
    std::map<std::array<int, 4>, Placement> placements;
    // Tiles holding colours written instead; while there are none, passes
    // need not look for them (the tile's pointer is one more cache line).
    std::size_t instead_tiles = 0;

    Tile* find(int tx, int ty) const {
        if (static_cast<std::size_t>(ty) >= grid.size()) return nullptr;
        const std::vector<Tile*>& row = grid[static_cast<std::size_t>(ty)];
        return static_cast<std::size_t>(tx) < row.size() ? row[static_cast<std::size_t>(tx)]
                                                         : nullptr;
    }
};

BackdropMemory::BackdropMemory() = default;
BackdropMemory::~BackdropMemory() = default;

void BackdropMemory::clear() {
    surfaces_.clear();
    tile_count_ = 0;
    level_count_ = 0;
}

BackdropMemory::Pass BackdropMemory::begin(const void* display, unsigned long window, int x0,
                                           int y0, int x1, int y1, std::uint64_t shape,
                                           Area drawn, Sight sight) {
    if (tile_count_ + level_count_ / 2 > kMaxTiles) clear();

    Surface* surface = nullptr;
    for (auto& s : surfaces_) {
        if (s->display == display && s->window == window) {
            surface = s.get();
            break;
        }
    }
    if (!surface) {
        if (surfaces_.size() >= kMaxSurfaces) clear();
        surfaces_.push_back(std::make_unique<Surface>());
        surface = surfaces_.back().get();
        surface->display = display;
        surface->window = window;
    }

    const std::array<int, 4> key{x0, y0, x1, y1};
    auto found = surface->placements.find(key);
    if (found == surface->placements.end()) {
        if (surface->placements.size() >= kMaxPlacements) {
            tile_count_ -= surface->tiles.size();
            for (const auto& t : surface->tiles) level_count_ -= t->upper.size();
            surface->tiles.clear();
            surface->grid.clear();
            surface->placements.clear();
            surface->instead_tiles = 0;
        }
        Placement fresh;
        fresh.id = static_cast<std::uint16_t>(surface->placements.size() + 1);
        found = surface->placements.emplace(key, fresh).first;
    }
    Placement& placement = found->second;

    Pass pass;
    pass.memory_ = this;
    pass.surface_ = surface;
    pass.id_ = placement.id;
    pass.serial_ = ++passes_;
    // After a blind pass the window may show either colour: nothing is vouched for.
    pass.repeat_ = placement.pass != 0 && !placement.blind && placement.shape == shape &&
                   placement.drawn == drawn;
    pass.previous_ = placement.pass;
    pass.any_instead_ = surface->instead_tiles != 0;
    placement.pass = pass.serial_;
    placement.shape = shape;
    placement.drawn = drawn;
    placement.blind = sight == Sight::blind;
    return pass;
}

void BackdropMemory::Pass::select_tile(int x, int y) {
    const int tx = x >> kTileShift, ty = y >> kTileShift;
    Surface& surface = *surface_;
    if (static_cast<std::size_t>(ty) >= surface.grid.size())
        surface.grid.resize(static_cast<std::size_t>(ty) + 1);
    std::vector<Tile*>& row = surface.grid[static_cast<std::size_t>(ty)];
    if (static_cast<std::size_t>(tx) >= row.size()) row.resize(static_cast<std::size_t>(tx) + 1);
    Tile*& slot = row[static_cast<std::size_t>(tx)];
    if (!slot) {
        surface.tiles.push_back(std::make_unique<Tile>());
        slot = surface.tiles.back().get();
        slot->modified.fill(serial_);
        ++memory_->tile_count_;
    }
    tile_ = slot;
    instead_ = any_instead_ && slot->instead ? slot->instead->data() : nullptr;
    tile_tx_ = tx;
    tile_y_ = y;
    tile_row_ = (y & (kTileSide - 1)) << kTileShift;

    // Composites walk rows left to right: fetch this row in the next tile and
    // the next row in this one while the current pixels are worked on.
    auto prefetch_row = [](const Tile* t, int row_start) {
        if (!t) return;
        const auto at = static_cast<std::size_t>(row_start);
        __builtin_prefetch(&t->last[at], 1);
        const char* links = reinterpret_cast<const char*>(&t->link0[at]);
        for (std::size_t b = 0; b < kTileSide * sizeof(Link0); b += 64)
            __builtin_prefetch(links + b, 1);
    };
    prefetch_row(surface.find(tx + 1, ty), tile_row_);
    if ((y & (kTileSide - 1)) != kTileSide - 1)
        prefetch_row(tile_, tile_row_ + kTileSide);
    else
        prefetch_row(surface.find(tx, ty + 1), 0);
}

// A pixel a blind pass drew: showing the colour written instead, the chain
// is as intact as when it shows `last`, and whatever stacks on it blends
// over the colour the pixel should show. Either way a pass that reads
// settles the pixel.
std::uint32_t BackdropMemory::Pass::backdrop_after_blind(int i, std::uint32_t shown,
                                                        bool trust_instead) {
    std::uint32_t& instead = instead_[static_cast<std::size_t>(i)];
    if (instead == 0) return resolve(i, shown);
    const bool drew = trust_instead && instead == (shown | kInsteadMark);
    instead = 0;
    if (--tile_->instead_count == 0) {
        tile_->instead.reset();
        instead_ = nullptr;
        if (--surface_->instead_tiles == 0) any_instead_ = false;
    }
    return resolve(i, drew ? *last_ : shown);
}

std::uint32_t BackdropMemory::Pass::assumed_backdrop(int x, int y, std::uint32_t unknown) {
    if ((x >> kTileShift) != tile_tx_ || y != tile_y_) select_tile(x, y);
    index_ = tile_row_ | (x & (kTileSide - 1));
    last_ = &tile_->last[static_cast<std::size_t>(index_)];
    const bool known = tile_->link0[static_cast<std::size_t>(index_)].depth != 0;
    return resolve(index_, known ? *last_ : unknown);
}

void BackdropMemory::Pass::wrote_instead(std::uint32_t blended, std::uint32_t written) {
    wrote(blended);
    if (!tile_->instead) {
        tile_->instead = std::make_unique<std::array<std::uint32_t, kTilePixels>>();
        tile_->instead->fill(0);
        ++surface_->instead_tiles;
        any_instead_ = true;
    }
    instead_ = tile_->instead->data();
    std::uint32_t& instead = instead_[static_cast<std::size_t>(index_)];
    const std::uint32_t marked = (written & 0xFFFFFFu) | kInsteadMark;
    if (instead == 0) ++tile_->instead_count;
    if (instead != marked) {
        instead = marked;
        tile_->modified[static_cast<std::size_t>(tile_y_ & (kTileSide - 1))] = serial_;
    }
}

// An intact chain whose first link is another placement.
std::uint32_t BackdropMemory::Pass::chain_backdrop(Tile& t, int i, std::uint32_t shown) {
    const auto at = static_cast<std::size_t>(i);
    std::uint64_t& modified = t.modified[at >> kTileShift];
    Link0& l = t.link0[at];
    const int n = l.depth;
    for (int j = 1; j < n; ++j) {
        const Level& level = *t.upper[static_cast<std::size_t>(j - 1)];
        if (level.id[at] == id_) {
            if (n != j + 1) {
                l.depth = static_cast<std::uint8_t>(j + 1);
                modified = serial_;
            }
            return level.back[at];
        }
    }
    // A full chain takes no more links: the newcomer blends over what is
    // shown, which is right as long as it is drawn right after the top link.
    if (n == kMaxDepth) {
        t.saturated = true;
        return shown;
    }
    if (t.upper.size() < static_cast<std::size_t>(n)) {
        t.upper.push_back(std::make_unique<Level>());
        ++memory_->level_count_;
    }
    std::unique_ptr<Level>& level = t.upper[static_cast<std::size_t>(n - 1)];
    level->id[at] = id_;
    level->back[at] = shown;
    l.depth = static_cast<std::uint8_t>(n + 1);
    modified = serial_;
    return shown;
}

bool BackdropMemory::Pass::unchanged(int x, int y, int n, const std::uint32_t* shown) const {
    // After this placement's previous pass it was the top link of every
    // pixel it drew (or it met a full chain, which marks the tile), and that
    // pass wrote `last`. With the tile row untouched since, the chain is intact
    // where the window still shows `last`: the placement finds itself on
    // top, blends the same shape over the same backdrop and gets `last`.
    if (!repeat_) return false;
    const Tile* t = surface_->find(x >> kTileShift, y >> kTileShift);
    if (!t || t->saturated ||
        t->modified[static_cast<std::size_t>(y & (kTileSide - 1))] > previous_)
        return false;
    const std::size_t row = static_cast<std::size_t>(y & (kTileSide - 1)) << kTileShift;
    const std::uint32_t* last = &t->last[row | static_cast<std::size_t>(x & (kTileSide - 1))];
    // The next row of this tile is asked about next, after the rest of this row.
    if (row + kTileSide < kTilePixels) __builtin_prefetch(&t->last[row + kTileSide]);
    std::uint32_t differ = 0;
    for (int k = 0; k < n; ++k) differ |= (shown[k] & 0xFFFFFFu) ^ last[k];
    return differ == 0;
}

BackdropMemory& backdrop_memory() {
    static BackdropMemory memory;
    return memory;
}

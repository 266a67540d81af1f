#include "toolkit/render/backdrop_memory.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace {

constexpr int kTileShift = 4;  // 16 x 16 pixels per tile
constexpr int kTileSide = 1 << kTileShift;
constexpr int kTilePixels = kTileSide * kTileSide;

// Deeper chains are rare (three shadows meet between adjacent list header
// boxes); a fifth placement stacked up is not remembered.
constexpr int kMaxDepth = 4;

// About 12 MB of tiles over all windows; the application's window needs a
// few hundred. Past the bound everything is forgotten at the next pass.
constexpr std::size_t kMaxTiles = 4096;
constexpr std::size_t kMaxSurfaces = 8;
constexpr std::size_t kMaxPlacements = 65535;  // ids are 16 bits, 0 unused

// One link of every pixel's chain in a tile; links above the first are only
// allocated where shapes overlap.
struct Level {
    std::array<std::uint16_t, kTilePixels> id;
    std::array<std::uint32_t, kTilePixels> back;
};

}  // namespace

struct BackdropMemory::Tile {
    std::array<std::uint32_t, kTilePixels> last;  // valid where depth > 0
    std::array<std::uint8_t, kTilePixels> depth{};
    std::array<std::unique_ptr<Level>, kMaxDepth> level;

    Tile() { level[0] = std::make_unique<Level>(); }
};

struct BackdropMemory::Surface {
    const void* display = nullptr;
    unsigned long window = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<Tile>> tiles;  // key ty << 16 | tx
    std::map<std::array<int, 4>, std::uint16_t> placements;
};

BackdropMemory::BackdropMemory() = default;
BackdropMemory::~BackdropMemory() = default;

void BackdropMemory::clear() {
    surfaces_.clear();
    tile_count_ = 0;
}

BackdropMemory::Pass BackdropMemory::begin(const void* display, unsigned long window, int x0,
                                           int y0, int x1, int y1, int sx, int ex) {
    if (tile_count_ > kMaxTiles) clear();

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
            surface->tiles.clear();
            surface->placements.clear();
        }
        const auto id = static_cast<std::uint16_t>(surface->placements.size() + 1);
        found = surface->placements.emplace(key, id).first;
    }

    Pass pass;
    pass.memory_ = this;
    pass.surface_ = surface;
    pass.id_ = found->second;
    pass.tx0_ = sx >> kTileShift;
    const int columns = ex > sx ? ((ex - 1) >> kTileShift) - pass.tx0_ + 1 : 0;
    pass.band_.assign(static_cast<std::size_t>(columns), nullptr);
    return pass;
}

BackdropMemory::Tile* BackdropMemory::Pass::tile_at(int tx, int ty) {
    const std::uint32_t key =
        (static_cast<std::uint32_t>(ty) << 16) | static_cast<std::uint32_t>(tx);
    auto& slot = surface_->tiles[key];
    if (!slot) {
        slot = std::make_unique<Tile>();
        ++memory_->tile_count_;
    }
    return slot.get();
}

std::uint32_t BackdropMemory::Pass::backdrop(int x, int y, std::uint32_t shown) {
    const int tx = x >> kTileShift, ty = y >> kTileShift;
    if (ty != band_ty_) {
        std::fill(band_.begin(), band_.end(), nullptr);
        band_ty_ = ty;
    }
    Tile*& cached = band_[static_cast<std::size_t>(tx - tx0_)];
    if (!cached) cached = tile_at(tx, ty);
    Tile& t = *cached;
    const int i = ((y & (kTileSide - 1)) << kTileShift) | (x & (kTileSide - 1));
    last_ = &t.last[i];

    int n = t.depth[i];
    if (n > 0 && t.last[i] == shown) {
        for (int j = 0; j < n; ++j) {
            if (t.level[j]->id[i] == id_) {
                t.depth[i] = static_cast<std::uint8_t>(j + 1);
                return t.level[j]->back[i];
            }
        }
        // A full chain takes no more links: the newcomer blends over what is
        // shown, which is right as long as it is drawn right after the top link.
        if (n == kMaxDepth) return shown;
    } else {
        n = 0;
    }
    if (!t.level[n]) t.level[n] = std::make_unique<Level>();
    t.level[n]->id[i] = id_;
    t.level[n]->back[i] = shown;
    t.depth[i] = static_cast<std::uint8_t>(n + 1);
    return shown;
}

BackdropMemory& backdrop_memory() {
    static BackdropMemory memory;
    return memory;
}

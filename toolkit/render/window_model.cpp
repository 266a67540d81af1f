// Sections: the models; tiles; recent paints; painting and clearing;
// layers; reading; events; public operations.
#include "toolkit/render/window_model.h"

#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>

// ---- the models --------------------------------------------------------------

namespace {

// Few windows are ever modelled; detached models are bounded.
constexpr std::size_t kMaxDetached = 8;

std::vector<std::unique_ptr<WindowModel>>& models() {
    static std::vector<std::unique_ptr<WindowModel>> all;
    return all;
}

WindowModel* find_model(Display* display, Drawable drawable) {
    for (auto& m : models()) {
        if (m->display == display && m->window == drawable) return m.get();
    }
    return nullptr;
}

// The serial of the latest request sent, low 32 bits.
std::uint32_t latest(const WindowModel& model) {
    return model.display ? static_cast<std::uint32_t>(NextRequest(model.display) - 1) : 0;
}

// Whether serial a comes after b (32-bit serials wrap).
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

// ---- tiles -------------------------------------------------------------------

namespace {

constexpr int kShift = WindowModel::kTileShift;
constexpr int kSide = WindowModel::kTileSide;

// The area within the window, or empty.
Rect clipped(const WindowModel& model, const Rect& a) {
    return intersect(a, Rect{0, 0, model.width, model.height});
}

// Tile (tx, ty)'s pixels within the window.
Rect tile_area(const WindowModel& model, long long tx, long long ty) {
    return clipped(model, {tx << kShift, ty << kShift, (tx + 1) << kShift, (ty + 1) << kShift});
}

std::size_t tile_index(const WindowModel& model, long long tx, long long ty) {
    return static_cast<std::size_t>(ty * model.tiles_across + tx);
}

// Writes a uniform tile's value into the arrays; the tile is then spelt out.
void spell_out_tile(WindowModel& model, long long tx, long long ty) {
    const std::size_t index = tile_index(model, tx, ty);
    WindowModel::Tile& t = model.tiles[index];
    if (!t.uniform) return;
    const Rect a = tile_area(model, tx, ty);
    const auto n = static_cast<std::size_t>(a.width());
    for (long long y = a.y0; y < a.y1; ++y) {
        const int row = static_cast<int>(y);
        std::fill_n(model.row(row) + a.x0, n, t.pixel);
        std::fill_n(model.marks_row(row) + a.x0, n, t.marks);
    }
    t.uniform = false;
    if (!t.pending) return;
    t.pending = false;
    const std::unique_ptr<WindowModel::Pending> held = std::move(model.pending[index]);
    if (!held) return;
    const WindowModel::Pending& p = *held;
    auto fill = [&](const Rect& r, std::uint32_t pixel) {
        const auto w = static_cast<std::size_t>(r.width());
        for (long long y = r.y0; y < r.y1; ++y) {
            const int row = static_cast<int>(y);
            std::fill_n(model.row(row) + r.x0, w, pixel);
            std::fill_n(model.marks_row(row) + r.x0, w, WindowModel::kKnown);
        }
    };
    for (long long y = a.y0; y < a.y1; ++y) {
        const auto r = static_cast<std::size_t>(y & (kSide - 1));
        if (p.rows_filled & (1u << r)) fill({a.x0, y, a.x1, y + 1}, p.rows[r]);
    }
    for (const WindowModel::Pending::Fill& f : p.fills) fill(f.area, f.pixel);
}

// A tile that is not kept and stays uniform: fills of whole rows of it, and
// a few of other parts, wait for it to be spelt out; anything else leaves
// it unknown.
void paint_unkept(WindowModel& model, long long tx, long long ty, const Rect& part, bool fill,
                  std::uint32_t colour) {
    const std::size_t index = tile_index(model, tx, ty);
    WindowModel::Tile& t = model.tiles[index];
    if (fill && t.marks == WindowModel::kKnown) {
        if (!t.pending && t.pixel == colour) return;
        std::unique_ptr<WindowModel::Pending>& held = model.pending[index];
        if (!held) held = std::make_unique<WindowModel::Pending>();
        WindowModel::Pending& p = *held;
        t.pending = true;
        const Rect tile = tile_area(model, tx, ty);
        auto within_rows = [&](const WindowModel::Pending::Fill& f) {
            return part.y0 <= f.area.y0 && f.area.y1 <= part.y1;
        };
        if (part.x0 == tile.x0 && part.x1 == tile.x1) {
            for (long long y = part.y0; y < part.y1; ++y) {
                const auto r = static_cast<std::size_t>(y & (kSide - 1));
                p.rows[r] = colour;
                p.rows_filled = static_cast<std::uint16_t>(p.rows_filled | (1u << r));
            }
            std::erase_if(p.fills, within_rows);
            // A fill of other parts that these rows cover in part would
            // have to come first and last at once.
            const bool clash = std::any_of(p.fills.begin(), p.fills.end(), [&](const auto& f) {
                return f.area.y0 < part.y1 && part.y0 < f.area.y1;
            });
            if (!clash) return;
        } else {
            std::erase_if(p.fills, [&](const auto& f) { return part.contains(f.area); });
            if (p.fills.size() < 4) {
                p.fills.push_back({part, colour});
                return;
            }
        }
    }
    t.marks = 0;
    if (t.pending) {
        t.pending = false;
        model.pending[index].reset();
    }
}

// Calls f(tx, ty, part) for every tile the (clipped) area touches.
template <class F>
void for_tiles(const WindowModel& model, Rect a, F f) {
    a = clipped(model, a);
    if (a.empty()) return;
    for (long long ty = a.y0 >> kShift; ty <= (a.y1 - 1) >> kShift; ++ty) {
        for (long long tx = a.x0 >> kShift; tx <= (a.x1 - 1) >> kShift; ++tx)
            f(tx, ty, intersect(a, tile_area(model, tx, ty)));
    }
}

}  // namespace

// ---- layers: storage ---------------------------------------------------------

// The layers of a tile's pixels. A pixel's layers are valid where its
// kLayered mark is set: the first in `link0`, the ones above it in
// `upper`, allocated by level where shapes overlap.
struct WindowModel::Layers {
    struct Link0 {
        std::uint32_t back;
        std::uint16_t id;
        std::uint8_t depth;
    };
    struct Level {
        std::array<std::uint16_t, kTilePixels> id;
        std::array<std::uint32_t, kTilePixels> back;
    };
    std::array<Link0, kTilePixels> link0{};
    std::vector<std::unique_ptr<Level>> upper;  // links 1, 2, ...
    // By tile row, the last composite or paint that changed anything there.
    std::array<std::uint64_t, kTileSide> modified{};
    // A newcomer found a full stack here: its pixels are never vouched for.
    bool saturated = false;
    // Per pixel, 0 or the colour (0xRRGGBB) its layers put there, where
    // the window may show another: kTopBlind where a blind composite wrote
    // another colour instead (the window showing either keeps the layers),
    // kTopCleared where the server cleared it (only a copy that puts the
    // colour back keeps them). Only allocated while such pixels are
    // unsettled, `top_count` of them.
    std::unique_ptr<std::array<std::uint32_t, kTilePixels>> top;
    int top_count = 0;

    static constexpr std::uint32_t kTopBlind = 1u << 24, kTopCleared = 1u << 25;
    // Deep stacks are rare (three shadows meet between adjacent list header
    // boxes); a placement stacked on one this deep is not remembered.
    static constexpr int kMaxDepth = 255;

    std::size_t bytes() const { return sizeof(Layers) + upper.size() * sizeof(Level) + (top ? sizeof(*top) : 0); }
};

namespace {

using Layers = WindowModel::Layers;

constexpr std::size_t kMaxPlacements = 65535;  // ids are 16 bits, 0 unused

Layers* layers_at(const WindowModel& model, long long tx, long long ty) {
    if (model.layers.empty()) return nullptr;
    return model.layers[tile_index(model, tx, ty)].get();
}


// Sets tile pixel i's entry (0 clears it).
void set_top(WindowModel& model, Layers& l, std::size_t i, std::uint32_t entry) {
    if (!l.top) {
        if (entry == 0) return;
        l.top = std::make_unique<std::array<std::uint32_t, WindowModel::kTilePixels>>();
        l.top->fill(0);
        model.layer_bytes += sizeof(*l.top);
    }
    std::uint32_t& top = (*l.top)[i];
    if (top == 0 && entry != 0) ++l.top_count;
    if (top != 0 && entry == 0) --l.top_count;
    top = entry;
    if (l.top_count == 0) {
        model.layer_bytes -= sizeof(*l.top);
        l.top.reset();
    }
}

std::size_t index_in_tile(long long x, long long y) {
    return static_cast<std::size_t>(((y & (kSide - 1)) << kShift) | (x & (kSide - 1)));
}

// Drops the layers of the part (within one tile) of a spelt-out tile.
void drop_in_tile(WindowModel& model, long long tx, long long ty, const Rect& part) {
    Layers* l = layers_at(model, tx, ty);
    if (!l) return;
    const std::uint64_t now = ++model.passes;
    for (long long y = part.y0; y < part.y1; ++y) {
        std::uint8_t* m = model.marks_row(static_cast<int>(y));
        // Most rows a fill meets have no layers: one pass over their marks
        // tells.
        std::uint8_t all = 0;
        for (long long x = part.x0; x < part.x1; ++x) all |= m[x];
        if (!(all & WindowModel::kLayered)) continue;
        bool any = false;
        for (long long x = part.x0; x < part.x1; ++x) {
            if (!(m[x] & WindowModel::kLayered)) continue;
            m[x] = static_cast<std::uint8_t>(m[x] & ~WindowModel::kLayered);
            set_top(model, *l, index_in_tile(x, y), 0);
            any = true;
        }
        if (any) l->modified[static_cast<std::size_t>(y & (kSide - 1))] = now;
    }
}

// Frees a tile's layers once none of its pixels has any.
void free_layers(WindowModel& model, long long tx, long long ty) {
    auto& slot = model.layers[tile_index(model, tx, ty)];
    if (!slot) return;
    model.layer_bytes -= slot->bytes();
    slot.reset();
}

// Drops every layer of the window.
void drop_all_layers(WindowModel& model) {
    // Only tiles with layers hold pixels that have them.
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        if (!model.layers[i]) continue;
        const long long tx = static_cast<long long>(i) % model.tiles_across;
        const long long ty = static_cast<long long>(i) / model.tiles_across;
        const Rect a = tile_area(model, tx, ty);
        for (long long y = a.y0; y < a.y1; ++y) {
            std::uint8_t* m = model.marks_row(static_cast<int>(y));
            for (long long x = a.x0; x < a.x1; ++x)
                m[x] = static_cast<std::uint8_t>(m[x] & ~WindowModel::kLayered);
        }
        model.layers[i].reset();
    }
    model.layer_bytes = 0;
    model.placements.clear();
    ++model.passes;
}

}  // namespace

// ---- recent paints -------------------------------------------------------------

namespace {

// A few hundred are all a frame between two events needs, as a rule.
constexpr std::size_t kMaxRecent = 1024;

// Forgets the paints no event still to come can precede.
void settle(WindowModel& model) {
    std::erase_if(model.recent, [&](const WindowModel::Recent& r) {
        return !later(r.serial, model.settled);
    });
    if (model.any_blurred && !later(model.blurred.serial, model.settled)) model.any_blurred = false;
}

void remember_paint(WindowModel& model, const Rect& area, std::uint32_t serial) {
    if (model.detached || !later(serial, model.settled)) return;
    if (model.recent.size() >= kMaxRecent) settle(model);
    if (model.recent.size() >= kMaxRecent) {
        Rect box = model.any_blurred ? model.blurred.area : Rect{};
        std::uint32_t newest = model.any_blurred ? model.blurred.serial : model.settled;
        for (const WindowModel::Recent& r : model.recent) {
            box = bounding(box, r.area);
            if (later(r.serial, newest)) newest = r.serial;
        }
        model.blurred = {box, newest};
        model.any_blurred = true;
        model.recent.clear();
    }
    model.recent.push_back({area, serial});
}

}  // namespace

// ---- painting and clearing -----------------------------------------------------

namespace {

// Every pixel unknown and every layer dropped.
void set_all_unknown(WindowModel& model) {
    drop_all_layers(model);
    for (auto& p : model.pending) p.reset();
    for (WindowModel::Tile& t : model.tiles) t = {true, t.kept, 0, false, 0};
}

void resize(WindowModel& model, int width, int height) {
    model.hidden.clear();
    model.width = std::max(width, 0);
    model.height = std::max(height, 0);
    const std::size_t n = static_cast<std::size_t>(model.width) * model.height;
    model.pixels = LazyArray<std::uint32_t>(n);
    model.marks = LazyArray<std::uint8_t>(n);
    model.tiles_across = (model.width + kSide - 1) >> kShift;
    const int down = (model.height + kSide - 1) >> kShift;
    const auto count = static_cast<std::size_t>(model.tiles_across) * down;
    model.tiles.assign(count, {});
    model.pending.clear();
    model.pending.resize(count);
    model.layers.clear();
    model.layers.resize(count);
    model.layer_bytes = 0;
    model.placements.clear();
    model.recent.clear();
    model.any_blurred = false;
}

enum class Paint { unknown, fill, stored, cleared };

// The colour a pixel's layers put there: the recorded top, or what an entry says.
std::uint32_t top_colour(const WindowModel& model, const Layers* l, long long x, long long y) {
    const std::uint32_t entry = l && l->top ? (*l->top)[index_in_tile(x, y)] : 0;
    if (entry != 0) return entry & 0xFFFFFFu;
    return model.layout.to_rgb(model.pixels[static_cast<std::size_t>(y) * model.width + x]);
}

// Notes request `serial` painting the area: `pixel` throughout, unknown
// pixels, known with the words already stored, or the server's clearing to
// the background. A fill drops the layers under it; an unknown paint keeps
// them and the recorded tops; stored words (the compositor's) keep
// whatever layers it set. A clear keeps the layers under the colour they
// put there: a copy of the window made before (the retained render mode's)
// may put it back, and whatever reads the pixel next tells.
void paint(WindowModel& model, const Rect& a, Paint how, std::uint32_t pixel,
           std::uint32_t serial) {
    const Rect area = clipped(model, a);
    if (area.empty()) return;
    // What the server does itself is no paint of a request.
    if (how != Paint::cleared) remember_paint(model, area, serial);
    for_tiles(model, area, [&](long long tx, long long ty, const Rect& part) {
        WindowModel::Tile& t = model.tiles[tile_index(model, tx, ty)];
        const bool whole = part == tile_area(model, tx, ty);
        if (!t.kept && t.uniform && how != Paint::stored) {
            // No composite draws here: the tile is not told apart pixel by
            // pixel.
            const bool fill = how == Paint::fill || (how == Paint::cleared && model.background_known);
            const std::uint32_t colour = how == Paint::fill ? pixel : model.background;
            if (!whole) {
                paint_unkept(model, tx, ty, part, fill, colour);
                return;
            }
            if (t.pending) {
                t.pending = false;
                model.pending[tile_index(model, tx, ty)].reset();
            }
        }
        if (how == Paint::cleared) {
            const std::uint8_t known = model.background_known ? WindowModel::kKnown : 0;
            Layers* l = layers_at(model, tx, ty);
            if (!l && whole) {
                t = {true, t.kept, known, false, model.background};
                return;
            }
            spell_out_tile(model, tx, ty);
            const std::uint64_t now = ++model.passes;
            for (long long y = part.y0; y < part.y1; ++y) {
                std::uint32_t* p = model.row(static_cast<int>(y));
                std::uint8_t* m = model.marks_row(static_cast<int>(y));
                for (long long x = part.x0; x < part.x1; ++x) {
                    if (m[x] & WindowModel::kLayered) {
                        set_top(model, *l, index_in_tile(x, y),
                                top_colour(model, l, x, y) | Layers::kTopCleared);
                        l->modified[static_cast<std::size_t>(y & (kSide - 1))] = now;
                    }
                    p[x] = model.background;
                    m[x] = static_cast<std::uint8_t>((m[x] & WindowModel::kLayered) | known);
                }
            }
            return;
        }
        if (how == Paint::fill && whole) {
            if (layers_at(model, tx, ty)) {
                ++model.passes;
                free_layers(model, tx, ty);
            }
            t = {true, t.kept, WindowModel::kKnown, false, pixel};
            return;
        }
        if (how == Paint::unknown && whole && t.uniform) {
            t.marks = 0;
            return;
        }
        spell_out_tile(model, tx, ty);
        if (how == Paint::fill) drop_in_tile(model, tx, ty, part);
        const auto n = static_cast<std::size_t>(part.width());
        for (long long y = part.y0; y < part.y1; ++y) {
            const int row = static_cast<int>(y);
            std::uint8_t* m = model.marks_row(row) + part.x0;
            if (how == Paint::fill) {
                std::fill_n(model.row(row) + part.x0, n, pixel);
                std::fill_n(m, n, WindowModel::kKnown);
            } else if (how == Paint::stored) {
                for (std::size_t i = 0; i < n; ++i) m[i] |= WindowModel::kKnown;
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    m[i] = static_cast<std::uint8_t>(m[i] & ~WindowModel::kKnown);
            }
        }
    });
}

// The server cleared the area to the background once it had processed
// request `serial`. Pixels painted by later requests keep what they show;
// those of blurred paints become unknown.
void cleared_at(WindowModel& model, const Rect& a, std::uint32_t serial) {
    const Rect area = clipped(model, a);
    if (area.empty()) return;
    std::vector<Rect> holes;
    for (const WindowModel::Recent& r : model.recent) {
        if (!later(r.serial, serial)) continue;
        const Rect cut = intersect(r.area, area);
        if (!cut.empty()) holes.push_back(cut);
    }
    Rect blurred;
    if (model.any_blurred && later(model.blurred.serial, serial))
        blurred = intersect(model.blurred.area, area);
    if (holes.empty() && blurred.empty()) {
        paint(model, area, Paint::cleared, 0, serial);
        return;
    }
    // Row by row, per pixel: 0 cleared, 2 blurred, 3 painted later.
    const auto w = static_cast<std::size_t>(area.width());
    std::vector<std::uint8_t> fate(w);
    auto mark = [&](const Rect& r, long long y, std::uint8_t v) {
        if (y < r.y0 || y >= r.y1) return;
        for (long long x = r.x0; x < r.x1; ++x) fate[x - area.x0] = std::max(fate[x - area.x0], v);
    };
    for (long long y = area.y0; y < area.y1; ++y) {
        std::fill(fate.begin(), fate.end(), 0);
        mark(blurred, y, 2);
        for (const Rect& h : holes) mark(h, y, 3);
        for (long long x = area.x0; x < area.x1;) {
            const std::uint8_t v = fate[x - area.x0];
            long long e = x + 1;
            while (e < area.x1 && fate[e - area.x0] == v) ++e;
            if (v == 0) paint(model, {x, y, e, y + 1}, Paint::cleared, 0, serial);
            if (v == 2) paint(model, {x, y, e, y + 1}, Paint::unknown, 0, serial);
            x = e;
        }
    }
}

// An Expose of `shown`, sent after request `serial`: the parts of hidden
// areas probed no later than it are shown again.
void show_hidden(WindowModel& model, const Rect& shown, std::uint32_t serial) {
    std::vector<WindowModel::Hidden> kept;
    for (const WindowModel::Hidden& h : model.hidden) {
        const Rect cut = intersect(shown, h.area);
        if (cut.empty() || later(h.serial, serial)) {
            kept.push_back(h);
            continue;
        }
        for (const Rect& p : areas_outside(h.area, {cut})) kept.push_back({p, h.serial});
    }
    model.hidden.swap(kept);
}

}  // namespace

// ---- layers: composites ------------------------------------------------------

LayerPass begin_layers(WindowModel& model, int x0, int y0, int x1, int y1, std::uint64_t shape,
                       Rect drawn, bool blind) {
    if (model.layer_bytes > max_layer_bytes) drop_all_layers(model);
    const std::array<int, 4> key{x0, y0, x1, y1};
    auto found = model.placements.find(key);
    if (found == model.placements.end()) {
        if (model.placements.size() >= kMaxPlacements) drop_all_layers(model);
        WindowModel::Placement fresh;
        fresh.id = static_cast<std::uint16_t>(model.placements.size() + 1);
        found = model.placements.emplace(key, fresh).first;
    }
    WindowModel::Placement& placement = found->second;

    LayerPass pass;
    pass.model_ = &model;
    pass.id_ = placement.id;
    pass.serial_ = ++model.passes;
    // After a blind composite the window may show either colour: nothing
    // is vouched for.
    pass.repeat_ = placement.pass != 0 && !placement.blind && placement.shape == shape &&
                   placement.drawn == drawn;
    pass.previous_ = placement.pass;
    placement.pass = pass.serial_;
    placement.shape = shape;
    placement.drawn = drawn;
    placement.blind = blind;
    return pass;
}

void LayerPass::select_tile(int x, int y) {
    const int tx = x >> kShift, ty = y >> kShift;
    WindowModel& model = *model_;
    auto& slot = model.layers[tile_index(model, tx, ty)];
    if (!slot) {
        slot = std::make_unique<Layers>();
        slot->modified.fill(serial_);
        model.layer_bytes += slot->bytes();
    }
    tile_ = slot.get();
    tile_tx_ = tx;
    tile_y_ = y;
    tile_row_ = (y & (kSide - 1)) << kShift;
}

// The backdrop at tile pixel i, which shows `shown`: a pixel without
// layers starts afresh with this placement; one whose first layer is this
// placement blends over that layer's backdrop (the layers above go: they
// are about to be drawn again).
std::uint32_t LayerPass::resolve(int i, std::uint32_t shown) {
    const auto at = static_cast<std::size_t>(i);
    Layers::Link0& l = tile_->link0[at];
    std::uint64_t& modified = tile_->modified[static_cast<std::size_t>(tile_y_ & (kSide - 1))];
    if (!(*marks_ & WindowModel::kLayered)) {
        l = {shown, id_, 1};
        modified = serial_;
        return shown;
    }
    if (l.id == id_) {
        if (l.depth != 1) {
            l.depth = 1;
            modified = serial_;
        }
        return l.back;
    }
    return deeper(i, shown);
}

// Layers whose first is another placement.
std::uint32_t LayerPass::deeper(int i, std::uint32_t shown) {
    const auto at = static_cast<std::size_t>(i);
    Layers& t = *tile_;
    std::uint64_t& modified = t.modified[at >> kShift];
    Layers::Link0& l = t.link0[at];
    const int n = l.depth;
    for (int j = 1; j < n; ++j) {
        const Layers::Level& level = *t.upper[static_cast<std::size_t>(j - 1)];
        if (level.id[at] == id_) {
            if (n != j + 1) {
                l.depth = static_cast<std::uint8_t>(j + 1);
                modified = serial_;
            }
            return level.back[at];
        }
    }
    // A full stack takes no more layers: the newcomer blends over what is
    // shown, which is right as long as it is drawn right after the top one.
    if (n == Layers::kMaxDepth) {
        t.saturated = true;
        return shown;
    }
    if (t.upper.size() < static_cast<std::size_t>(n)) {
        t.upper.push_back(std::make_unique<Layers::Level>());
        model_->layer_bytes += sizeof(Layers::Level);
    }
    std::unique_ptr<Layers::Level>& level = t.upper[static_cast<std::size_t>(n - 1)];
    level->id[at] = id_;
    level->back[at] = shown;
    l.depth = static_cast<std::uint8_t>(n + 1);
    modified = serial_;
    return shown;
}

std::uint32_t LayerPass::backdrop(int x, int y, std::uint32_t shown) {
    if ((x >> kShift) != tile_tx_ || y != tile_y_) select_tile(x, y);
    index_ = tile_row_ | (x & (kSide - 1));
    marks_ = model_->marks_row(y) + x;
    if (tile_->top && (*marks_ & WindowModel::kLayered)) [[unlikely]] {
        const std::uint32_t top = (*tile_->top)[static_cast<std::size_t>(index_)];
        if (top != 0) {
            set_top(*model_, *tile_, static_cast<std::size_t>(index_), 0);
            // A blind composite's pixel the window showed intact: its layers
            // continue from what it should show. A cleared one keeps them
            // only where the colour they put there came back.
            if ((top & Layers::kTopBlind) || (top & 0xFFFFFFu) == shown)
                return resolve(index_, top & 0xFFFFFFu);
            *marks_ = static_cast<std::uint8_t>(*marks_ & ~WindowModel::kLayered);
        }
    }
    return resolve(index_, shown);
}

void LayerPass::wrote(bool changed) {
    *marks_ |= WindowModel::kLayered;
    if (changed) tile_->modified[static_cast<std::size_t>(tile_y_ & (kSide - 1))] = serial_;
}

void LayerPass::painted(int x, int y) {
    std::uint8_t& m = model_->marks_row(y)[x];
    if (!(m & WindowModel::kLayered)) return;
    m = static_cast<std::uint8_t>(m & ~WindowModel::kLayered);
    if (Layers* l = layers_at(*model_, x >> kShift, y >> kShift)) {
        set_top(*model_, *l, index_in_tile(x, y), 0);
        l->modified[static_cast<std::size_t>(y & (kSide - 1))] = serial_;
    }
}

std::uint32_t LayerPass::assumed_backdrop(int x, int y, std::uint32_t shown) {
    if ((x >> kShift) != tile_tx_ || y != tile_y_) select_tile(x, y);
    index_ = tile_row_ | (x & (kSide - 1));
    marks_ = model_->marks_row(y) + x;
    if ((*marks_ & WindowModel::kLayered) && tile_->top) {
        const std::uint32_t top = (*tile_->top)[static_cast<std::size_t>(index_)];
        if (top != 0) shown = top & 0xFFFFFFu;
    }
    return resolve(index_, shown);
}

void LayerPass::wrote_instead(std::uint32_t blended, std::uint32_t written_word) {
    *marks_ |= WindowModel::kLayered;
    const int x = tile_tx_ * kSide + (index_ & (kSide - 1));
    model_->row(tile_y_)[x] = written_word;
    const std::uint32_t entry =
        (blended & 0xFFFFFFu) == model_->layout.to_rgb(written_word) ? 0 : (blended & 0xFFFFFFu) | Layers::kTopBlind;
    const std::uint32_t was = tile_->top ? (*tile_->top)[static_cast<std::size_t>(index_)] : 0;
    if (was == entry) return;
    set_top(*model_, *tile_, static_cast<std::size_t>(index_), entry);
    tile_->modified[static_cast<std::size_t>(tile_y_ & (kSide - 1))] = serial_;
}

bool LayerPass::unchanged(int x, int y, int n) const {
    // After this placement's previous composite it was the top layer of
    // every pixel it drew (or it met a full stack, which marks the tile),
    // and what that composite wrote is the recorded top. With the tile row
    // untouched since and the pixels known, the window still shows it:
    // the placement finds itself on top, blends the same shape over the
    // same backdrop and writes the same colours.
    if (!repeat_) return false;
    const Layers* t = layers_at(*model_, x >> kShift, y >> kShift);
    if (!t || t->saturated || t->modified[static_cast<std::size_t>(y & (kSide - 1))] > previous_)
        return false;
    const std::uint8_t* m = model_->marks_row(y) + x;
    constexpr std::uint8_t both = WindowModel::kKnown | WindowModel::kLayered;
    std::uint8_t all = both;
    for (int k = 0; k < n; ++k) all &= m[k];
    return all == both;
}

void keep_pixels(WindowModel& model, Rect area) {
    // Spelt out now, with the fills that waited: whatever paints them next
    // sees them pixel by pixel.
    for_tiles(model, area, [&](long long tx, long long ty, const Rect&) {
        WindowModel::Tile& t = model.tiles[tile_index(model, tx, ty)];
        if (t.kept) return;
        t.kept = true;
        if (t.pending) spell_out_tile(model, tx, ty);
    });
}

void spell_out(WindowModel& model, Rect area) {
    for_tiles(model, area,
              [&](long long tx, long long ty, const Rect&) { spell_out_tile(model, tx, ty); });
}

namespace {

// Stores what a read found at the area's pixels, get(x, y) each (window
// coordinates); where it disagrees with a recorded top, and with what a
// blind composite said the pixel should show, the pixel's layers go.
template <class Get>
void learn(WindowModel& model, const Rect& area, std::uint32_t serial, Get get) {
    spell_out(model, area);
    const std::uint64_t now = ++model.passes;
    for (long long y = area.y0; y < area.y1; ++y) {
        std::uint32_t* p = model.row(static_cast<int>(y));
        std::uint8_t* m = model.marks_row(static_cast<int>(y));
        for (long long x = area.x0; x < area.x1; ++x) {
            const std::uint32_t got = get(x, y);
            if (m[x] & WindowModel::kLayered) {
                Layers* l = layers_at(model, x >> kShift, y >> kShift);
                const std::size_t i = index_in_tile(x, y);
                const std::uint32_t top = l && l->top ? (*l->top)[i] : 0;
                const bool top_back = top != 0 && (top & 0xFFFFFFu) == model.layout.to_rgb(got);
                // Intact where the window shows the recorded top, what a
                // blind composite wrote instead, or the colour a clear took
                // away come back.
                const bool intact = (top & WindowModel::Layers::kTopCleared) ? top_back
                                                                          : got == p[x] || top_back;
                if (!intact) {
                    m[x] = static_cast<std::uint8_t>(m[x] & ~WindowModel::kLayered);
                    if (l) {
                        set_top(model, *l, i, 0);
                        l->modified[static_cast<std::size_t>(y & (kSide - 1))] = now;
                    }
                } else if (l && (top & WindowModel::Layers::kTopCleared)) {
                    set_top(model, *l, i, 0);
                }
            }
            p[x] = got;
            m[x] |= WindowModel::kKnown;
        }
    }
    remember_paint(model, area, serial);
}

}  // namespace

void learn_image(WindowModel& model, XImage* image, Rect a, std::uint32_t serial) {
    const Rect area = clipped(model, a);
    if (area.empty()) return;
    const bool words = image->bits_per_pixel == 32 &&
                       image->byte_order == (std::endian::native == std::endian::big ? MSBFirst
                                                                                     : LSBFirst);
    const unsigned long planes =
        image->depth >= 32 ? 0xFFFFFFFFul : (1ul << image->depth) - 1;
    learn(model, area, serial, [&](long long x, long long y) {
        const int ix = static_cast<int>(x - a.x0), iy = static_cast<int>(y - a.y0);
        if (words) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                image->data + static_cast<std::size_t>(iy) * image->bytes_per_line);
            return static_cast<std::uint32_t>(row[ix] & planes);
        }
        return static_cast<std::uint32_t>(XGetPixel(image, ix, iy) & planes);
    });
}

void learn_words(WindowModel& model, Rect a, const std::uint32_t* words, std::size_t stride,
                 std::uint32_t serial) {
    const Rect area = clipped(model, a);
    if (area.empty()) return;
    learn(model, area, serial, [&](long long x, long long y) {
        return words[static_cast<std::size_t>(y - a.y0) * stride + static_cast<std::size_t>(x - a.x0)];
    });
}

void model_hidden_since(WindowModel& model, Rect area, unsigned long serial) {
    area = clipped(model, area);
    if (area.empty()) return;
    const auto s = static_cast<std::uint32_t>(serial);
    paint(model, area, Paint::unknown, 0, s);
    // A handful at most: the probes' answers, cut by later exposures.
    if (model.hidden.size() >= 64) model.hidden.erase(model.hidden.begin());
    model.hidden.push_back({area, s});
}

void keep_hidden_unknown(WindowModel& model, Rect area) {
    for (const WindowModel::Hidden& h : model.hidden) {
        const Rect cut = intersect(area, h.area);
        if (!cut.empty()) paint(model, cut, Paint::unknown, 0, h.serial);
    }
}

// ---- events --------------------------------------------------------------------

namespace {

// Applies an event to the models. `settles`: the event loop read it, so
// every event still to come was sent after it.
void apply_to_models(const XEvent& event, bool settles) {
    if (models().empty()) return;
    if (settles) {
        const auto serial = static_cast<std::uint32_t>(event.xany.serial);
        for (auto& m : models()) {
            if (m->display != event.xany.display || m->detached) continue;
            if (later(serial, m->settled)) {
                m->settled = serial;
                settle(*m);
            }
        }
    }
    switch (event.type) {
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            if (WindowModel* m = find_model(e.display, e.window); m && !m->detached) {
                const Rect shown{e.x, e.y, static_cast<long long>(e.x) + e.width,
                                 static_cast<long long>(e.y) + e.height};
                const auto serial = static_cast<std::uint32_t>(e.serial);
                cleared_at(*m, shown, serial);
                show_hidden(*m, shown, serial);
            }
            return;
        }
        case MapNotify: {
            // Mapping clears the window: nothing drawn before it was kept.
            const XMapEvent& e = event.xmap;
            if (WindowModel* m = find_model(e.display, e.window);
                m && !m->detached && e.event == e.window) {
                cleared_at(*m, {0, 0, m->width, m->height}, static_cast<std::uint32_t>(e.serial));
                m->hidden.clear();
            }
            return;
        }
        case ConfigureNotify: {
            const XConfigureEvent& c = event.xconfigure;
            WindowModel* m = find_model(c.display, c.window);
            if (m && !m->detached && !c.send_event && (c.width != m->width || c.height != m->height))
                resize(*m, c.width, c.height);
            return;
        }
        case UnmapNotify:
            if (WindowModel* m = find_model(event.xunmap.display, event.xunmap.window);
                m && !m->detached)
                set_all_unknown(*m);
            return;
        case DestroyNotify: {
            const XDestroyWindowEvent& d = event.xdestroywindow;
            std::erase_if(models(), [&](const std::unique_ptr<WindowModel>& m) {
                return m->display == d.display && m->window == d.window;
            });
            return;
        }
        default: return;
    }
}

// XCheckIfEvent's tests, run with the display locked: they may look at our
// own records only.
Bool is_followed_structure(Display*, XEvent* event, XPointer) {
    return is_followed_structure_event(*event) ? True : False;
}

// Tells the models of every queued Expose and leaves the events where they
// are. What the server exposes it has already cleared, so a redraw must not
// take those pixels for what it drew there before; the event loop applies
// each Expose again when it reads it, which changes nothing (no pixel
// painted since is touched).
Bool note_queued_expose(Display*, XEvent* event, XPointer) {
    if (event->type == Expose) apply_to_models(*event, false);
    return False;
}

}  // namespace

void note_window_event(const XEvent& event) {
    apply_to_models(event, true);
    apply_structure_event(event);
}

const WindowState* current_window_state(Display* display, Window window) {
    if (!display || !followed_state(display, window)) return nullptr;
    // The queue is only searched when it holds something, so an empty queue
    // costs not even a read from the connection. Structure events taken out
    // of their turn do not settle anything: events queued before them are
    // still to be read.
    if (XEventsQueued(display, QueuedAlready) != 0) {
        XEvent event;
        while (XCheckIfEvent(display, &event, is_followed_structure, nullptr)) {
            apply_to_models(event, false);
            apply_structure_event(event);
        }
        XCheckIfEvent(display, &event, note_queued_expose, nullptr);
    }
    return followed_state(display, window);
}

// ---- public operations -----------------------------------------------------------

WindowModel::WindowModel() = default;
WindowModel::~WindowModel() = default;

WindowModel* window_model(Display* display, Window window) {
    if (WindowModel* m = find_model(display, window); m && !m->detached) return m;
    const WindowState* state = followed_state(display, window);
    if (!state) return nullptr;
    std::erase_if(models(), [&](const std::unique_ptr<WindowModel>& m) {
        return m->display == display && m->window == window;
    });
    auto m = std::make_unique<WindowModel>();
    m->display = display;
    m->window = window;
    m->settled = latest(*m);
    resize(*m, state->width, state->height);
    models().push_back(std::move(m));
    return models().back().get();
}

WindowModel* detached_window_model(Display* display, Window window, int width, int height) {
    WindowModel* m = find_model(display, window);
    if (!m) {
        std::size_t detached = 0;
        for (auto& x : models()) detached += x->detached ? 1 : 0;
        if (detached >= kMaxDetached) {
            auto oldest = std::find_if(models().begin(), models().end(),
                                       [](const std::unique_ptr<WindowModel>& x) { return x->detached; });
            models().erase(oldest);
        }
        auto fresh = std::make_unique<WindowModel>();
        fresh->display = display;
        fresh->window = window;
        fresh->detached = true;
        models().push_back(std::move(fresh));
        m = models().back().get();
        resize(*m, width, height);
    } else if (m->width != width || m->height != height) {
        resize(*m, width, height);
    }
    paint(*m, {0, 0, m->width, m->height}, Paint::unknown, 0, latest(*m));
    return m;
}

WindowModel* existing_window_model(Display* display, Drawable drawable) {
    return models().empty() ? nullptr : find_model(display, drawable);
}

void drop_window_model(Display* display, Drawable drawable) {
    std::erase_if(models(), [&](const std::unique_ptr<WindowModel>& m) {
        return m->display == display && m->window == drawable;
    });
}

std::unique_ptr<WindowModel> standalone_window_model(int width, int height) {
    auto m = std::make_unique<WindowModel>();
    m->detached = true;
    resize(*m, width, height);
    keep_pixels(*m, {0, 0, m->width, m->height});
    return m;
}

void set_window_background(Display* display, Window window, unsigned long pixel) {
    if (WindowModel* m = window_model(display, window)) {
        m->background_known = true;
        m->background = static_cast<std::uint32_t>(pixel);
    }
}

void model_painted_unknown(Display* display, Drawable drawable, Rect area) {
    if (WindowModel* m = existing_window_model(display, drawable))
        paint(*m, area, Paint::unknown, 0, latest(*m));
}

void model_filled(Display* display, Drawable drawable, Rect area, std::uint32_t pixel) {
    if (WindowModel* m = existing_window_model(display, drawable))
        paint(*m, area, Paint::fill, pixel, latest(*m));
}

void model_cleared(Display* display, Drawable drawable, Rect area) {
    WindowModel* m = existing_window_model(display, drawable);
    if (!m) return;
    if (m->background_known) {
        paint(*m, area, Paint::fill, m->background, latest(*m));
    } else {
        paint(*m, area, Paint::unknown, 0, latest(*m));
    }
}

void note_unknown(WindowModel& model, Rect area, std::uint32_t serial) {
    paint(model, area, Paint::unknown, 0, serial);
}

void note_fill(WindowModel& model, Rect area, std::uint32_t pixel, std::uint32_t serial) {
    paint(model, area, Paint::fill, pixel, serial);
}

void note_stored(WindowModel& model, Rect area, std::uint32_t serial) {
    paint(model, area, Paint::stored, 0, serial);
}

long long model_mismatches(Display* display, Window window) {
    WindowModel* m = existing_window_model(display, window);
    if (!m || m->width == 0 || m->height == 0) return -1;
    spell_out(*m, {0, 0, m->width, m->height});
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(m->width),
                              static_cast<unsigned>(m->height), AllPlanes, ZPixmap);
    if (!image) return -1;
    const unsigned long planes =
        image->depth >= 32 ? 0xFFFFFFFFul : (1ul << image->depth) - 1;
    long long wrong = 0;
    for (int y = 0; y < m->height; ++y) {
        for (int x = 0; x < m->width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * m->width + x;
            if ((m->marks[i] & WindowModel::kKnown) &&
                ((XGetPixel(image, x, y) ^ m->pixels[i]) & planes) != 0)
                ++wrong;
        }
    }
    XDestroyImage(image);
    return wrong;
}

double model_bytes_per_pixel(const WindowModel& model) {
    const double pixels = static_cast<double>(model.width) * model.height;
    if (pixels == 0) return 0;
    // The arrays cost memory only in rows where some tile is spelt out.
    std::size_t rows = 0;
    for (long long ty = 0; ty * kSide < model.height; ++ty) {
        bool any = false;
        for (long long tx = 0; tx < model.tiles_across && !any; ++tx)
            any = !model.tiles[tile_index(model, tx, ty)].uniform;
        if (any) rows += static_cast<std::size_t>(std::min<long long>(kSide, model.height - ty * kSide));
    }
    const std::size_t arrays = rows * static_cast<std::size_t>(model.width) * (sizeof(std::uint32_t) + 1);
    std::size_t pending_bytes = model.pending.capacity() * sizeof(void*);
    for (const auto& p : model.pending) {
        if (p) pending_bytes += sizeof(*p) + p->fills.capacity() * sizeof(p->fills[0]);
    }
    const double bytes = static_cast<double>(arrays + model.tiles.capacity() * sizeof(WindowModel::Tile) +
                                             model.layers.capacity() * sizeof(void*) +
                                             model.layer_bytes + pending_bytes);
    return bytes / pixels;
}

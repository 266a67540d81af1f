// Sections: the models; tiles; recent paints; painting and clearing;
// reading; events; public operations.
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

// Every pixel unknown.
void set_all_unknown(WindowModel& model) {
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
    model.recent.clear();
    model.any_blurred = false;
    model.snapshot_copy.reset();
    model.exposed.clear();
}

enum class Paint { unknown, fill, stored, cleared };

// Notes request `serial` painting the area: `pixel` throughout, unknown
// pixels, known with the words already stored, or the server's clearing to
// the background.
void paint(WindowModel& model, const Rect& a, Paint how, std::uint32_t pixel,
           std::uint32_t serial) {
    const Rect area = clipped(model, a);
    if (area.empty()) return;
    // What the server does itself is no paint of a request.
    if (how != Paint::cleared) remember_paint(model, area, serial);
    if (how == Paint::cleared) {
        how = model.background_known ? Paint::fill : Paint::unknown;
        pixel = model.background;
    }
    for_tiles(model, area, [&](long long tx, long long ty, const Rect& part) {
        WindowModel::Tile& t = model.tiles[tile_index(model, tx, ty)];
        t.unsaved = true;
        const bool whole = part == tile_area(model, tx, ty);
        if (!t.kept && t.uniform && how != Paint::stored) {
            // No composite draws here: the tile is not told apart pixel by
            // pixel.
            if (!whole) {
                paint_unkept(model, tx, ty, part, how == Paint::fill, pixel);
                return;
            }
            if (t.pending) {
                t.pending = false;
                model.pending[tile_index(model, tx, ty)].reset();
            }
        }
        if (how == Paint::fill && whole) {
            if (t.pending) {
                t.pending = false;
                model.pending[tile_index(model, tx, ty)].reset();
            }
            t = {true, t.kept, WindowModel::kKnown, false, pixel};
            return;
        }
        if (how == Paint::unknown && whole && t.uniform) {
            t.marks = 0;
            return;
        }
        spell_out_tile(model, tx, ty);
        const auto n = static_cast<std::size_t>(part.width());
        for (long long y = part.y0; y < part.y1; ++y) {
            const int row = static_cast<int>(y);
            std::uint8_t* m = model.marks_row(row) + part.x0;
            if (how == Paint::fill) {
                std::fill_n(model.row(row) + part.x0, n, pixel);
                std::fill_n(m, n, WindowModel::kKnown);
            } else if (how == Paint::stored) {
                std::fill_n(m, n, WindowModel::kKnown);
            } else {
                std::fill_n(m, n, std::uint8_t{0});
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

// ---- reading ------------------------------------------------------------------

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
// coordinates).
template <class Get>
void learn(WindowModel& model, const Rect& area, std::uint32_t serial, Get get) {
    spell_out(model, area);
    for_tiles(model, area, [&](long long tx, long long ty, const Rect&) {
        model.tiles[tile_index(model, tx, ty)].unsaved = true;
    });
    for (long long y = area.y0; y < area.y1; ++y) {
        std::uint32_t* p = model.row(static_cast<int>(y));
        std::uint8_t* m = model.marks_row(static_cast<int>(y));
        for (long long x = area.x0; x < area.x1; ++x) {
            p[x] = get(x, y);
            m[x] = WindowModel::kKnown;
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

// Clears what an Expose shows, as of its serial, and shows hidden areas again.
void apply_expose(WindowModel& m, const WindowModel::Exposed& e) {
    cleared_at(m, e.area, e.serial);
    show_hidden(m, e.area, e.serial);
}

// Applies the Exposes read and not yet applied, in the order they came.
void apply_exposes(WindowModel& m) {
    if (m.exposed.empty()) return;
    const std::vector<WindowModel::Exposed> waiting = std::move(m.exposed);
    m.exposed.clear();
    for (const WindowModel::Exposed& e : waiting) apply_expose(m, e);
}

// Applies an event to the models. `settles`: the event loop read it, so
// every event still to come was sent after it.
void apply_to_models(const XEvent& event, bool settles) {
    if (models().empty()) return;
    if (settles) {
        const auto serial = static_cast<std::uint32_t>(event.xany.serial);
        for (auto& m : models()) {
            if (m->display != event.xany.display || m->detached) continue;
            // What waits must be applied before the paints it spares are
            // forgotten.
            apply_exposes(*m);
            if (later(serial, m->settled)) {
                m->settled = serial;
                settle(*m);
            }
        }
    }
    switch (event.type) {
        case Expose: {
            // Applied when the model is next asked about, unless a copy
            // back from the snapshot puts back what it cleared first.
            const XExposeEvent& e = event.xexpose;
            if (WindowModel* m = find_model(e.display, e.window); m && !m->detached) {
                m->exposed.push_back({{e.x, e.y, static_cast<long long>(e.x) + e.width,
                                       static_cast<long long>(e.y) + e.height},
                                      static_cast<std::uint32_t>(e.serial)});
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
    }
    return followed_state(display, window);
}

// ---- public operations -----------------------------------------------------------

WindowModel::WindowModel() = default;
WindowModel::~WindowModel() = default;

WindowModel* window_model(Display* display, Window window) {
    if (WindowModel* m = find_model(display, window); m && !m->detached) {
        apply_exposes(*m);
        return m;
    }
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
    WindowModel* m = models().empty() ? nullptr : find_model(display, drawable);
    if (m) apply_exposes(*m);
    return m;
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

namespace {

// Copies what `from` knows of the area into `to` (both of one size), tile
// by tile: whole tiles with their waiting fills, the pixels of tiles cut
// by the area's edge one by one. Whole tiles the live model (`saving`:
// `from`, else `to`) has not changed since they were last saved are alike
// in both already; copied, they are alike again.
void copy_knowledge(WindowModel& from, WindowModel& to, Rect area, bool saving) {
    WindowModel& live = saving ? from : to;
    for_tiles(from, area, [&](long long tx, long long ty, const Rect& part) {
        const std::size_t i = tile_index(from, tx, ty);
        if (part == tile_area(from, tx, ty)) {
            if (!live.tiles[i].unsaved) return;
            const bool kept = to.tiles[i].kept || from.tiles[i].kept;
            to.tiles[i] = from.tiles[i];
            to.tiles[i].kept = kept;
            from.tiles[i].unsaved = to.tiles[i].unsaved = false;
            to.pending[i] = from.pending[i] ? std::make_unique<WindowModel::Pending>(*from.pending[i])
                                            : nullptr;
            if (from.tiles[i].uniform) return;
        } else {
            spell_out_tile(from, tx, ty);
            spell_out_tile(to, tx, ty);
            to.tiles[i].kept = to.tiles[i].kept || from.tiles[i].kept;
        }
        const auto n = static_cast<std::size_t>(part.width());
        for (long long y = part.y0; y < part.y1; ++y) {
            const int row = static_cast<int>(y);
            std::copy_n(from.row(row) + part.x0, n, to.row(row) + part.x0);
            std::copy_n(from.marks_row(row) + part.x0, n, to.marks_row(row) + part.x0);
        }
    });
}

}  // namespace

void model_copied_to_snapshot(Display* display, Window window, Rect area) {
    WindowModel* m = existing_window_model(display, window);
    if (!m || m->detached) return;
    area = clipped(*m, area);
    if (area.empty()) return;
    if (!m->snapshot_copy || m->snapshot_copy->width != m->width ||
        m->snapshot_copy->height != m->height) {
        m->snapshot_copy = std::make_unique<WindowModel>();
        resize(*m->snapshot_copy, m->width, m->height);
        for (WindowModel::Tile& t : m->tiles) t.unsaved = true;
    }
    copy_knowledge(*m, *m->snapshot_copy, area, true);
}

void model_restored_from_snapshot(Display* display, Window window, Rect area) {
    WindowModel* m = models().empty() ? nullptr : find_model(display, window);
    if (!m || m->detached) return;
    area = clipped(*m, area);
    if (area.empty()) return;
    // What the copy puts back needs no clearing first.
    std::erase_if(m->exposed, [&](const WindowModel::Exposed& e) {
        return area.contains(clipped(*m, e.area));
    });
    apply_exposes(*m);
    if (!m->snapshot_copy || m->snapshot_copy->width != m->width ||
        m->snapshot_copy->height != m->height) {
        paint(*m, area, Paint::unknown, 0, latest(*m));
        return;
    }
    copy_knowledge(*m->snapshot_copy, *m, area, false);
    // An Expose sent before the copy back does not clear what it put there.
    remember_paint(*m, area, latest(*m));
}

void model_drawing_whole(Display* display, Window window) {
    WindowModel* m = models().empty() ? nullptr : find_model(display, window);
    if (!m || m->detached) return;
    for (const WindowModel::Exposed& e : m->exposed) show_hidden(*m, e.area, e.serial);
    m->exposed.clear();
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
    const double bytes = static_cast<double>(
        arrays + model.tiles.capacity() * sizeof(WindowModel::Tile) + pending_bytes);
    return bytes / pixels;
}

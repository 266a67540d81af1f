#include "toolkit/render/window_model.h"

#include "toolkit/render/window_state.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <memory>

namespace {

// Few windows are ever modelled.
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
std::uint32_t latest(Display* display) {
    return static_cast<std::uint32_t>(NextRequest(display) - 1);
}

constexpr int kShift = WindowModel::kTileShift;
constexpr int kSide = 1 << kShift;

// The area within the window, or empty.
ModelArea clipped(const WindowModel& model, ModelArea a) {
    return {std::max(a.x0, 0LL), std::max(a.y0, 0LL), std::min<long long>(a.x1, model.width),
            std::min<long long>(a.y1, model.height)};
}

// Tile (tx, ty)'s pixels within the window.
ModelArea tile_area(const WindowModel& model, long long tx, long long ty) {
    return clipped(model, {tx << kShift, ty << kShift, (tx + 1) << kShift, (ty + 1) << kShift});
}

bool covers(const ModelArea& a, const ModelArea& b) {
    return a.x0 <= b.x0 && a.y0 <= b.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
}

WindowModel::Tile& tile_at(WindowModel& model, long long tx, long long ty) {
    return model.tiles[static_cast<std::size_t>(ty * model.tiles_across + tx)];
}

// Writes a uniform tile's value into the arrays; the tile is then spelt out.
void spell_out_tile(WindowModel& model, long long tx, long long ty) {
    WindowModel::Tile& t = tile_at(model, tx, ty);
    if (!t.uniform) return;
    const ModelArea a = tile_area(model, tx, ty);
    const auto n = static_cast<std::size_t>(a.x1 - a.x0);
    for (long long y = a.y0; y < a.y1; ++y) {
        const int row = static_cast<int>(y);
        std::fill_n(model.row(row) + a.x0, n, t.pixel);
        std::fill_n(model.known_row(row) + a.x0, n, t.known);
        std::fill_n(model.stamp_row(row) + a.x0, n, t.stamp);
    }
    t.uniform = false;
}

// Calls f(tx, ty, part) for every tile the (clipped) area touches.
template <class F>
void for_tiles(const WindowModel& model, ModelArea a, F f) {
    a = clipped(model, a);
    if (a.empty()) return;
    for (long long ty = a.y0 >> kShift; ty <= (a.y1 - 1) >> kShift; ++ty) {
        for (long long tx = a.x0 >> kShift; tx <= (a.x1 - 1) >> kShift; ++tx) {
            const ModelArea t = tile_area(model, tx, ty);
            f(tx, ty, ModelArea{std::max(a.x0, t.x0), std::max(a.y0, t.y0), std::min(a.x1, t.x1),
                                std::min(a.y1, t.y1)});
        }
    }
}

// Every pixel unknown as of `serial`.
void set_all_unknown(WindowModel& model, std::uint32_t serial) {
    std::fill(model.tiles.begin(), model.tiles.end(), WindowModel::Tile{true, 0, 0, serial});
}

void resize(WindowModel& model, int width, int height) {
    model.hidden.clear();
    model.width = std::max(width, 0);
    model.height = std::max(height, 0);
    const std::size_t n = static_cast<std::size_t>(model.width) * model.height;
    model.pixels.assign(n, 0);
    model.known.assign(n, 0);
    model.stamps.assign(n, 0);
    model.tiles_across = (model.width + kSide - 1) >> kShift;
    const int down = (model.height + kSide - 1) >> kShift;
    model.tiles.assign(static_cast<std::size_t>(model.tiles_across) * down, {});
    set_all_unknown(model, latest(model.display));
}

// Everything unknown, as of the latest request: what the server does to the
// window before it tells us is unknown too.
void forget_all(WindowModel& model) { set_all_unknown(model, latest(model.display)); }

// Notes the latest request painting the area: its pixels `pixel` when
// given, else unknown, or known with the words already stored.
enum class Paint { unknown, fill, stored };

void paint(WindowModel& model, ModelArea a, Paint how, std::uint32_t pixel, std::uint32_t serial);

void paint(WindowModel& model, ModelArea a, Paint how, std::uint32_t pixel = 0) {
    paint(model, a, how, pixel, latest(model.display));
}

// A known paint (a fill) ends what the pixels' blends knew; an unknown one
// leaves it to the next read to say whether the pixels still show it.
void paint(WindowModel& model, ModelArea a, Paint how, std::uint32_t pixel, std::uint32_t serial) {
    for_tiles(model, a, [&](long long tx, long long ty, const ModelArea& part) {
        WindowModel::Tile& t = tile_at(model, tx, ty);
        const bool whole = covers(part, tile_area(model, tx, ty));
        if (how == Paint::fill && whole) {
            t = {true, 1, pixel, serial};
            return;
        }
        if (how == Paint::unknown && whole && t.uniform) {
            t.known &= WindowModel::kBlended;
            t.stamp = serial;
            return;
        }
        spell_out_tile(model, tx, ty);
        const auto n = static_cast<std::size_t>(part.x1 - part.x0);
        for (long long y = part.y0; y < part.y1; ++y) {
            const int row = static_cast<int>(y);
            if (how == Paint::fill) std::fill_n(model.row(row) + part.x0, n, pixel);
            std::uint8_t* k = model.known_row(row) + part.x0;
            if (how == Paint::fill) {
                std::fill_n(k, n, std::uint8_t{1});
            } else {
                // A composite's own write, a read, or an unknown paint:
                // whether the pixels show a composite's blend stays as it was.
                const std::uint8_t set = how == Paint::stored ? 1 : 0;
                for (std::size_t i = 0; i < n; ++i)
                    k[i] = static_cast<std::uint8_t>((k[i] & WindowModel::kBlended) | set);
            }
            std::fill_n(model.stamp_row(row) + part.x0, n, serial);
        }
    });
}

// The server cleared the area to the background once it had processed
// request `serial`: pixels painted by later requests keep what they show.
// Whether a pixel shows a blend stays as it was: what the server clears
// the window's retained copy mostly puts back, blends and all, and a read
// tells whether it did.
void cleared_at(WindowModel& model, ModelArea a, std::uint32_t serial) {
    const std::uint8_t known = model.background_known ? 1 : 0;
    auto older = [serial](std::uint32_t stamp) {
        return static_cast<std::int32_t>(stamp - serial) <= 0;
    };
    for_tiles(model, a, [&](long long tx, long long ty, const ModelArea& part) {
        WindowModel::Tile& t = tile_at(model, tx, ty);
        if (t.uniform) {
            if (!older(t.stamp)) return;
            if (covers(part, tile_area(model, tx, ty))) {
                t.pixel = model.background;
                t.known = static_cast<std::uint8_t>((t.known & WindowModel::kBlended) | known);
                return;
            }
        }
        spell_out_tile(model, tx, ty);
        for (long long y = part.y0; y < part.y1; ++y) {
            const int row = static_cast<int>(y);
            std::uint32_t* p = model.row(row);
            std::uint8_t* k = model.known_row(row);
            const std::uint32_t* s = model.stamp_row(row);
            for (long long x = part.x0; x < part.x1; ++x) {
                if (!older(s[x])) continue;
                p[x] = model.background;
                k[x] = static_cast<std::uint8_t>((k[x] & WindowModel::kBlended) | known);
            }
        }
    });
}

// An Expose of `shown`, sent after request `serial`: the parts of hidden
// areas probed no later than it are shown again.
void show_hidden(WindowModel& model, const ModelArea& shown, std::uint32_t serial) {
    std::vector<WindowModel::Hidden> kept;
    for (const WindowModel::Hidden& h : model.hidden) {
        const ModelArea cut{std::max(shown.x0, h.x0), std::max(shown.y0, h.y0),
                            std::min(shown.x1, h.x1), std::min(shown.y1, h.y1)};
        if (cut.empty() || static_cast<std::int32_t>(h.serial - serial) > 0) {
            kept.push_back(h);
            continue;
        }
        // Above and below the cut, full width; beside it, its height.
        for (const ModelArea& p :
             {ModelArea{h.x0, h.y0, h.x1, cut.y0}, ModelArea{h.x0, cut.y1, h.x1, h.y1},
              ModelArea{h.x0, cut.y0, cut.x0, cut.y1}, ModelArea{cut.x1, cut.y0, h.x1, cut.y1}}) {
            if (!p.empty()) kept.push_back({p.x0, p.y0, p.x1, p.y1, h.serial});
        }
    }
    model.hidden.swap(kept);
}

}  // namespace

WindowModel* window_model(Display* display, Window window) {
    if (WindowModel* m = find_model(display, window)) return m;
    const WindowState* state = followed_window(display, window);
    if (!state) return nullptr;
    auto m = std::make_unique<WindowModel>();
    m->display = display;
    m->window = window;
    resize(*m, state->width, state->height);
    models().push_back(std::move(m));
    return models().back().get();
}

WindowModel* existing_window_model(Display* display, Drawable drawable) {
    return models().empty() ? nullptr : find_model(display, drawable);
}

void set_window_background(Display* display, Window window, unsigned long pixel) {
    if (WindowModel* m = window_model(display, window)) {
        m->background_known = true;
        m->background = static_cast<std::uint32_t>(pixel);
    }
}

void model_painted(Display* display, Drawable drawable, ModelArea area) {
    if (WindowModel* m = existing_window_model(display, drawable)) paint(*m, area, Paint::unknown);
}

void model_filled(Display* display, Drawable drawable, ModelArea area, std::uint32_t pixel) {
    if (WindowModel* m = existing_window_model(display, drawable))
        paint(*m, area, Paint::fill, pixel);
}

void model_cleared(Display* display, Drawable drawable, ModelArea area) {
    WindowModel* m = existing_window_model(display, drawable);
    if (!m) return;
    if (m->background_known) {
        paint(*m, area, Paint::fill, m->background);
    } else {
        paint(*m, area, Paint::unknown);
    }
}

void spell_out(WindowModel& model, ModelArea area) {
    for_tiles(model, area,
              [&](long long tx, long long ty, const ModelArea&) { spell_out_tile(model, tx, ty); });
}

ModelArea unknown_box(const WindowModel& model, const ModelArea* areas, int count) {
    ModelArea box{model.width, model.height, 0, 0};
    for (int i = 0; i < count; ++i) {
        const ModelArea a = clipped(model, areas[i]);
        if (a.empty()) continue;
        for (long long y = a.y0; y < a.y1; ++y) {
            const std::uint8_t* k =
                model.known.data() + static_cast<std::size_t>(y) * model.width;
            auto unknown = [](std::uint8_t v) { return (v & 1) == 0; };
            const std::uint8_t* first = std::find_if(k + a.x0, k + a.x1, unknown);
            if (first == k + a.x1) continue;
            // The last unknown pixel of the row.
            long long last = a.x1 - 1;
            while (!unknown(k[last])) --last;
            box = {std::min(box.x0, static_cast<long long>(first - k)), std::min(box.y0, y),
                   std::max(box.x1, last + 1), std::max(box.y1, y + 1)};
        }
    }
    return box.empty() ? ModelArea{} : box;
}

void learn_image(WindowModel& model, XImage* image, ModelArea area) {
    area = clipped(model, area);
    if (area.empty()) return;
    spell_out(model, area);
    const bool words = image->bits_per_pixel == 32 &&
                       image->byte_order == (std::endian::native == std::endian::big ? MSBFirst
                                                                                     : LSBFirst);
    for (long long y = area.y0; y < area.y1; ++y) {
        std::uint32_t* p = model.row(static_cast<int>(y)) + area.x0;
        const int iy = static_cast<int>(y - area.y0);
        if (words) {
            std::memcpy(p, image->data + static_cast<std::size_t>(iy) * image->bytes_per_line,
                        static_cast<std::size_t>(area.x1 - area.x0) * 4);
        } else {
            for (long long x = 0; x < area.x1 - area.x0; ++x)
                p[x] = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), iy));
        }
    }
    paint(model, area, Paint::stored);
}

void model_wrote(WindowModel& model, ModelArea area) { paint(model, area, Paint::stored); }

void model_hidden_since(WindowModel& model, ModelArea area, unsigned long serial) {
    area = clipped(model, area);
    if (area.empty()) return;
    const auto s = static_cast<std::uint32_t>(serial);
    paint(model, area, Paint::unknown, 0, s);
    // A handful at most: the probes' answers, cut by later exposures.
    if (model.hidden.size() >= 64) {
        model.hidden.erase(model.hidden.begin());
    }
    model.hidden.push_back({area.x0, area.y0, area.x1, area.y1, s});
}

void keep_hidden_unknown(WindowModel& model, ModelArea area) {
    for (const WindowModel::Hidden& h : model.hidden) {
        const ModelArea cut{std::max(area.x0, h.x0), std::max(area.y0, h.y0),
                            std::min(area.x1, h.x1), std::min(area.y1, h.y1)};
        if (!cut.empty()) paint(model, cut, Paint::unknown, 0, h.serial);
    }
}

void note_model_event(const XEvent& event) {
    if (models().empty()) return;
    switch (event.type) {
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            if (WindowModel* m = find_model(e.display, e.window)) {
                const ModelArea shown{e.x, e.y, static_cast<long long>(e.x) + e.width,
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
            if (WindowModel* m = find_model(e.display, e.window); m && e.event == e.window) {
                cleared_at(*m, {0, 0, m->width, m->height}, static_cast<std::uint32_t>(e.serial));
                m->hidden.clear();
            }
            return;
        }
        case ConfigureNotify: {
            const XConfigureEvent& c = event.xconfigure;
            WindowModel* m = find_model(c.display, c.window);
            if (m && !c.send_event && (c.width != m->width || c.height != m->height))
                resize(*m, c.width, c.height);
            return;
        }
        case UnmapNotify:
            if (WindowModel* m = find_model(event.xunmap.display, event.xunmap.window))
                forget_all(*m);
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
            if ((m->known[i] & 1) && ((XGetPixel(image, x, y) ^ m->pixels[i]) & planes) != 0) ++wrong;
        }
    }
    XDestroyImage(image);
    return wrong;
}

// The layers of the window model, which keep redraws of composited shapes
// stable.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/window_model.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

// A window as a sparse pixel map (what the server shows), with the model the
// toolkit keeps of it, and translucent shapes drawn onto it the way
// composite_box draws: the pixels the model does not know are read back,
// then each is blended over its resolved backdrop.
struct FakeWindow {
    std::map<std::pair<int, int>, std::uint32_t> pixels;
    std::unique_ptr<WindowModel> model = standalone_window_model(1600, 1600);
    std::uint32_t at(int x, int y) const {
        auto it = pixels.find({x, y});
        return it == pixels.end() ? 0xFFFFFFu : it->second;
    }
    // A widget paints a known colour.
    void paint(int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) pixels[{x, y}] = colour;
        note_fill(*model, {x0, y0, x1, y1}, colour, 0);
    }
    // Reads the area into the model, as a composite does before it blends.
    void read(Rect a) {
        spell_out(*model, a);
        std::vector<std::uint32_t> words;
        for (long long y = a.y0; y < a.y1; ++y)
            for (long long x = a.x0; x < a.x1; ++x)
                words.push_back(at(static_cast<int>(x), static_cast<int>(y)));
        learn_words(*model, a, words.data(), static_cast<std::size_t>(a.width()), 0);
    }
};

struct Box {
    int x0, y0, x1, y1;
    std::uint32_t tint;  // stands for the shape's colour: different tints, different outputs
};

// Half of the backdrop plus the tint: darkens a little more on every blend
// over its own output, like a shadow does.
std::uint32_t blend(std::uint32_t back, std::uint32_t tint) {
    return ((back >> 1) & 0x7F7F7Fu) + tint;
}

// Draws the part of b inside `clip`; with `skip`, leaves alone the 16-pixel
// pieces of rows the layers vouch for, as composite_box does.
void draw_clipped(FakeWindow& window, const Box& b, Rect clip, bool skip) {
    const int x0 = std::max<int>(b.x0, static_cast<int>(clip.x0));
    const int x1 = std::min<int>(b.x1, static_cast<int>(clip.x1));
    const int y0 = std::max<int>(b.y0, static_cast<int>(clip.y0));
    const int y1 = std::min<int>(b.y1, static_cast<int>(clip.y1));
    if (x0 >= x1 || y0 >= y1) return;
    WindowModel& model = *window.model;
    window.read({x0, y0, x1, y1});
    LayerPass pass = begin_layers(model, b.x0, b.y0, b.x1, b.y1, b.tint, clip);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1;) {
            const int end = std::min(x1, (x & ~15) + 16);
            if (!skip || !pass.unchanged(x, y, end - x)) {
                for (int i = x; i < end; ++i) {
                    std::uint32_t& word = model.row(y)[i];
                    const std::uint32_t out = blend(pass.backdrop(i, y, word), b.tint);
                    pass.wrote(out != word);
                    word = out;
                    window.pixels[{i, y}] = out;
                }
            }
            x = end;
        }
    }
    note_stored(model, {x0, y0, x1, y1}, 0);
}

void draw(FakeWindow& window, const Box& b) {
    draw_clipped(window, b, {b.x0, b.y0, b.x1, b.y1}, false);
}

// Draws the frame once on a fresh window and `times` times on another, and
// compares the two.
void expect_stable(const std::vector<Box>& frame, int times, const char* name) {
    FakeWindow first, redrawn;
    for (const Box& b : frame) draw(first, b);
    for (int i = 0; i < times; ++i)
        for (const Box& b : frame) draw(redrawn, b);
    EXPECT_EQ(redrawn.pixels, first.pixels) << name;
}

TEST(WindowLayersTest, redrawn_frames_equal_the_first_frame) {
    const Box a{0, 0, 20, 20, 0x101010};
    const Box b{10, 5, 40, 25, 0x200000};  // overlaps a
    const Box c{15, 0, 30, 30, 0x000030};  // overlaps both
    const Box d{18, 8, 22, 12, 0x000300};
    const Box e{19, 9, 21, 11, 0x030000};  // five deep in the middle
    struct Case {
        const char* name;
        std::vector<Box> frame;
    } cases[] = {
        {"one box", {a}},
        {"two overlapping boxes", {a, b}},
        {"three overlapping boxes", {a, b, c}},
        {"five overlapping boxes", {a, b, c, d, e}},
    };
    for (const Case& c : cases) expect_stable(c.frame, 50, c.name);
}

TEST(WindowLayersTest, repainted_pixels_become_the_new_backdrop) {
    // A widget repaints the left half of a box: a fill the model knows, or
    // something it cannot follow (text, a copy), which the next composite
    // reads back. Where that shows another colour than the box left, the box
    // blends over it; where it shows the box's own output, over what lay
    // under the box before.
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known fill" : "unknown paint");
        FakeWindow window;
        const Box a{0, 0, 8, 8, 0x101010};
        draw(window, a);
        draw(window, a);
        if (known) {
            window.paint(0, 0, 4, 8, 0x0000FF);
        } else {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 4; ++x) window.pixels[{x, y}] = 0x0000FF;
            note_unknown(*window.model, {0, 0, 8, 8}, 0);
        }
        draw(window, a);
        draw(window, a);
        EXPECT_EQ(window.at(1, 1), blend(0x0000FF, 0x101010));
        EXPECT_EQ(window.at(6, 1), blend(0xFFFFFF, 0x101010));
    }
}

TEST(WindowLayersTest, box_redrawn_in_another_colour_replaces_its_predecessor) {
    // A pressed button: same place, other colours.
    FakeWindow window;
    const Box up{0, 0, 8, 8, 0x101010};
    const Box down{0, 0, 8, 8, 0x202020};
    for (int i = 0; i < 5; ++i) draw(window, up);
    for (int i = 0; i < 5; ++i) draw(window, down);
    EXPECT_EQ(window.at(3, 3), blend(0xFFFFFF, 0x202020));
    draw(window, up);
    EXPECT_EQ(window.at(3, 3), blend(0xFFFFFF, 0x101010));
}

TEST(WindowLayersTest, shape_left_behind_stays_under_the_shapes_drawn_over_it) {
    // A box drawn once and never again (nothing repaints its place) is part
    // of the backdrop of the boxes that keep being drawn over it.
    FakeWindow window;
    const Box gone{0, 0, 10, 10, 0x010101};
    const Box b{5, 0, 15, 10, 0x100000}, c{0, 5, 10, 15, 0x001000};
    draw(window, gone);
    const std::uint32_t under = window.at(7, 7);
    for (int i = 0; i < 20; ++i) {
        draw(window, b);
        draw(window, c);
    }
    EXPECT_EQ(window.at(7, 7), blend(blend(under, 0x100000), 0x001000));
}

TEST(WindowLayersTest, windows_are_remembered_apart) {
    FakeWindow one, two;
    const Box a{0, 0, 4, 4, 0x101010};
    draw(one, a);
    two.paint(0, 0, 4, 4, one.at(0, 0));  // shows what was written to the other window
    draw(two, a);
    // Shared layers would take that for the box's own output and blend over white.
    EXPECT_EQ(two.at(0, 0), blend(blend(0xFFFFFF, 0x101010), 0x101010));
}

// Draws b as a composite that cannot read the window: each pixel should
// show the blend over its assumed backdrop, and gets `instead` written (or
// not, when the write does not reach the screen).
void draw_blind(FakeWindow& window, const Box& b, std::uint32_t instead, bool arrives,
                std::uint32_t unknown = 0xFFFFFF) {
    WindowModel& model = *window.model;
    const Rect area{b.x0, b.y0, b.x1, b.y1};
    spell_out(model, area);
    LayerPass pass = begin_layers(model, b.x0, b.y0, b.x1, b.y1, b.tint, area, true);
    for (int y = b.y0; y < b.y1; ++y) {
        for (int x = b.x0; x < b.x1; ++x) {
            const std::uint32_t shown = model.marks_row(y)[x] != 0 ? model.row(y)[x] : unknown;
            pass.wrote_instead(blend(pass.assumed_backdrop(x, y, shown), b.tint), instead);
            if (arrives) window.pixels[{x, y}] = instead;
        }
    }
    note_unknown(model, area, 0);
}

TEST(WindowLayersTest, blind_passes_keep_the_chains_whether_their_writes_arrive_or_not) {
    const Box a{0, 0, 20, 20, 0x101010};
    const Box b{10, 5, 40, 25, 0x200000};  // overlaps a
    FakeWindow first;
    draw(first, a);
    draw(first, b);
    struct Case {
        const char* name;
        bool seen_first;  // drawn on the screen before the blind frames
        bool arrives;     // the blind writes reached the window
    } cases[] = {
        {"written", true, true}, {"lost", true, false}, {"never seen, written", false, true}};
    for (const Case& c : cases) {
        FakeWindow window;
        if (c.seen_first) {
            draw(window, a);
            draw(window, b);
        }
        for (int i = 0; i < 3; ++i) {
            draw_blind(window, a, 0x0A0B0C, c.arrives);
            draw_blind(window, b, 0x0C0B0A, c.arrives);
        }
        draw(window, a);
        draw(window, b);
        EXPECT_EQ(window.pixels, first.pixels) << c.name;
    }
}

TEST(WindowLayersTest, box_redrawn_over_a_deep_chain_drawn_once_blends_over_it) {
    // Six boxes over one spot, the first five drawn once, the sixth redrawn.
    FakeWindow window;
    for (int i = 0; i < 5; ++i) draw(window, Box{i, i, 10 + i, 10 + i, 0x010101});
    const Box top{5, 5, 15, 15, 0x020202};
    draw(window, top);
    const std::uint32_t once = window.at(9, 9);
    for (int i = 0; i < 10; ++i) draw(window, top);
    EXPECT_EQ(window.at(9, 9), once);
}

// ---- pixels the layers vouch for --------------------------------------------

TEST(WindowLayersTest, redraw_over_an_unchanged_window_is_vouched_for) {
    const Box a{0, 0, 40, 20, 0x101010};
    const Rect all{0, 0, 40, 20};
    FakeWindow window;
    auto vouched = [&](const Box& b, Rect clip, int x, int y) {
        LayerPass pass = begin_layers(*window.model, b.x0, b.y0, b.x1, b.y1, b.tint, clip);
        return pass.unchanged(x, y, 1);
    };
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "never drawn";
    draw(window, a);
    EXPECT_TRUE(vouched(a, all, 3, 3));
    EXPECT_FALSE(vouched(Box{0, 0, 40, 20, 0x202020}, all, 3, 3)) << "another shape";
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "the other shape was the latest pass";
    draw(window, a);
    EXPECT_FALSE(vouched(a, {0, 0, 30, 20}, 3, 3)) << "another area drawn";
    draw(window, a);
    window.paint(0, 0, 4, 4, 0x0000FF);
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "repainted";
    EXPECT_TRUE(vouched(a, all, 20, 3)) << "the pass before looked only";
    draw(window, a);
    draw(window, Box{10, 2, 50, 8, 0x000030});
    EXPECT_FALSE(vouched(a, all, 1, 5)) << "another box drew in that tile row";
    EXPECT_TRUE(vouched(a, all, 1, 12)) << "but not in this one";
}

TEST(WindowLayersTest, chains_changed_without_a_visible_change_are_not_vouched_for) {
    // Boxes overlapping at (3, 3) change a pixel's chain while writing the
    // colour it already shows. The box whose link went must then stack anew
    // and blend once more instead of taking the window as its own output.
    const Box a{0, 0, 8, 8, 0x404040}, b{0, 0, 8, 9, 0x101010}, c{0, 0, 8, 10, 0x101010};
    constexpr std::uint32_t kDraw = 0xFF000000u;  // a step that draws its box
    struct Step {
        Box box;
        std::uint32_t paint = kDraw;  // else paints the box's area in this colour
    };
    struct Case {
        const char* name;
        std::uint32_t ground;
        std::vector<Step> steps;
        std::uint32_t last;  // what the final draw writes
    } cases[] = {
        // A 0x404040, B 0x303030; A pressed (same place) writes 0x303030 and
        // drops B; B over it.
        {"first link pressed",
         0,
         {{a}, {b}, {{0, 0, 8, 8, 0x303030}}, {b}},
         blend(0x303030, 0x101010)},
        // A 0x404040, B 0x303030, C 0x282828; B pressed writes 0x282828 and
        // drops C; C over it.
        {"second link pressed",
         0,
         {{a}, {b}, {c}, {{0, 0, 8, 9, 0x080808}}, {c}},
         blend(0x282828, 0x101010)},
        // On 0x404040 B writes 0x303030; the ground is painted again and C
        // starts a chain of its own there, writing 0x303030 too; B over it.
        {"repainted and restarted",
         0x404040,
         {{b}, {b, 0x404040}, {c}, {b}},
         blend(0x303030, 0x101010)},
    };
    for (const Case& t : cases) {
        FakeWindow window, expected;
        window.paint(0, 0, 8, 10, t.ground);
        expected.paint(0, 0, 8, 10, t.ground);
        for (const Step& step : t.steps) {
            const Box& box = step.box;
            if (step.paint != kDraw) {
                window.paint(box.x0, box.y0, box.x1, box.y1, step.paint);
                expected.paint(box.x0, box.y0, box.x1, box.y1, step.paint);
                continue;
            }
            const Rect all{box.x0, box.y0, box.x1, box.y1};
            draw_clipped(window, box, all, true);
            draw_clipped(expected, box, all, false);
        }
        EXPECT_EQ(window.at(3, 3), t.last) << t.name;
        EXPECT_EQ(window.pixels, expected.pixels) << t.name;
    }
}

TEST(WindowLayersTest, vouching_never_changes_a_pixel) {
    // Random frames of boxes (some clipped, some in other colours), repaints
    // and deep chains, drawn with and without the pieces
    // the layers vouch for: the windows must agree after every step.
    // Tints and grounds are few and related so that outputs often coincide.
    const std::uint32_t tints[] = {0x101010, 0x202020, 0x303030, 0x404040};
    const std::uint32_t grounds[] = {0x000000, 0x404040, 0x606060, 0xFFFFFF};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        struct Placed {
            Box box;
            Rect clip;
        };
        std::vector<Placed> placed;
        for (int i = 0; i < 6; ++i) {
            const int x = pick(24), y = pick(24);
            const Box b{x, y, x + 4 + pick(28), y + 4 + pick(20), tints[pick(4)]};
            placed.push_back({b, {b.x0, b.y0, b.x1, b.y1}});
        }
        FakeWindow window, expected;
        for (int step = 0; step < 300; ++step) {
            const int what = pick(10);
            if (what == 0) {
                const int x = pick(48), y = pick(40), w = 1 + pick(16), h = 1 + pick(16);
                const std::uint32_t colour = grounds[pick(4)];
                window.paint(x, y, x + w, y + h, colour);
                expected.paint(x, y, x + w, y + h, colour);
            } else if (what == 1) {
                Placed& p = placed[static_cast<std::size_t>(pick(6))];
                p.box.tint = tints[pick(4)];
            } else if (what == 2) {
                Placed& p = placed[static_cast<std::size_t>(pick(6))];
                p.clip = {p.box.x0 + pick(4), p.box.y0 + pick(4), p.box.x1 - pick(4),
                          p.box.y1 - pick(4)};
            } else {
                const auto i = static_cast<std::size_t>(pick(6));
                draw_clipped(window, placed[i].box, placed[i].clip, true);
                draw_clipped(expected, placed[i].box, placed[i].clip, false);
            }
            ASSERT_EQ(window.pixels, expected.pixels) << "seed " << seed << ", step " << step;
        }
    }
}

TEST(WindowLayersTest, layers_stay_bounded) {
    FakeWindow window;
    std::size_t most = 0;
    // 100 x 100 tiles of 16 x 16 pixels, one translucent pixel in each.
    for (int ty = 0; ty < 100; ++ty) {
        for (int tx = 0; tx < 100; ++tx) {
            const int x = tx * 16, y = ty * 16;
            draw(window, Box{x, y, x + 1, y + 1, 0x010101});
            most = std::max(most, window.model->layer_bytes);
        }
    }
    EXPECT_LE(most, max_layer_bytes + 4096);
    EXPECT_GT(window.model->layer_bytes, 0u);
    // A fill over everything drops every layer and frees them.
    window.paint(0, 0, 1600, 1600, 0);
    EXPECT_EQ(window.model->layer_bytes, 0u);
}

}  // namespace

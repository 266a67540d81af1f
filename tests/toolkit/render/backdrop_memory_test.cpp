// The backdrop memory that keeps redraws of composited shapes stable.
#include "toolkit/render/backdrop_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// A window as a sparse pixel map, and translucent shapes drawn onto it the
// way composite_box draws: each pixel blended over its resolved backdrop.
struct FakeWindow {
    std::map<std::pair<int, int>, std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        auto it = pixels.find({x, y});
        return it == pixels.end() ? 0xFFFFFFu : it->second;
    }
    void paint(int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) pixels[{x, y}] = colour;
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
// pieces of rows the memory vouches for, as composite_box does.
void draw_clipped(BackdropMemory& memory, FakeWindow& window, const Box& b,
                  BackdropMemory::Area clip, bool skip, unsigned long id = 1) {
    const int x0 = std::max(b.x0, clip.x0), x1 = std::min(b.x1, clip.x1);
    const int y0 = std::max(b.y0, clip.y0), y1 = std::min(b.y1, clip.y1);
    auto pass = memory.begin(nullptr, id, b.x0, b.y0, b.x1, b.y1, b.tint, clip);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1;) {
            const int end = std::min(x1, (x & ~15) + 16);
            std::vector<std::uint32_t> shown;
            for (int i = x; i < end; ++i) shown.push_back(window.at(i, y));
            if (!skip || !pass.unchanged(x, y, end - x, shown.data())) {
                for (int i = x; i < end; ++i) {
                    const std::uint32_t out = blend(pass.backdrop(i, y, window.at(i, y)), b.tint);
                    pass.wrote(out);
                    window.pixels[{i, y}] = out;
                }
            }
            x = end;
        }
    }
}

void draw(BackdropMemory& memory, FakeWindow& window, const Box& b, unsigned long id = 1) {
    draw_clipped(memory, window, b, {b.x0, b.y0, b.x1, b.y1}, false, id);
}

// Draws the frame once on a fresh window and `times` times on another, and
// compares the two.
void expect_stable(const std::vector<Box>& frame, int times, const char* name) {
    BackdropMemory first_memory, memory;
    FakeWindow first, redrawn;
    for (const Box& b : frame) draw(first_memory, first, b);
    for (int i = 0; i < times; ++i)
        for (const Box& b : frame) draw(memory, redrawn, b);
    EXPECT_EQ(redrawn.pixels, first.pixels) << name;
}

TEST(BackdropMemoryTest, redrawn_frames_equal_the_first_frame) {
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

TEST(BackdropMemoryTest, repainted_pixels_become_the_new_backdrop) {
    BackdropMemory memory;
    FakeWindow window;
    const Box a{0, 0, 8, 8, 0x101010};
    draw(memory, window, a);
    draw(memory, window, a);
    window.paint(0, 0, 4, 8, 0x0000FF);  // a widget repaints the left half
    draw(memory, window, a);
    draw(memory, window, a);
    EXPECT_EQ(window.at(1, 1), blend(0x0000FF, 0x101010));
    EXPECT_EQ(window.at(6, 1), blend(0xFFFFFF, 0x101010));
}

TEST(BackdropMemoryTest, box_redrawn_in_another_colour_replaces_its_predecessor) {
    // A pressed button: same place, other colours.
    BackdropMemory memory;
    FakeWindow window;
    const Box up{0, 0, 8, 8, 0x101010};
    const Box down{0, 0, 8, 8, 0x202020};
    for (int i = 0; i < 5; ++i) draw(memory, window, up);
    for (int i = 0; i < 5; ++i) draw(memory, window, down);
    EXPECT_EQ(window.at(3, 3), blend(0xFFFFFF, 0x202020));
    draw(memory, window, up);
    EXPECT_EQ(window.at(3, 3), blend(0xFFFFFF, 0x101010));
}

TEST(BackdropMemoryTest, shape_left_behind_stays_under_the_shapes_drawn_over_it) {
    // A box drawn once and never again (nothing repaints its place) is part
    // of the backdrop of the boxes that keep being drawn over it.
    BackdropMemory memory;
    FakeWindow window;
    const Box gone{0, 0, 10, 10, 0x010101};
    const Box b{5, 0, 15, 10, 0x100000}, c{0, 5, 10, 15, 0x001000};
    draw(memory, window, gone);
    const std::uint32_t under = window.at(7, 7);
    for (int i = 0; i < 20; ++i) {
        draw(memory, window, b);
        draw(memory, window, c);
    }
    EXPECT_EQ(window.at(7, 7), blend(blend(under, 0x100000), 0x001000));
}

TEST(BackdropMemoryTest, windows_are_remembered_apart) {
    BackdropMemory memory;
    FakeWindow one, two;
    const Box a{0, 0, 4, 4, 0x101010};
    draw(memory, one, a, 1);
    two.paint(0, 0, 4, 4, one.at(0, 0));  // shows what was written to the other window
    draw(memory, two, a, 2);
    // Shared memory would take that for its own output and blend over white.
    EXPECT_EQ(two.at(0, 0), blend(blend(0xFFFFFF, 0x101010), 0x101010));
}

// Draws b as a composite that cannot read the window: each pixel should
// show the blend over its assumed backdrop, and gets `instead` written (or
// not, when the write does not reach the screen).
void draw_blind(BackdropMemory& memory, FakeWindow& window, const Box& b, std::uint32_t instead,
                bool arrives, std::uint32_t unknown = 0xFFFFFF) {
    auto pass = memory.begin(nullptr, 1, b.x0, b.y0, b.x1, b.y1, b.tint, {b.x0, b.y0, b.x1, b.y1},
                             BackdropMemory::Sight::blind);
    for (int y = b.y0; y < b.y1; ++y) {
        for (int x = b.x0; x < b.x1; ++x) {
            pass.wrote_instead(blend(pass.assumed_backdrop(x, y, unknown), b.tint), instead);
            if (arrives) window.pixels[{x, y}] = instead;
        }
    }
}

TEST(BackdropMemoryTest, blind_passes_keep_the_chains_whether_their_writes_arrive_or_not) {
    const Box a{0, 0, 20, 20, 0x101010};
    const Box b{10, 5, 40, 25, 0x200000};  // overlaps a
    BackdropMemory first_memory;
    FakeWindow first;
    draw(first_memory, first, a);
    draw(first_memory, first, b);
    struct Case {
        const char* name;
        bool seen_first;  // drawn on the screen before the blind frames
        bool arrives;     // the blind writes reached the window
    } cases[] = {
        {"written", true, true}, {"lost", true, false}, {"never seen, written", false, true}};
    for (const Case& c : cases) {
        BackdropMemory memory;
        FakeWindow window;
        if (c.seen_first) {
            draw(memory, window, a);
            draw(memory, window, b);
        }
        for (int i = 0; i < 3; ++i) {
            draw_blind(memory, window, a, 0x0A0B0C, c.arrives);
            draw_blind(memory, window, b, 0x0C0B0A, c.arrives);
        }
        draw(memory, window, a);
        draw(memory, window, b);
        EXPECT_EQ(window.pixels, first.pixels) << c.name;
    }
}

TEST(BackdropMemoryTest, box_redrawn_over_a_deep_chain_drawn_once_blends_over_it) {
    // Six boxes over one spot, the first five drawn once, the sixth redrawn.
    BackdropMemory memory;
    FakeWindow window;
    for (int i = 0; i < 5; ++i) draw(memory, window, Box{i, i, 10 + i, 10 + i, 0x010101});
    const Box top{5, 5, 15, 15, 0x020202};
    draw(memory, window, top);
    const std::uint32_t once = window.at(9, 9);
    for (int i = 0; i < 10; ++i) draw(memory, window, top);
    EXPECT_EQ(window.at(9, 9), once);
}

// ---- pixels the memory vouches for ------------------------------------------

TEST(BackdropMemoryTest, redraw_over_an_unchanged_window_is_vouched_for) {
    const Box a{0, 0, 40, 20, 0x101010};
    const BackdropMemory::Area all{0, 0, 40, 20};
    BackdropMemory memory;
    FakeWindow window;
    auto vouched = [&](const Box& b, BackdropMemory::Area clip, int x, int y) {
        auto pass = memory.begin(nullptr, 1, b.x0, b.y0, b.x1, b.y1, b.tint, clip);
        const std::uint32_t shown = window.at(x, y);
        return pass.unchanged(x, y, 1, &shown);
    };
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "never drawn";
    draw(memory, window, a);
    EXPECT_TRUE(vouched(a, all, 3, 3));
    EXPECT_FALSE(vouched(Box{0, 0, 40, 20, 0x202020}, all, 3, 3)) << "another shape";
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "the other shape was the latest pass";
    draw(memory, window, a);
    EXPECT_FALSE(vouched(a, {0, 0, 30, 20}, 3, 3)) << "another area drawn";
    draw(memory, window, a);
    window.paint(0, 0, 4, 4, 0x0000FF);
    EXPECT_FALSE(vouched(a, all, 3, 3)) << "repainted";
    EXPECT_TRUE(vouched(a, all, 20, 3)) << "the pass before looked only";
    draw(memory, window, a);
    draw(memory, window, Box{10, 2, 50, 8, 0x000030}, 1);
    EXPECT_FALSE(vouched(a, all, 1, 5)) << "another box drew in that tile row";
    EXPECT_TRUE(vouched(a, all, 1, 12)) << "but not in this one";
}

TEST(BackdropMemoryTest, chains_changed_without_a_visible_change_are_not_vouched_for) {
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
        BackdropMemory memory, plain;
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
            const BackdropMemory::Area all{box.x0, box.y0, box.x1, box.y1};
            draw_clipped(memory, window, box, all, true);
            draw_clipped(plain, expected, box, all, false);
        }
        EXPECT_EQ(window.at(3, 3), t.last) << t.name;
        EXPECT_EQ(window.pixels, expected.pixels) << t.name;
    }
}

TEST(BackdropMemoryTest, vouching_never_changes_a_pixel) {
    // Random frames of boxes (some clipped, some in other colours), repaints
    // and deep chains, drawn with and without the pieces
    // the memory vouches for: the windows must agree after every step.
    // Tints and grounds are few and related so that outputs often coincide.
    const std::uint32_t tints[] = {0x101010, 0x202020, 0x303030, 0x404040};
    const std::uint32_t grounds[] = {0x000000, 0x404040, 0x606060, 0xFFFFFF};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        struct Placed {
            Box box;
            BackdropMemory::Area clip;
        };
        std::vector<Placed> placed;
        for (int i = 0; i < 6; ++i) {
            const int x = pick(24), y = pick(24);
            const Box b{x, y, x + 4 + pick(28), y + 4 + pick(20), tints[pick(4)]};
            placed.push_back({b, {b.x0, b.y0, b.x1, b.y1}});
        }
        BackdropMemory memory, plain;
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
                draw_clipped(memory, window, placed[i].box, placed[i].clip, true, 1);
                draw_clipped(plain, expected, placed[i].box, placed[i].clip, false, 1);
            }
            ASSERT_EQ(window.pixels, expected.pixels) << "seed " << seed << ", step " << step;
        }
    }
}

TEST(BackdropMemoryTest, memory_stays_bounded) {
    BackdropMemory memory;
    FakeWindow window;
    std::size_t most = 0;
    // 100 x 100 tiles of 16 x 16 pixels, one translucent pixel in each.
    for (int ty = 0; ty < 100; ++ty) {
        for (int tx = 0; tx < 100; ++tx) {
            const int x = tx * 16, y = ty * 16;
            draw(memory, window, Box{x, y, x + 1, y + 1, 0x010101});
            most = std::max(most, memory.tile_count());
        }
    }
    EXPECT_LE(most, 4097u);
    EXPECT_GT(memory.tile_count(), 0u);
    memory.clear();
    EXPECT_EQ(memory.tile_count(), 0u);
}

}  // namespace

// The backdrop memory that keeps redraws of composited shapes stable.
#include "toolkit/render/backdrop_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

void draw(BackdropMemory& memory, FakeWindow& window, const Box& b, unsigned long id = 1) {
    auto pass = memory.begin(nullptr, id, b.x0, b.y0, b.x1, b.y1, b.x0, b.x1);
    for (int y = b.y0; y < b.y1; ++y) {
        for (int x = b.x0; x < b.x1; ++x) {
            const std::uint32_t out = blend(pass.backdrop(x, y, window.at(x, y)), b.tint);
            pass.wrote(out);
            window.pixels[{x, y}] = out;
        }
    }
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
        {"deeper than remembered", {a, b, c, d, e}},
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

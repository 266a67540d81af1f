// gtest first: Xlib defines None and Bool as macros that break its headers.
#include <gtest/gtest.h>

#include "toolkit/widgets/button.h"

#include "framework/themes.h"
#include "tests/toolkit/widgets/widget_fixture.h"
#include "toolkit/render/rounded.h"

#include <cstdlib>
#include <string>
#include <vector>

// Fonts stay loaded for the life of the process (the font cache keys on
// them), so LeakSanitizer would report the structures Xlib allocated for
// them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// Splits a 0xRRGGBB pixel into its channels and compares each one separately, so an error in one
// channel can't be offset by another. With tolerance 20, 0x64C832 (100, 200, 50) matches {110,
// 190, 60} but not {121, 200, 50}.
bool near(std::uint32_t pixel, RgbTriple c, int tolerance) {
    const int r = static_cast<int>(pixel >> 16 & 0xFF);
    const int g = static_cast<int>(pixel >> 8 & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance &&
           std::abs(b - c.b) <= tolerance;
}

}  // namespace

// Response 0 means there is nothing to record: responded stays false and last_response keeps its
// old value. Any other value is recorded, negative ones included. The cases without a click leave
// on_click unset, so activate() must also cope with having no handler.
TEST(ButtonActivate, response_bookkeeping_comes_before_the_click) {
    struct Case {
        const char* name;
        int response;
        bool with_click;
        bool responded;
        int last_response;  // starts at 7
    } cases[] = {
        {"no response, with click", 0, true, false, 7},
        {"no response, no click", 0, false, false, 7},
        {"response 5, with click", 5, true, true, 5},
        {"response 5, no click", 5, false, true, 5},
        {"negative response", -3, true, true, -3},
    };
    for (const Case& c : cases) {
        Button button;
        button.response = c.response;
        // None of the cases use 7 as a response, so finding it afterwards proves that activate()
        // left the field alone.
        button.last_response = 7;
        std::vector<bool> seen_responded;
        // Stores what responded holds at the moment of the call. The vector's length also counts
        // the calls, so one comparison checks both order and number.
        if (c.with_click) button.on_click = [&] { seen_responded.push_back(button.responded); };
        button.activate();
        EXPECT_EQ(button.responded, c.responded) << c.name;
        EXPECT_EQ(button.last_response, c.last_response) << c.name;
        if (c.with_click) {
            // Exactly one call, made after the response was recorded.
            EXPECT_EQ(seen_responded, std::vector<bool>{c.responded}) << c.name;
        }
    }
}

// Nothing is reset between the two calls, so an earlier activation must not keep a later one from
// reaching the handler.
TEST(ButtonActivate, every_activation_runs_the_click_once) {
    Button button;
    int calls = 0;
    button.on_click = [&] { ++calls; };
    button.activate();
    button.activate();
    EXPECT_EQ(calls, 2);
}

TEST(ButtonActivate, click_may_replace_its_own_action) {
    Button button;
    int first = 0, second = 0;
    // The handler assigns to the very member it is being called through. The first activation has
    // to finish with the old action and the second has to run the new one, giving one call each.
    button.on_click = [&] {
        ++first;
        button.on_click = [&] { ++second; };
    };
    button.activate();
    button.activate();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

class ButtonDraw : public WidgetDrawTest {
protected:
    // 40, 50, 160 x 34: right 200, bottom 84, centre (120, 67).
    Button make_button(const std::string& caption, int x = 40, int y = 50, int w = 160,
                       int h = 34) {
        // The button receives the address of the fixture's styles, so a draw that wrote to its
        // style would change it for later draws too.
        Button button(display, screen, window, gc, &styles, x, y, w, h);
        button.text = caption;
        return button;
    }

    // Several tests draw more than once into the same window. Clearing first keeps pixels of an
    // earlier state from satisfying, or spoiling, the checks on the next one.
    void draw_fresh(Button& button) {
        clear();
        button.draw();
    }
};

// The caption is empty so that no ink can cover the sampled centre pixel. The second sample, (45,
// 55), lies near the corner and shows that the fill isn't limited to the middle.
TEST_F(ButtonDraw, face_fills_in_background_and_pressed_face_in_shade) {
    Button button = make_button("");
    draw_fresh(button);
    {
        Capture c(display, window, 0, 0, 480, 240);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.at(120, 67), packed(face_rgb));
        EXPECT_EQ(c.at(45, 55), packed(face_rgb));
        // The plain outline runs along the edges, the right column and bottom row included.
        EXPECT_EQ(c.at(40, 67), packed(line_rgb));
        EXPECT_EQ(c.at(200, 67), packed(line_rgb));
        EXPECT_EQ(c.at(120, 50), packed(line_rgb));
        EXPECT_EQ(c.at(120, 84), packed(line_rgb));
        // Right and bottom are inclusive, so column 201 and row 85 are the first ones beyond the
        // button.
        EXPECT_EQ(c.at(201, 67), window_background);
        EXPECT_EQ(c.at(120, 85), window_background);
    }

    button.pressed = true;
    draw_fresh(button);
    Capture c(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.at(120, 67), packed(shade_rgb));
    EXPECT_EQ(c.at(45, 55), packed(shade_rgb));
    EXPECT_EQ(c.at(40, 67), packed(line_rgb));
    // The swap lives in the draw's copy only.
    EXPECT_TRUE(button.pressed);
    // Both forms of the background colour, the allocated pixel and the RGB triple, must still be
    // those of the unpressed face after a pressed draw.
    EXPECT_EQ(styles.styles[0].background(), alloc_color(display, screen, 30, 160, 60));
    EXPECT_EQ(styles.styles[0].rgb[slot_background], face_rgb);
}

TEST_F(ButtonDraw, composited_pressed_face_takes_the_shade_colour) {
    unsetenv("PANEKIT_ROUNDED");
    // The look is global state reached by reference. The whole object is copied here and put back
    // before the checks, so later tests don't inherit the rounded look.
    RoundedLook saved = rounded_look();
    rounded_look().look_enabled = true;
    Button button = make_button("");
    draw_fresh(button);
    const std::uint32_t normal = pixel_at(display, window, 120, 67);
    button.pressed = true;
    draw_fresh(button);
    const std::uint32_t pressed = pixel_at(display, window, 120, 67);
    rounded_look() = saved;
    // The gradient moves the centre a few steps away from the flat colour.
    EXPECT_TRUE(near(normal, face_rgb, 20)) << std::hex << normal;
    EXPECT_TRUE(near(pressed, shade_rgb, 20)) << std::hex << pressed;
}

TEST_F(ButtonDraw, hover_outline_lies_one_pixel_inside) {
    Button button = make_button("");
    draw_fresh(button);
    // Without hover, column 41 shows the face, so the line found there later can only come from
    // the hover outline.
    EXPECT_EQ(pixel_at(display, window, 41, 67), packed(face_rgb));

    button.hovered = true;
    draw_fresh(button);
    Capture c(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(c.ok());
    // One pixel inside 40..200 by 50..84 gives columns 41 and 199 and rows 51 and 83. The points
    // cover each side and two opposite corners.
    for (auto [x, y] : {std::pair{41, 67}, {199, 67}, {120, 51}, {120, 83}, {41, 51}, {199, 83}}) {
        EXPECT_EQ(c.at(x, y), packed(line_rgb)) << x << "," << y;
    }
    // The next pixels inwards are still face, which pins the outline to a thickness of one.
    EXPECT_EQ(c.at(42, 67), packed(face_rgb));
    EXPECT_EQ(c.at(198, 67), packed(face_rgb));
    EXPECT_EQ(c.at(120, 52), packed(face_rgb));
}

TEST_F(ButtonDraw, focus_outline_lies_three_pixels_inside_and_over_the_caption) {
    // Forty wide letters don't fit into 160 pixels, so the caption is cut and spreads over the
    // available width, up to where the focus ring runs.
    Button button = make_button(std::string(40, 'W'));
    draw_fresh(button);
    int caption_rows_on_ring = 0;
    {
        Capture c(display, window, 0, 0, 480, 240);
        ASSERT_TRUE(c.ok());
        for (int y = 53; y <= 81; ++y) caption_rows_on_ring += c.at(43, y) == packed(ink_rgb);
        EXPECT_EQ(c.at(43, 53), packed(face_rgb));
    }
    // The elided caption reaches column 43, where the ring will run.
    ASSERT_GT(caption_rows_on_ring, 0);

    button.focused = true;
    draw_fresh(button);
    Capture c(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(c.ok());
    // Three pixels inside gives columns 43 and 197 and rows 53 and 81. Checking every pixel
    // matters here: a caption drawn after the ring would leave ink in column 43.
    for (int y = 53; y <= 81; ++y) {
        EXPECT_EQ(c.at(43, y), packed(line_rgb)) << "left, row " << y;
        EXPECT_EQ(c.at(197, y), packed(line_rgb)) << "right, row " << y;
    }
    for (int x = 43; x <= 197; ++x) {
        EXPECT_EQ(c.at(x, 53), packed(line_rgb)) << "top, column " << x;
        EXPECT_EQ(c.at(x, 81), packed(line_rgb)) << "bottom, column " << x;
    }
    EXPECT_EQ(c.at(42, 67), packed(face_rgb));
    // Sampled at the ring's inner corner rather than at mid-height, where caption ink could lie.
    EXPECT_EQ(c.at(44, 54), packed(face_rgb));
}

TEST_F(ButtonDraw, outlines_of_tiny_buttons_collapse_instead_of_wrapping) {
    struct Case {
        const char* name;
        int width;
        bool hovered, focused;
        int inset;
    } cases[] = {
        {"2 px hovered", 2, true, false, 1},
        {"1 px hovered", 1, true, false, 1},
        {"4 px focused", 4, false, true, 3},
        {"3 px focused", 3, false, true, 3},
    };
    // The outline's width is the button's width less twice the inset: 2 - 2 = 0, 1 - 2 = -1, 4 - 6
    // = -2 and 3 - 6 = -3. Xlib takes widths as unsigned, so a negative one has to be raised to
    // zero before the call.
    for (const Case& c : cases) {
        Button button = make_button("", 300, 50, c.width, 34);
        button.hovered = c.hovered;
        button.focused = c.focused;
        draw_fresh(button);
        Capture cap(display, window, 0, 0, 480, 240);
        ASSERT_TRUE(cap.ok());
        // A zero-width rectangle is a vertical line; a width that went
        // negative would have become a line across the window.
        EXPECT_EQ(cap.at(300 + c.inset, 67), packed(line_rgb)) << c.name;
        // Columns 360 and 470 lie well to the right of the button, on the row of the outline's top
        // edge, where an overlong edge would pass.
        EXPECT_EQ(cap.at(360, 50 + c.inset), window_background) << c.name;
        EXPECT_EQ(cap.at(470, 50 + c.inset), window_background) << c.name;
    }
}

TEST_F(ButtonDraw, caption_is_centred_on_the_face) {
    for (const char* caption : {"Stop", "Show example data", "i"}) {
        Button button = make_button(caption);
        draw_fresh(button);
        Capture c(display, window, 0, 0, 480, 240);
        ASSERT_TRUE(c.ok());
        const std::string text = caption;
        // The width sets the left edge by integer division: a caption 25 pixels wide would start
        // at 40 + 135 / 2 = 107.
        const int w = XTextWidth(font, text.data(), static_cast<int>(text.size()));
        // Baseline 50 + (34 + ascent - descent) / 2.
        const InkBox want = expected_ink(font, text, 40 + (160 - w) / 2,
                                         50 + (34 + font->ascent - font->descent) / 2);
        // Only ink-coloured pixels count, so the button's outline doesn't widen the box.
        const InkBox got = c.box_of(packed(ink_rgb));
        ASSERT_FALSE(got.empty()) << caption;
        EXPECT_EQ(got.x0, want.x0) << caption;
        EXPECT_EQ(got.x1, want.x1) << caption;
        EXPECT_EQ(got.y0, want.y0) << caption;
        EXPECT_EQ(got.y1, want.y1) << caption;
    }
}

TEST_F(ButtonDraw, disabled_caption_is_fixed_grey_whatever_the_theme) {
    // A theme is current only while the button is constructed and is cleared before the draw, so
    // nothing taken from it at construction may show in the disabled caption.
    current_theme() = &theme_catalogue()[0];
    Button button = make_button("Stop");
    current_theme() = nullptr;
    button.enabled = false;
    draw_fresh(button);
    Capture c(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(c.ok());
    const InkBox grey = c.box_of(packed(RgbTriple{140, 140, 140}));
    const int w = XTextWidth(font, "Stop", 4);
    const InkBox want = expected_ink(font, "Stop", 40 + (160 - w) / 2,
                                     50 + (34 + font->ascent - font->descent) / 2);
    ASSERT_FALSE(grey.empty());
    EXPECT_EQ(grey.x0, want.x0);
    EXPECT_EQ(grey.y1, want.y1);
    // No pixel may keep the normal ink colour, and the face itself stays unchanged: only the
    // caption turns grey.
    EXPECT_TRUE(c.box_of(packed(ink_rgb)).empty());
    EXPECT_EQ(c.at(120, 52), packed(face_rgb));
}

// The caption of a button lower than its font stays within the button.
TEST_F(ButtonDraw, caption_of_a_low_button_stays_inside_it) {
    // With a height of 6 the button spans rows 50 to 56, too few for the font, so the text has to
    // be cut off at the edges.
    Button button = make_button("Stop", 40, 50, 160, 6);
    draw_fresh(button);
    Capture capture(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(capture.ok());
    long outside = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 480; ++x) {
            // The plain outline runs along the right column and bottom row.
            const bool in =
                x >= button.left && x <= button.right && y >= button.top && y <= button.bottom;
            // Adds one for each changed pixel beyond the button's inclusive bounds, so a single
            // check covers the whole capture.
            outside += !in && capture.at(x, y) != window_background;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(capture.box_of(packed(ink_rgb)).count, 0);  // some of the caption shows
}

TEST_F(ButtonDraw, invisible_button_sends_nothing_and_does_not_flush) {
    Button button = make_button("Hidden");
    button.visible = false;
    // Focus and press would each add drawing of their own, so visibility has to be tested ahead of
    // both.
    button.focused = true;
    button.pressed = true;
    // Puts a request into Xlib's output buffer. If draw() flushed, the buffer would be empty
    // afterwards; an unchanged amount shows that it neither flushed nor queued anything.
    XNoOp(display);
    const long pending = pending_output(display);
    ASSERT_GT(pending, 0);
    EXPECT_EQ(requests_sent([&] { button.draw(); }), 0u);
    EXPECT_EQ(pending_output(display), pending);
    XSync(display, False);
    EXPECT_EQ(pixel_at(display, window, 120, 67), window_background);
}

TEST_F(ButtonDraw, visible_button_ends_with_a_flush) {
    Button button = make_button("Stop");
    button.draw();
    // Has to be read straight after the draw, because fetching a pixel would flush the buffer by
    // itself and hide a missing flush.
    EXPECT_EQ(pending_output(display), 0);
}

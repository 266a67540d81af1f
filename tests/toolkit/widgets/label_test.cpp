// gtest first: Xlib defines None and Bool as macros that break its headers.
#include <gtest/gtest.h>

#include "toolkit/widgets/label.h"

#include "framework/themes.h"
#include "tests/toolkit/widgets/widget_fixture.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/text.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// Fonts stay loaded for the life of the process (the font cache keys on
// them), so LeakSanitizer would report the structures Xlib allocated for
// them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

using Lines = std::vector<std::string>;

// Ten pixels per byte, so widths in the tables can be read off the strings.
int ten_per_byte(std::string_view s) { return static_cast<int>(s.size()) * 10; }

// An empty box has no meaningful corners, so it is passed over instead of entering the minimum and
// maximum. The corners are inclusive pixel positions.
InkBox union_of(const InkBox& a, const InkBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return InkBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                  std::max(a.y1, b.y1), a.count + b.count};
}

// Compares the four corners and leaves the pixel count out, so callers may pass any count. The
// assertion returns from this helper only; the calling test carries on with its next case.
void expect_box(const InkBox& got, const InkBox& want, const std::string& what) {
    ASSERT_FALSE(got.empty()) << what << ": nothing drawn";
    EXPECT_EQ(got.x0, want.x0) << what;
    EXPECT_EQ(got.y0, want.y0) << what;
    EXPECT_EQ(got.x1, want.x1) << what;
    EXPECT_EQ(got.y1, want.y1) << what;
}

}  // namespace

// The text is read from the left: two markers in a row give one literal marker, and a marker
// without a partner disappears, also at the end of the text. So three markers give one, and four
// give two.
TEST(LabelMnemonics, markers_are_removed_and_doubled_ones_kept_once) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"&&", "&"},
        {"&File", "File"},
        {"Save&", "Save"},
        {"&", ""},
        {"R&&D &Tools", "R&D Tools"},
        {"a&&&b", "a&b"},  // a pair, then a lone marker before b
        {"&&&", "&"},
        {"& x", " x"},
        {"&&&&", "&&"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_mnemonics(c.text), c.shown) << c.text;
}

// Words are split at single spaces, and a word joins the line if line, space and word together are
// no wider than the limit. At ten pixels per byte "aa bb" measures 50, so it fits 50 and breaks at
// 49. Two spaces hold an empty word between them: "a" plus the empty word is "a ", 20 pixels wide.
// A leading empty word vanishes because the next word replaces an empty line instead of joining
// it.
TEST(LabelLines, split_follows_the_greedy_word_rule) {
    struct Case {
        const char* name;
        const char* text;
        bool mnemonic;
        bool wrap;
        int avail;
        Lines lines;
    } cases[] = {
        {"unwrapped text is one line", "one two three", true, false, 10, {"one two three"}},
        {"newlines are not special", "a\nb", true, false, 0, {"a\nb"}},
        {"empty unwrapped text", "", true, false, 100, {""}},
        {"mnemonic off keeps doubled markers", "R&&D", false, false, 100, {"R&&D"}},
        {"mnemonic on strips before splitting", "&Open &&Save", true, true, 100, {"Open &Save"}},
        {"stripped text is what is measured", "&a &b", true, true, 30, {"a b"}},
        {"mnemonic wrap", "&Open &&Save", true, true, 40, {"Open", "&Save"}},
        {"all words fit", "aa bb cc", true, true, 80, {"aa bb cc"}},
        {"exact fit stays on the line", "aa bb cc", true, true, 50, {"aa bb", "cc"}},
        {"one pixel short breaks", "aa bb cc", true, true, 49, {"aa", "bb", "cc"}},
        {"wide first word stays whole", "abcdefgh ij", true, true, 30, {"abcdefgh", "ij"}},
        {"wide later word gets its own line", "ab abcdefgh ij", true, true, 30,
         {"ab", "abcdefgh", "ij"}},
        {"double space is an empty word", "a  b", true, true, 100, {"a  b"}},
        {"double space at a break", "a  b", true, true, 20, {"a ", "b"}},
        {"trailing space joins the last line", "ab ", true, true, 100, {"ab "}},
        {"trailing space that does not fit", "ab ", true, true, 20, {"ab", ""}},
        {"leading space is dropped", " ab", true, true, 100, {"ab"}},
        {"only a space", " ", true, true, 100, {""}},
        {"empty wrapped text", "", true, true, 100, {""}},
        {"negative width breaks every word", "a b c", true, true, -5, {"a", "b", "c"}},
        {"newline inside a word", "a\nb c", true, true, 30, {"a\nb", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_label_lines(c.text, c.mnemonic, c.wrap, c.avail, ten_per_byte), c.lines)
            << c.name;
    }
}

TEST(LabelLines, only_candidates_with_a_joining_space_are_measured) {
    std::vector<std::string> measured;
    const auto recording = [&](std::string_view s) {
        measured.emplace_back(s);
        return ten_per_byte(s);
    };
    split_label_lines("aa bb cc", true, true, 50, recording);
    // "aa bb" is measured and fits, then "aa bb cc" is measured and does not. "cc" starts a new
    // line unmeasured, because a line's first word stays there whatever its width.
    EXPECT_EQ(measured, (Lines{"aa bb", "aa bb cc"}));

    measured.clear();
    split_label_lines("longsingleword", true, true, 10, recording);
    split_label_lines("one two", true, false, 10, recording);
    // A single word and unwrapped text leave no break to decide, so the measuring function is not
    // called at all.
    EXPECT_TRUE(measured.empty());
}

// Draws labels into the fixture's real window and reads the pixels back. The labels point at the
// fixture's styles, so a change to styles is seen by the next draw.
class LabelDraw : public WidgetDrawTest {
protected:
    // Passes the text through set_text, so a label starts each test without a selection.
    Label make_label(int x, int y, int w, int h, const std::string& text) {
        Label label(display, screen, window, gc, &styles, x, y, w, h);
        label.set_text(text);
        return label;
    }

    // Clears the window, draws, and returns the ink of `rgb` in the window.
    InkBox draw_and_find(Label& label, std::uint32_t rgb) {
        clear();
        label.draw();
        Capture capture(display, window, 0, 0, 480, 240);
        // EXPECT is used because a gtest ASSERT cannot return from a function that yields a value.
        // A failed capture is reported here and gives an empty box, so a test that expects no ink
        // must rely on this check.
        EXPECT_TRUE(capture.ok());
        return capture.ok() ? capture.box_of(rgb) : InkBox{};
    }

    int text_px(const std::string& s) const { return XTextWidth(font, s.data(), int(s.size())); }
    // The rows of the font plus 2 pixels of spacing, 13 + 2 = 15 with the test font. The tests
    // below use that 15 directly.
    int line_height() const { return font->ascent + font->descent + 2; }
};

TEST_F(LabelDraw, set_text_clears_the_selection) {
    Label label = make_label(0, 0, 100, 20, "x");
    label.selection_start = 0;
    label.selection_end = 1;
    label.set_text("other");
    EXPECT_EQ(label.text, "other");
    // The offsets counted bytes of the old text and would select unrelated bytes in the new one;
    // -1 means no selection.
    EXPECT_EQ(label.selection_start, -1);
    EXPECT_EQ(label.selection_end, -1);
}

TEST_F(LabelDraw, lines_sit_at_the_aligned_pen_position_and_baseline) {
    // The positions below are worked out for a 13 pixel font. Stopping here tells a different font
    // apart from a layout error.
    ASSERT_EQ(font_height(styles.styles[0]), 13);
    const std::string text = "Hxg|";
    const int w = text_px(text);
    const int left = 20, top = 30, width = 300, height = 60;
    struct Case {
        double h_align, v_align;
    } cases[] = {{0.0, 0.0}, {0.0, 0.5}, {0.5, 0.5}, {1.0, 1.0}, {0.25, 0.75}};
    for (const Case& c : cases) {
        Label label = make_label(left, top, width, height, text);
        label.h_align = c.h_align;
        label.v_align = c.v_align;
        // Free width 300 - 2 * 2 inset, free height 60 - 15; offsets truncate.
        const int x = left + 2 + static_cast<int>((width - 4 - w) * c.h_align);
        // With a vertical factor of 0.75 the free 45 pixels give 33.75, so the line starts 33
        // below the top. Adding the font's ascent turns this top edge into the baseline that X
        // draws text on.
        const int y = top + static_cast<int>((height - 15) * c.v_align);
        expect_box(draw_and_find(label, packed(ink_rgb)),
                   expected_ink(font, text, x, y + font->ascent),
                   "h " + std::to_string(c.h_align) + " v " + std::to_string(c.v_align));
    }
}

TEST_F(LabelDraw, centred_block_truncates_the_half_pixel_toward_zero) {
    // (60 - 15) / 2 = 22.5 gives 22; three lines in 40 px give -2.5, so -2.
    Label one = make_label(20, 30, 300, 60, "H");
    expect_box(draw_and_find(one, packed(ink_rgb)), expected_ink(font, "H", 22, 52 + font->ascent),
               "one line");

    // The inner width is 30 - 4 = 26 pixels, too narrow for two of the words, so each gets its own
    // line. The block is 45 high in a label of 40.
    Label three = make_label(40, 100, 30, 40, "AAA BBB CCC");
    three.wrap = true;
    // 100 - 2, since -2.5 is truncated toward zero; rounding down would give 97. The second line
    // follows 15 pixels lower.
    const int y0 = 98;
    const InkBox want = union_of(expected_ink(font, "AAA", 42, y0 + font->ascent),
                                 expected_ink(font, "BBB", 42, y0 + 15 + font->ascent));
    // The third line would end at 98 + 45 > 140 and is left out.
    expect_box(draw_and_find(three, packed(ink_rgb)), want, "three lines");
}

TEST_F(LabelDraw, wide_line_never_starts_left_of_the_inset) {
    const std::string text = "WWWWWWWWWWWW";
    Label label = make_label(100, 30, 40, 30, text);
    // The free width is negative here, and right alignment would push the start out on the left.
    // The offset is held at 0 instead, so the text begins at 100 + 2 = 102.
    label.h_align = 1.0;
    const InkBox got = draw_and_find(label, packed(ink_rgb));
    // The ink is cut at the label's right edge.
    InkBox want = expected_ink(font, text, 102, 37 + font->ascent);
    // Makes sure the full text really reaches past the label; otherwise the cut edge set below
    // would test nothing. The right edge is exclusive, so 139 is the last column that may hold
    // ink.
    ASSERT_GT(want.x1, label.right - 1);
    want.x1 = label.right - 1;
    expect_box(got, want, "right-aligned overflow");
}

// Nothing clears beyond a label's rectangle, so nothing may be drawn there:
// not a line wider than the label, a block taller than it, or a highlight.
TEST_F(LabelDraw, text_and_highlight_stay_inside_the_rectangle) {
    struct Case {
        const char* name;
        const char* text;
        bool wrap;
        int height;
        int selection_end;
    };
    // Each case overflows in its own way: across the right edge with text, above and below with a
    // centred block, and across the right edge with the highlight.
    const Case cases[] = {
        {"wider_line", "WWWWWWWWWWWWWWWW", false, 30, -1},
        {"taller_block", "Hg Hg Hg Hg Hg", true, 20, -1},
        {"highlight_past_the_edge", "WWWWWWWWWWWWWWWW", false, 30, 16},
    };
    for (const Case& c : cases) {
        Label label = make_label(100, 60, 60, c.height, c.text);
        label.wrap = c.wrap;
        label.v_align = 0.5;
        label.selectable = c.selection_end > 0;
        label.selection_start = c.selection_end > 0 ? 0 : -1;
        label.selection_end = c.selection_end;
        clear();
        label.draw();
        Capture capture(display, window, 0, 0, 480, 240);
        ASSERT_TRUE(capture.ok());
        long inside = 0, outside = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 480; ++x) {
                // Compares with the background instead of the text colour, so stray pixels of the
                // highlight count as well.
                if (capture.at(x, y) == window_background) continue;
                const bool in = x >= label.left && x < label.right && y >= label.top &&
                                y < label.bottom;
                ++(in ? inside : outside);
            }
        }
        // Guards against a pass by drawing nothing, where the count outside would also be 0.
        EXPECT_GT(inside, 0) << c.name;
        EXPECT_EQ(outside, 0) << c.name;
    }
    // The clip went with the draw: the next drawing reaches the whole canvas.
    XSetForeground(display, gc, packed(shade_rgb));
    XFillRectangle(display, window, gc, 0, 0, canvas_width, canvas_height);
    // This pixel lies outside the last label, which starts at (100, 60), so it is painted only if
    // the draw has removed its clip from the shared GC.
    EXPECT_EQ(pixel_at(display, window, 5, 5), packed(shade_rgb));
}

// A clip costs requests to set and take off, and keeps the window model
// from knowing what a composite through the GC paints: only a label whose
// text or highlight would reach past its rectangle sets one. Each case is
// drawn in a rectangle it fits and in one it overflows.
TEST_F(LabelDraw, only_a_label_that_would_overflow_sets_a_clip) {
    struct Case {
        const char* name;
        const char* text;
        bool wrap;
        int fitting_width, fitting_height, overflowing_width, overflowing_height;
        int selection_end;
    };
    // The wrapped block overflows at 40 pixels through its long word, which stays whole because
    // lines break only at spaces. A wrapped label can therefore need a clip for its width even
    // when its height fits.
    const Case cases[] = {
        {"one line", "Hxg|", false, 120, 30, 20, 30, -1},
        {"wrapped block", "Hg WWWWWWWWWW Hg", true, 90, 60, 40, 60, -1},
        {"highlight", "WWWW", false, 120, 30, 15, 30, 4},
    };
    for (const Case& c : cases) {
        unsigned long sent[2] = {};
        for (int overflowing = 0; overflowing < 2; ++overflowing) {
            Label label = make_label(100, 60, overflowing ? c.overflowing_width : c.fitting_width,
                                     overflowing ? c.overflowing_height : c.fitting_height,
                                     c.text);
            label.wrap = c.wrap;
            label.selectable = c.selection_end > 0;
            label.selection_start = c.selection_end > 0 ? 0 : -1;
            label.selection_end = c.selection_end;
            clear();
            label.draw();  // the GC's font and colours are set from here on
            // Counts the second of two identical draws. The first would include requests that set
            // up the GC, and those would blur the comparison.
            sent[overflowing] = requests_sent([&] { label.draw(); });
        }
        // A label that drew nothing would send 0 requests and pass the comparison below for the
        // wrong reason.
        EXPECT_GT(sent[0], 0u) << c.name;
        EXPECT_LT(sent[0], sent[1]) << c.name;
    }
}

TEST_F(LabelDraw, rounded_look_widens_the_inset) {
    unsetenv("PANEKIT_ROUNDED");
    // Saves the whole record, since the look is shared by the process. It is put back after the
    // two draws and before the checks, so a failed check cannot leave it changed.
    RoundedLook saved = rounded_look();
    rounded_look().look_enabled = true;
    const std::string text = "Hx";
    Label left_aligned = make_label(20, 30, 200, 30, text);
    Label right_aligned = make_label(20, 30, 200, 30, text);
    right_aligned.h_align = 1.0;
    const InkBox got_left = draw_and_find(left_aligned, packed(ink_rgb));
    const InkBox got_right = draw_and_find(right_aligned, packed(ink_rgb));
    rounded_look() = saved;
    // lround(16 * 0.9) = 14 on each side with the 13 px font.
    expect_box(got_left, expected_ink(font, text, 34, 37 + font->ascent), "left");
    // Right alignment uses the same 14 pixel inset: the text ends at 20 + 200 - 14 = 206, and its
    // start is found by taking off its width.
    expect_box(got_right, expected_ink(font, text, 20 + 200 - 14 - text_px(text), 37 + font->ascent),
               "right");
}

TEST_F(LabelDraw, selection_highlight_covers_the_selected_bytes) {
    // The label's highlight colour when no theme is selected. Searching for this colour finds the
    // highlight alone, apart from the text.
    const std::uint32_t highlight = packed(RgbTriple{160, 190, 230});
    struct Case {
        const char* name;
        const char* text;
        int start, end;
        const char* prefix;    // bytes of the stored text before the highlight
        const char* selected;  // bytes the highlight spans
    } cases[] = {
        {"a word", "Hello world", 6, 11, "Hello ", "world"},
        {"from the start", "Hello world", 0, 1, "", "H"},
        {"end past the text", "Hello", 2, 50, "He", "llo"},
        // Offsets count stored bytes, markers included.
        {"stored offsets", "&Hello world", 7, 12, "&Hello ", "world"},
    };
    for (const Case& c : cases) {
        Label label = make_label(20, 30, 300, 30, c.text);
        label.selectable = true;
        label.selection_start = c.start;
        label.selection_end = c.end;
        const int x = 22 + text_px(c.prefix);
        const int y = 37;  // 30 + trunc((30 - 15) * 0.5)
        // The highlight leaves one row free at the top and one at the bottom of the 15 pixel line,
        // so it covers rows 38 to 50. The right corner is inclusive, hence the - 1. The final 1
        // only makes the box non-empty and is not compared.
        expect_box(draw_and_find(label, highlight),
                   InkBox{x, y + 1, x + text_px(c.selected) - 1, y + line_height() - 2, 1}, c.name);
    }
}

TEST_F(LabelDraw, no_highlight_unless_selectable_ordered_and_one_line) {
    const std::uint32_t highlight = packed(RgbTriple{160, 190, 230});
    struct Case {
        const char* name;
        bool selectable, wrap;
        int start, end;
        int height;
    } cases[] = {
        {"not selectable", false, false, 0, 3, 30},
        {"empty range", true, false, 3, 3, 30},
        {"reversed range", true, false, 3, 2, 30},
        {"negative start", true, false, -1, 3, 30},
        {"wrapped into two lines", true, true, 0, 3, 40},
        {"line taller than the label", true, false, 0, 3, 10},
        {"start past the end of the text", true, false, 20, 25, 30},
    };
    for (const Case& c : cases) {
        Label label = make_label(20, 30, 60, c.height, "abc defghij");
        label.selectable = c.selectable;
        label.wrap = c.wrap;
        label.selection_start = c.start;
        label.selection_end = c.end;
        EXPECT_TRUE(draw_and_find(label, highlight).empty()) << c.name;
    }
}

// NaN passes through a multiplication, and converting it to int is undefined in C++, so the factor
// has to be replaced before the offset is computed. Acting as 0, it leaves the text at 20 + 2 and
// at the top, 30.
TEST_F(LabelDraw, nan_alignments_fall_back_to_the_start) {
    const double nan = std::nan("");
    Label label = make_label(20, 30, 300, 60, "Hx");
    label.h_align = nan;
    label.v_align = nan;
    expect_box(draw_and_find(label, packed(ink_rgb)), expected_ink(font, "Hx", 22, 30 + font->ascent),
               "nan");
    // Absurd factors move the text out of sight without misbehaving.
    label.h_align = 1e300;
    label.v_align = -1e300;
    // The product of a free width and 1e300 does not fit an int either, so it must be limited
    // before the conversion.
    EXPECT_TRUE(draw_and_find(label, packed(ink_rgb)).empty());
}

TEST_F(LabelDraw, disabled_text_uses_the_disabled_colour) {
    Label label = make_label(20, 30, 300, 30, "Disabled");
    label.enabled = false;
    const InkBox want = expected_ink(font, "Disabled", 22, 37 + font->ascent);
    expect_box(draw_and_find(label, packed(RgbTriple{140, 140, 140})), want, "default grey");
    // The disabled colour replaces the normal one; no pixel of the enabled ink may remain beside
    // it.
    EXPECT_TRUE(draw_and_find(label, packed(ink_rgb)).empty());

    // Under a theme the label starts with the theme's muted colour.
    const Theme& theme = theme_catalogue()[0];
    current_theme() = &theme;
    Label themed = make_label(20, 30, 300, 30, "Disabled");
    // The theme is needed only while the label is constructed. It is cleared before the draw, so
    // the muted colour found below must come from the label itself.
    current_theme() = nullptr;
    themed.enabled = false;
    expect_box(draw_and_find(themed, packed(RgbTriple{theme.muted.r, theme.muted.g, theme.muted.b})),
               want, "theme muted");
}

TEST_F(LabelDraw, unknown_style_name_draws_with_the_current_style) {
    const RgbTriple other_ink{10, 10, 240};
    // Uses the same font as the first style, so the ink covers the same pixels in each case and
    // only its colour tells which style was used.
    register_style(styles, "other", face_rgb, shade_rgb, line_rgb, other_ink, 6, 1,
                   test_font_pattern);
    ASSERT_EQ(styles.styles.size(), 2u);
    // Makes the fallback differ from the style named "test"; with index 0 current, a failed lookup
    // and a successful one would look alike.
    styles.current_style = 1;
    struct Case {
        const char* style_name;
        RgbTriple ink;
    } cases[] = {{"test", ink_rgb}, {"", other_ink}, {"missing", other_ink}};
    for (const Case& c : cases) {
        Label label = make_label(20, 30, 300, 30, "Styled");
        label.style_name = c.style_name;
        expect_box(draw_and_find(label, packed(c.ink)),
                   expected_ink(font, "Styled", 22, 37 + font->ascent), c.style_name);
    }
}

TEST_F(LabelDraw, without_a_font_only_the_highlight_is_drawn_with_fallback_sizes) {
    // A set without any style, and so without a font to measure with. The label keeps a pointer to
    // it, so it is declared first and outlives the label.
    StyleSet empty;
    empty.display = display;
    empty.screen = screen;
    Label label(display, screen, window, gc, &empty, 20, 30, 300, 30);
    label.set_text("abcd");
    label.selectable = true;
    label.selection_start = 1;
    label.selection_end = 3;
    // 14 px lines and 8 px per byte: y0 = 30 + 8, highlight 16 x 12 at x 22 + 8.
    expect_box(draw_and_find(label, packed(RgbTriple{160, 190, 230})), InkBox{30, 39, 45, 50, 1},
               "highlight");
    // The window still holds the draw made just above. Looking for black shows that no text was
    // painted in a default colour.
    Capture capture(display, window, 0, 0, 480, 240);
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(capture.box_of(0x000000).count, 0);
}

TEST_F(LabelDraw, invisible_label_sends_nothing_and_does_not_flush) {
    Label label = make_label(20, 30, 300, 30, "Hidden");
    label.visible = false;
    XNoOp(display);  // something for a stray XFlush to send
    // A flush adds no request of its own, so counting requests would miss it. The bytes waiting in
    // Xlib's output buffer reveal it: they must stay the same across the draw.
    const long pending = pending_output(display);
    ASSERT_GT(pending, 0);
    EXPECT_EQ(requests_sent([&] { label.draw(); }), 0u);
    EXPECT_EQ(pending_output(display), pending);
    // Sends the queued request and waits for the server, so the final draw starts with an empty
    // buffer.
    XSync(display, False);
    EXPECT_TRUE(draw_and_find(label, packed(ink_rgb)).empty());
}

TEST_F(LabelDraw, empty_text_draws_nothing_but_still_flushes) {
    Label label = make_label(20, 30, 300, 30, "");
    XNoOp(display);
    ASSERT_GT(pending_output(display), 0);
    // An empty label has nothing to paint, yet requests the caller queued earlier must go out. So
    // the request count stays 0 while the buffer is emptied, the reverse of the hidden label,
    // which leaves it alone.
    EXPECT_EQ(requests_sent([&] { label.draw(); }), 0u);
    EXPECT_EQ(pending_output(display), 0);
}

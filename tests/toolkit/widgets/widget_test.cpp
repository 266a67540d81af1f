// gtest first: Xlib defines None and Bool as macros that break its headers.
#include <gtest/gtest.h>

#include "toolkit/widgets/widget.h"

#include "framework/themes.h"
#include "tests/toolkit/widgets/widget_fixture.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/label.h"

// Fonts stay loaded for the life of the process (the font cache keys on
// them), so LeakSanitizer would report the structures Xlib allocated for
// them. Only allocations made inside libX11 are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// A hand-built registry: enough for style resolution, no X needed.
StyleSet registry_of(std::initializer_list<const char*> names, int current) {
    // Only the fields set here differ from the defaults. With {"plain", "dark", "dark"} and
    // current 1, the border widths are 1, 2 and 3, and the current entry is the first "dark".
    StyleSet set;
    int border = 1;
    for (const char* name : names) {
        Style style;
        style.name = name;
        style.border_width = border++;  // tells the entries apart
        style.rgb_known = true;
        set.styles.push_back(style);
    }
    set.current_style = current;
    return set;
}

// The current theme is process-wide state shared by the tests. The destructor puts it back to null
// on every way out of a test body, including an early return from a failed ASSERT. Declared first
// in a test, it runs after the widgets made later are destroyed.
struct ThemeReset {
    ~ThemeReset() { current_theme() = nullptr; }
};

}  // namespace

TEST(WidgetRecord, constructor_stores_corners_handles_and_default_flags) {
    StyleSet set;
    // These addresses point at nothing, so the constructor may copy the handles but must not
    // dereference them or pass them to Xlib.
    auto* fake_display = reinterpret_cast<Display*>(0x1000);
    auto fake_gc = reinterpret_cast<GC>(0x2000);
    const Widget w(fake_display, 3, 77, fake_gc, &set, 10, 20, 30, 40, "XThing", "Thing");
    EXPECT_EQ(w.display, fake_display);
    EXPECT_EQ(w.screen, 3);
    EXPECT_EQ(w.window, 77u);
    EXPECT_EQ(w.gc, fake_gc);
    EXPECT_EQ(w.styles, &set);
    EXPECT_EQ(w.left, 10);
    EXPECT_EQ(w.top, 20);
    // The constructor takes a size but the widget keeps corners: 10 + 30 = 40 across and 20 + 40 =
    // 60 down. width() and height() give the size back as differences.
    EXPECT_EQ(w.right, 40);
    EXPECT_EQ(w.bottom, 60);
    EXPECT_EQ(w.width(), 30);
    EXPECT_EQ(w.height(), 40);
    EXPECT_EQ(w.class_name, "XThing");
    EXPECT_EQ(w.text, "Thing");
    EXPECT_EQ(w.style_name, "");
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.enabled);
    EXPECT_FALSE(w.focused);
}

TEST(WidgetRecord, label_and_button_carry_their_class_names_and_defaults) {
    ThemeReset reset;
    // ThemeReset acts only at the end of the scope, so the theme is cleared here as well: the grey
    // expected below is the colour used without a theme.
    current_theme() = nullptr;
    StyleSet set;
    const Label label(nullptr, 0, 0, nullptr, &set, 5, 6, 100, 20);
    EXPECT_EQ(label.class_name, "GtkLabel");
    EXPECT_EQ(label.text, "Label");
    EXPECT_EQ(label.right, 105);
    EXPECT_EQ(label.bottom, 26);
    EXPECT_EQ(label.h_align, 0.0);
    EXPECT_EQ(label.v_align, 0.5);
    EXPECT_FALSE(label.wrap);
    EXPECT_FALSE(label.selectable);
    EXPECT_TRUE(label.mnemonic);
    EXPECT_EQ(label.selection_start, -1);
    EXPECT_EQ(label.selection_end, -1);
    EXPECT_EQ(label.disabled_rgb, (RgbTriple{140, 140, 140}));
    EXPECT_EQ(label.selection_rgb, (RgbTriple{160, 190, 230}));

    const Button button(nullptr, 0, 0, nullptr, &set, 5, 6, 100, 20);
    EXPECT_EQ(button.class_name, "GtkButton");
    EXPECT_EQ(button.text, "Button");
    EXPECT_FALSE(button.pressed);
    EXPECT_FALSE(button.hovered);
    EXPECT_EQ(button.response, 0);
    EXPECT_FALSE(button.responded);
    EXPECT_EQ(button.last_response, 0);
    EXPECT_FALSE(button.on_click);
    EXPECT_EQ(button.disabled_rgb, (RgbTriple{140, 140, 140}));
}

TEST(WidgetRecord, theme_gives_the_label_its_muted_colour_but_not_the_button) {
    ThemeReset reset;
    const Theme& theme = theme_catalogue()[0];
    // This has to come before the label is built, because the label takes the muted colour during
    // construction.
    current_theme() = &theme;
    StyleSet set;
    const Label label(nullptr, 0, 0, nullptr, &set, 0, 0, 10, 10);
    EXPECT_EQ(label.disabled_rgb, (RgbTriple{theme.muted.r, theme.muted.g, theme.muted.b}));
    // If the theme's muted colour equalled the built-in grey, the check above would pass without
    // the theme being read; this rules that out.
    EXPECT_NE(label.disabled_rgb, (RgbTriple{140, 140, 140}));
    const Button button(nullptr, 0, 0, nullptr, &set, 0, 0, 10, 10);
    EXPECT_EQ(button.disabled_rgb, (RgbTriple{140, 140, 140}));
}

// Both corners count as inside, so a widget 30 wide at x = 10 answers for columns 10 to 40, which
// is 31 of them. One starting at x = 40 would share that column with it.
TEST(WidgetRecord, hit_test_includes_the_right_column_and_bottom_row) {
    const Widget w(nullptr, 0, 0, nullptr, nullptr, 10, 20, 30, 40, "", "");
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {
        {10, 20, true}, {40, 60, true},  {40, 20, true},  {10, 60, true},  {25, 40, true},
        {9, 40, false}, {41, 40, false}, {25, 19, false}, {25, 61, false}, {41, 61, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.contains(c.x, c.y), c.inside) << "(" << c.x << ", " << c.y << ")";
    }
}

TEST(WidgetStyle, resolves_by_name_else_the_current_style) {
    StyleSet set = registry_of({"plain", "dark", "dark"}, 1);
    // One widget serves all cases: the style is looked up by name at each call, so changing
    // style_name takes effect at once.
    Widget w(nullptr, 0, 0, nullptr, &set, 0, 0, 10, 10, "", "");
    struct Case {
        const char* style_name;
        int border_width;  // identifies the entry returned
    } cases[] = {
        {"plain", 1},
        {"dark", 2},     // the first of two equal names
        {"", 2},         // no name: current style
        {"missing", 2},  // unknown name: current style, not the fallback
        {"Plain", 2},    // names match exactly
    };
    for (const Case& c : cases) {
        w.style_name = c.style_name;
        EXPECT_EQ(resolve_style(w).border_width, c.border_width) << c.style_name;
    }
}

TEST(WidgetStyle, without_registry_or_styles_resolves_to_the_empty_fallback) {
    StyleSet empty;
    // The cast gives both list elements the type StyleSet*; with a bare nullptr the element type
    // could not be deduced.
    for (StyleSet* set : {&empty, static_cast<StyleSet*>(nullptr)}) {
        Widget w(nullptr, 0, 0, nullptr, set, 0, 0, 10, 10, "", "");
        w.style_name = "anything";
        const Style s = resolve_style(w);
        EXPECT_EQ(s.font, nullptr);
        EXPECT_FALSE(s.rgb_known);
        EXPECT_EQ(s.border_width, 1);
        EXPECT_EQ(s.corner_radius, 0);
        EXPECT_EQ(s.background(), 0u);
    }
}

// Adds nothing to the fixture but a suite name of its own. The inherited SetUp skips these tests
// when there is no display or the screen is too shallow.
class WidgetOnDisplay : public WidgetDrawTest {};

TEST_F(WidgetOnDisplay, construction_sends_no_request) {
    ThemeReset reset;
    // With a theme set, the label's themed path is covered too.
    current_theme() = &theme_catalogue()[3];
    // The count comes from Xlib's request sequence number, so requests still sitting in the output
    // buffer are included. The widgets die inside the lambda, so their destructors are measured as
    // well.
    EXPECT_EQ(requests_sent([&] {
                  Widget w(display, screen, window, gc, &styles, 1, 2, 3, 4, "X", "Y");
                  Label label(display, screen, window, gc, &styles, 1, 2, 3, 4);
                  Button button(display, screen, window, gc, &styles, 1, 2, 3, 4);
              }),
              0u);
}

TEST_F(WidgetOnDisplay, text_colour_replacement_touches_only_the_text_slot) {
    Widget w(display, screen, window, gc, &styles, 0, 0, 10, 10, "", "");
    Style base = resolve_style(w);
    // base is a copy, so clearing the flag leaves the registry alone. It starts false so that the
    // true expected below must come from with_text_color.
    base.rgb_known = false;
    const RgbTriple grey{140, 141, 142};
    const Style s = with_text_color(w, base, grey);
    EXPECT_EQ(s.text_color(), alloc_color(display, screen, 140, 141, 142));
    EXPECT_EQ(s.rgb[slot_text], grey);
    EXPECT_TRUE(s.rgb_known);
    // Each colour is held twice, as a server pixel and as RGB, and both halves of the other three
    // slots must survive.
    for (int slot : {slot_background, slot_shade, slot_line}) {
        EXPECT_EQ(s.pixel[slot], base.pixel[slot]);
        EXPECT_EQ(s.rgb[slot], base.rgb[slot]);
    }
    EXPECT_EQ(s.font, base.font);
    // The registry's copy is not touched.
    EXPECT_EQ(styles.styles[0].rgb[slot_text], ink_rgb);
}

// Frames drawn where they changed against the same frames drawn whole in a
// window beside them: a frame replayed only within its damage must leave
// the pixels of one drawn whole over the window's background, in both
// looks, and send nothing where nothing changed.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/frame.h"

#include "framework/themes.h"
#include "tests/support/render_support.h"
#include "tests/support/test_env.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/window_model.h"
#include "toolkit/render/window_state.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Draws a scene on two windows of one private Xvfb and compares their pixels: one window gets
// successive frames through draw_frame, which replays only the damage, and the other gets the same
// scene whole. A Scene holds what can change, and its keys tell the FrameBuilder whether a part
// has to be drawn again. The fixture's Frame, last, carries one frame over to the next, so the
// order of draws matters and a whole frame is used to start from a known state. The function below
// keeps LeakSanitizer from reporting leaks inside libX11.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr int win_w = 240, win_h = 160;
constexpr unsigned long background = 0xE0E8F0;

// Both statics are set up on the first call and shared by the later ones, the server before the
// connection that needs its name. If either fails the result stays null, and SetUp skips the test.
Display* private_display() {
    static XvfbServer server("640x480x24");
    static Display* display = server.running() ? open_display(server.name().c_str()) : nullptr;
    return display;
}

// What one frame draws: a plain part with fills, lines, text and clips, and
// a part of composited boxes (drawn only in the rounded look).
struct Scene {
    std::string text = "12.5 W";
    std::vector<XPoint> line{{20, 120}, {60, 100}, {100, 130}, {140, 110}};
    unsigned long box = 0x3366CC;
    bool swap_order = false;  // the two overlapping boxes drawn the other way round
    bool clipped_text = true;
    short clip_x = 150;
    bool dashed_grid = true;
    // Two fills of one colour, each through its own clip; the second clip's
    // left edge.
    short second_clip_x = 60;
    unsigned long clipped_fill = 0x8844AA;
    // Composited boxes: the panel's top colour and the button's place.
    RgbTriple panel_top{60, 70, 90};
    int button_x = 150;
    bool edge_text = true;  // a text over the button's edge, which the model cannot know
};

// Everything the plain part draws from.
std::string plain_key(const Scene& s) {
    // Each field that draw_plain reads has to appear in the key: equal keys let the frame take
    // over the earlier drawing, so a forgotten field would leave old pixels. The default scene
    // gives "12.5 W,20,120,60,100,100,130,140,110,3368652,0,1,150,1,60,8930474". The fields used
    // by draw_boxes are left out, as they have a key of their own.
    std::vector<long> values;
    for (const XPoint& p : s.line) values.insert(values.end(), {p.x, p.y});
    values.insert(values.end(), {static_cast<long>(s.box), static_cast<long>(s.swap_order),
                                 static_cast<long>(s.clipped_text), static_cast<long>(s.clip_x),
                                 static_cast<long>(s.dashed_grid),
                                 static_cast<long>(s.second_clip_x),
                                 static_cast<long>(s.clipped_fill)});
    std::string key = s.text;
    for (const long v : values) {
        key += ',';
        key += std::to_string(v);
    }
    return key;
}

// Colours, fonts and line styles are set on the GC directly, just before the call that uses them,
// while clips go through the list, which has to know them to replay within damage. The GC is left
// solid and unclipped for the next drawing.
void draw_plain(DrawList& l, GC gc, XFontStruct* font, const Scene& s) {
    Display* display = l.display();
    XSetForeground(display, gc, 0xFFFFFF);
    l.fill_rectangle(gc, 0, 0, win_w, 70);
    XSetForeground(display, gc, s.box);
    l.fill_rectangle(gc, 10, 10, 60, 30);
    auto red_box = [&] {
        XSetForeground(display, gc, 0xAA0000);
        l.fill_rectangle(gc, 90, 10, 40, 30);
    };
    auto green_box = [&] {
        XSetForeground(display, gc, 0x00AA00);
        l.fill_rectangle(gc, 110, 20, 40, 30);
    };
    // The boxes share columns 110 to 129 and rows 20 to 39, where the later one wins. Swapping
    // them changes no rectangle or colour, just the order, and that alone has to count as damage.
    if (s.swap_order) {
        green_box();
        red_box();
    } else {
        red_box();
        green_box();
    }
    if (s.dashed_grid) {
        XGCValues v{};
        v.line_style = LineOnOffDash;
        XChangeGC(display, gc, GCLineStyle, &v);
        XSetForeground(display, gc, 0x999999);
        const XSegment grid[] = {{0, 60, win_w, 60}, {0, 90, win_w, 90}};
        l.segments(gc, grid, 2);
        // Back to solid, or the polyline drawn later in this function would be dashed as well.
        v.line_style = LineSolid;
        XChangeGC(display, gc, GCLineStyle, &v);
    }
    XSetForeground(display, gc, 0x000000);
    XSetFont(display, gc, font->fid);
    l.string(gc, font, 20, 80, s.text);
    XSetForeground(display, gc, 0x0055FF);
    l.lines(gc, s.line.data(), static_cast<int>(s.line.size()), CoordModeOrigin);
    if (s.clipped_text) {
        // The text starts at x = 140 and the clip at 150, so its first ten columns are cut off.
        // Moving the clip changes what shows although the string request stays the same.
        const XRectangle clip{s.clip_x, 60, 60, 40};
        l.set_clip(gc, &clip, 1);
        XSetForeground(display, gc, 0x880088);
        l.string(gc, font, 140, 85, "clipped text");
        l.clear_clip(gc);
    }
    // The same fill twice, through two clips in a row.
    XSetForeground(display, gc, s.clipped_fill);
    // The clips let through columns 0 to 39 and, by default, 60 to 99 of two identical fills
    // across the window. A comparison that looked at the fills and not at their clips would miss
    // the second clip moving.
    const XRectangle first{0, 140, 40, 20}, second{s.second_clip_x, 140, 40, 20};
    l.set_clip(gc, &first, 1);
    l.fill_rectangle(gc, 0, 140, win_w, 20);
    l.set_clip(gc, &second, 1);
    l.fill_rectangle(gc, 0, 140, win_w, 20);
    l.clear_clip(gc);
}

// Draws the panel, then the button and last the text that crosses the button's left edge. The text
// starts 12 pixels left of the button and follows button_x, so moving the button moves both.
void draw_boxes(DrawList& l, GC gc, XFontStruct* font, const Scene& s) {
    const RgbTriple bottom{30, 34, 40}, border{120, 130, 150}, behind{13, 17, 23};
    l.composite(gc, {20, 20, 220, 90, 18, s.panel_top, bottom, border, 1.0, behind});
    l.composite(gc, {s.button_x, 100, s.button_x + 70, 126, 8, {70, 80, 100}, bottom, border,
                     1.0, behind});
    if (s.edge_text) {
        XSetForeground(l.display(), gc, 0xFFEE00);
        XSetFont(l.display(), gc, font->fid);
        l.string(gc, font, s.button_x - 12, 104, "edge");
    }
}

// Fixture with the window under test and a reference window 10 pixels to its right. Together they
// take 490 of the screen's 640 columns, so neither covers the other and both can be read back.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = private_display();
        if (!display) GTEST_SKIP() << "Xvfb did not start";
        const int screen = DefaultScreen(display);
        for (Window* w : {&tested, &reference}) {
            *w = XCreateSimpleWindow(display, RootWindow(display, screen),
                                     w == &tested ? 0 : win_w + 10, 0, win_w, win_h, 0, 0,
                                     background);
            // Events are selected before the window is mapped, so that its first map and expose
            // events are not missed; take_events passes them to the window model.
            XSelectInput(display, *w, ExposureMask | StructureNotifyMask);
            follow_new_window(display, screen, *w, w == &tested ? 0 : win_w + 10, 0, win_w,
                              win_h, 0, DefaultDepth(display, screen));
            set_window_background(display, *w, background);
            XMapWindow(display, *w);
        }
        // Created for the tested window but used on the reference too, which is allowed because
        // both have the same root and depth.
        gc = XCreateGC(display, tested, 0, nullptr);
        font = XLoadQueryFont(display, "fixed");
        ASSERT_NE(font, nullptr);
        take_events();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp has skipped, and then there is nothing to
        // free.
        if (!display) return;
        XFreeGC(display, gc);
        XFreeFont(display, font);
        XDestroyWindow(display, tested);
        XDestroyWindow(display, reference);
        take_events();
        // The look is shared by the whole process, so a test that switched to the rounded one has
        // to leave the plain one for the next.
        setup_rounded_look(nullptr);
        rounded_look().look_enabled = false;
    }
    void take_events() {
        // The sync brings in the events of all requests sent so far; without it the loop could end
        // before they have arrived.
        XSync(display, False);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            note_window_event(e);
        }
    }

    // The scene's parts, keyed by what each draws from.
    std::function<void(FrameBuilder&)> contents(const Scene& s) {
        // The scene is captured by value, so the returned function does not depend on the caller's
        // object. The key functions take copies too, while the drawing functions refer to the copy
        // held here.
        return [this, s](FrameBuilder& frame) {
            frame.part([s] { return plain_key(s); },
                       [&](DrawList& l) { draw_plain(l, gc, font, s); });
            frame.part(
                [s] {
                    // Of the panel's colour just the red channel is in the key, which suffices
                    // because the scenes here go from 60 to 90 in red. A scene that differs in
                    // green or blue alone would need those added.
                    return std::to_string(s.panel_top.r) + "," + std::to_string(s.button_x) + "," +
                           std::to_string(s.edge_text);
                },
                [&](DrawList& l) { draw_boxes(l, gc, font, s); });
        };
    }
    // The scene drawn whole on the reference window, over its background.
    void draw_whole(const Scene& s) {
        // The background comes back first, because composited boxes blend over what is there and
        // would otherwise darken their own earlier shadows.
        paint_clear_area(display, reference, 0, 0, 0, 0);
        draw_now(display, reference, [&](DrawList& l) { draw_plain(l, gc, font, s); });
        draw_now(display, reference, [&](DrawList& l) { draw_boxes(l, gc, font, s); });
    }
    // The next frame on the tested window; its damage.
    std::vector<Rect> draw(const Scene& s, bool whole = false) {
        // draw_frame compares with last and leaves the new frame in it, so each call's damage is
        // relative to the call before. With whole set, the frame does not rely on what the window
        // already shows.
        return draw_frame(last, display, tested, win_w, win_h, contents(s), whole);
    }

    // Empty when the windows match. Otherwise it gives the count and the first differing place, so
    // a failed check says where to look: index 500 is (20, 2) in a window 240 wide.
    std::string difference() {
        const auto a = read_pixels(display, tested, 0, 0, win_w, win_h);
        const auto b = read_pixels(display, reference, 0, 0, win_w, win_h);
        // Two failed reads would both be empty and compare as equal, so they are reported as a
        // difference.
        if (a.size() != b.size() || a.empty()) return "unreadable";
        std::size_t n = 0, first = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The increment happens only at a mismatch, and n is 0 just at the first one, so first
            // is not overwritten.
            if (a[i] != b[i] && n++ == 0) first = i;
        }
        if (n == 0) return {};
        return std::to_string(n) + " pixels differ, first at (" + std::to_string(first % win_w) +
               ", " + std::to_string(first / win_w) + ")";
    }

    Display* display = nullptr;
    Window tested = 0, reference = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    Frame last;
};

// Plain sum of the areas; overlapping rectangles would be counted twice.
long long area_of(const std::vector<Rect>& areas) {
    long long a = 0;
    for (const Rect& r : areas) a += r.area();
    return a;
}

struct Change {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. Each is
    // applied to a default Scene, so the cases do not build on one another.
    void (*change)(Scene&);
    bool small;  // the change is a small part of the window
};

const Change changes[] = {
    {"text", [](Scene& s) { s.text = "13.75 W"; }, true},
    {"shorter text", [](Scene& s) { s.text = "9 W"; }, true},
    {"line moves", [](Scene& s) { s.line[2].y = 90; }, false},
    {"line loses a point", [](Scene& s) { s.line.pop_back(); }, false},
    {"fill colour", [](Scene& s) { s.box = 0xCC6633; }, true},
    {"overlapping boxes swap order", [](Scene& s) { s.swap_order = true; }, true},
    {"clip moves", [](Scene& s) { s.clip_x = 170; }, true},
    {"grid goes", [](Scene& s) { s.dashed_grid = false; }, false},
    {"clipped text goes", [](Scene& s) { s.clipped_text = false; }, true},
    {"second clip of a fill moves", [](Scene& s) { s.second_clip_x = 120; }, true},
    {"clipped fills change colour", [](Scene& s) { s.clipped_fill = 0x22AA44; }, true},
    {"composited panel changes colour", [](Scene& s) { s.panel_top = {90, 60, 60}; }, false},
    {"composited button moves", [](Scene& s) { s.button_x = 110; }, true},
    {"text over a composited box's edge goes", [](Scene& s) { s.edge_text = false; }, true},
};

TEST_F(FrameTest, a_frame_drawn_where_it_changed_matches_one_drawn_whole) {
    // Plain comes first, since the rounded look stays on once it has been set up.
    for (const bool rounded : {false, true}) {
        if (rounded) setup_rounded_look(find_theme("nord"));
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (rounded ? ", rounded" : ", plain"));
            Scene before, after;
            c.change(after);
            // Drawn whole so that the previous case leaves no trace and the damage of the next
            // draw comes from this one change.
            draw(before, true);
            const std::vector<Rect> damage = draw(after);
            draw_whole(after);
            // In the plain look composited boxes are not drawn, so a change to them may rightly
            // give no damage; in the other cases empty damage is an error.
            if (rounded || std::string(c.name).find("composited") == std::string::npos) {
                EXPECT_GT(area_of(damage), 0);
                if (c.small) {
                    // The limit is 240 * 160 / 4 = 9600 pixels. Redrawing the whole window would
                    // give correct pixels too, and this check is what catches it.
                    EXPECT_LT(area_of(damage), win_w * win_h / 4);
                }
            }
            EXPECT_EQ(difference(), "");
            // And back again, over what the change left.
            draw(before);
            draw_whole(before);
            EXPECT_EQ(difference(), "");
        }
    }
}

TEST_F(FrameTest, an_unchanged_frame_sends_nothing_and_leaves_the_gc_unclipped) {
    for (const bool rounded : {false, true}) {
        if (rounded) setup_rounded_look(find_theme("nord"));
        SCOPED_TRACE(rounded ? "rounded" : "plain");
        const Scene scene;
        draw(scene, true);
        XSync(display, False);
        // Once with the parts taken over, once drawn again to the same lists.
        for (const bool same_keys : {true, false}) {
            // The mark is taken after the sync and after a whole frame, so the difference at the
            // end belongs to this one draw.
            const unsigned long mark = request_mark(display);
            const std::vector<Rect> damage =
                same_keys ? draw(scene)
                          : draw_frame(last, display, tested, win_w, win_h,
                                       [&](FrameBuilder& frame) {
                                           // The counter survives between calls, so each build has
                                           // a key not used before and its parts have to be drawn
                                           // again. No damage may follow even so, because the
                                           // resulting lists are equal.
                                           static int round = 0;
                                           const std::string key = std::to_string(++round);
                                           frame.part([key] { return key; }, [&](DrawList& l) {
                                               draw_plain(l, gc, font, scene);
                                           });
                                           frame.part([key] { return key; }, [&](DrawList& l) {
                                               draw_boxes(l, gc, font, scene);
                                           });
                                       },
                                       false);
            XFlush(display);
            EXPECT_TRUE(damage.empty());
            EXPECT_LE(request_mark(display) - mark, 1u);  // at most a GC's pending change
        }
        // A changed frame leaves every GC without the clips it sent.
        Scene moved;
        // A change is needed here, since an unchanged frame sends no clips and would prove nothing
        // about removing them.
        moved.clip_x = 170;
        draw(moved);
        EXPECT_FALSE(paint_clipped(display, gc));
    }
}

// Composited boxes blend over what this frame draws under them, never over
// their own earlier output.
TEST_F(FrameTest, composited_boxes_redrawn_give_the_pixels_of_their_first_frame) {
    setup_rounded_look(find_theme("nord"));
    const RgbTriple bottom{30, 34, 40}, border{120, 130, 150}, behind{13, 17, 23};
    auto boxes = [&](int ground_colour, RgbTriple top, int shift) {
        // Captured by value, because the returned function runs after the arguments of boxes are
        // gone.
        return [=, this](FrameBuilder& frame) {
            // The numbers are joined without separators: the first frame gives "2113632600" and
            // the moved panel "8396832609". That is unambiguous for the frames listed here, but
            // new ones have to be checked for equal keys.
            const std::string key = std::to_string(ground_colour) + std::to_string(top.r) +
                                    std::to_string(shift);
            frame.part([key] { return key; }, [=, this](DrawList& l) {
                // A widget's fill under the panel's shadow, the panel, and
                // boxes in a row under it.
                XSetForeground(display, gc, static_cast<unsigned long>(ground_colour));
                l.fill_rectangle(gc, 0, 90, 200, 40);
                l.composite(gc, {20 + shift, 20, 220 + shift, 90, 18, top, bottom, border, 1.0,
                                 behind});
                // The two boxes meet at x = 122, so the margin of each falls on its neighbour and
                // their order matters when one is redrawn. The second also ends at 222, beyond the
                // fill's 200 columns, and so blends over two grounds.
                l.composite(gc, {22, 108, 122, 127, 8, top, bottom, border, 1.0, behind});
                l.composite(gc, {122, 108, 222, 127, 8, top, bottom, border, 1.0, behind});
            });
        };
    };
    const struct {
        const char* name;
        int ground;
        RgbTriple top;
        int shift;
    } frames[] = {
        {"first", 0x204060, {60, 70, 90}, 0},   {"same again", 0x204060, {60, 70, 90}, 0},
        {"pressed", 0x204060, {40, 40, 40}, 0}, {"released", 0x204060, {60, 70, 90}, 0},
        {"ground repainted", 0x802020, {60, 70, 90}, 0},
        {"panel moved", 0x802020, {60, 70, 90}, 9},
        {"panel back", 0x802020, {60, 70, 90}, 0},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        // Twenty repeats make an error of a single step per redraw add up to a visible one. Only
        // the frame named "first" begins with f, so just its first round is drawn whole and all
        // later ones build on last.
        for (int i = 0; i < 20; ++i)
            draw_frame(last, display, tested, win_w, win_h, boxes(f.ground, f.top, f.shift), i == 0 && f.name[0] == 'f');
        paint_clear_area(display, reference, 0, 0, 0, 0);
        // A new Frame has no history, so the reference shows what this frame looks like when it is
        // the first one on a cleared window.
        Frame fresh;
        draw_frame(fresh, display, reference, win_w, win_h, boxes(f.ground, f.top, f.shift), true);
        EXPECT_EQ(difference(), "");
    }
}

TEST(UnionAreas, covers_the_same_pixels_without_overlaps) {
    // The rectangles are half-open. Among them are an overlap, one that continues another
    // downwards, one wholly inside another and, last, one of zero width that must add nothing.
    const std::vector<Rect> areas{{0, 0, 10, 10},  {5, 5, 20, 8}, {30, 0, 40, 4},
                                  {0, 10, 10, 12}, {2, 2, 3, 3},  {50, 50, 50, 60}};
    const std::vector<Rect> merged = union_areas(areas);
    // The ranges go one pixel or more past the areas on each side, so a merged rectangle that is
    // too large is noticed too.
    for (long long y = -1; y < 62; ++y) {
        for (long long x = -1; x < 52; ++x) {
            int in_areas = 0, in_merged = 0;
            // The inputs are joined with "or" and give 0 or 1, while the merged ones are added up.
            // A pixel covered twice by the result gives 2 and fails, so one comparison checks both
            // coverage and overlap.
            for (const Rect& r : areas) in_areas |= r.contains({x, y, x + 1, y + 1});
            for (const Rect& r : merged) in_merged += r.contains({x, y, x + 1, y + 1});
            ASSERT_EQ(in_merged, in_areas) << x << "," << y;
        }
    }
    // Bands crossed by the same spans as the band above continue its
    // rectangles: rows 0-4 are two, then one each for rows 4-5, 5-8 and 8-12.
    EXPECT_EQ(merged.size(), 5u);
}

}  // namespace

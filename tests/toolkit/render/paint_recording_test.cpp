// A recorded drawing compared with the one before it: replaying the new one
// only where the two differ leaves the pixels that drawing the new one
// straight over the old one leaves, in a window beside it.
#include <gtest/gtest.h>  // before Xlib, whose None and Bool macros clash with it

#include "toolkit/render/paint.h"

#include "tests/support/render_support.h"
#include "tests/support/test_env.h"

#include <cstdint>
#include <string>
#include <vector>

// Draws scenes through the paint_* calls while they are being recorded, compares two recordings
// with paint_changes and checks what paint_replay does, by pixels read back from two windows or by
// requests counted on the connection. A recording is started, drawn into and stopped before it can
// be compared or replayed. The fixture's tests share one display, and within a test both windows
// share one GC, so whatever state a drawing leaves in the GC is what the next one starts with.
// Later tests note composited boxes instead of drawing them, and the last checks union_areas
// without a display. The function here makes LeakSanitizer ignore leaks allocated through libX11.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

constexpr int win_w = 240, win_h = 160;

// Both statics are set up on the first call and kept for the whole process, so a server that did
// not start gives null on later calls too. The server has to come first, since the display's
// initialiser asks it for its name.
Display* private_display() {
    static XvfbServer server("640x480x24");
    static Display* display = server.running() ? open_display(server.name().c_str()) : nullptr;
    return display;
}

// What one frame draws.
struct Scene {
    std::string text = "12.5 W";
    // The cases move the third point or drop the last one, so this needs at least three points.
    std::vector<XPoint> line{{20, 120}, {60, 100}, {100, 130}, {140, 110}};
    unsigned long box = 0x3366CC;
    bool swap_order = false;  // the two overlapping boxes drawn the other way round
    bool clipped_text = true;
    // The clipped text starts at x 140, so a clip from 150 to 210 cuts off its first 10 pixels;
    // moving the clip changes which part shows without changing the string.
    short clip_x = 150;
    bool dashed_grid = true;
};

// Starts with a white fill of the whole window, so the result does not depend on what was there
// before. It sets the line style and the clip back after using them, because the same GC draws the
// next scene.
void draw(Display* display, Drawable d, GC gc, XFontStruct* font, const Scene& s) {
    XSetForeground(display, gc, 0xFFFFFF);
    paint_fill_rectangle(display, d, gc, 0, 0, win_w, win_h);
    XSetForeground(display, gc, s.box);
    paint_fill_rectangle(display, d, gc, 10, 10, 60, 30);
    // Red covers 90,10 to 130,40 and green 110,20 to 150,50. They share 110,20 to 130,40, so
    // swapping the order changes just those 20 by 20 pixels.
    auto red_box = [&] {
        XSetForeground(display, gc, 0xAA0000);
        paint_fill_rectangle(display, d, gc, 90, 10, 40, 30);
    };
    auto green_box = [&] {
        XSetForeground(display, gc, 0x00AA00);
        paint_fill_rectangle(display, d, gc, 110, 20, 40, 30);
    };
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
        // The mask names the line style alone, so the zeroed members of v are not read.
        XChangeGC(display, gc, GCLineStyle, &v);
        XSetForeground(display, gc, 0x999999);
        XSegment grid[] = {{0, 60, win_w, 60}, {0, 90, win_w, 90}};
        paint_segments(display, d, gc, grid, 2);
        // Without this the polyline below, and the next scene's, would be dashed as well.
        v.line_style = LineSolid;
        XChangeGC(display, gc, GCLineStyle, &v);
    }
    XSetForeground(display, gc, 0x000000);
    XSetFont(display, gc, font->fid);
    paint_string(display, d, gc, font, 20, 80, s.text);
    XSetForeground(display, gc, 0x0055FF);
    // The scene is const; a copy gives a pointer to points that may be written.
    std::vector<XPoint> line = s.line;
    paint_lines(display, d, gc, line.data(), static_cast<int>(line.size()), CoordModeOrigin);
    if (s.clipped_text) {
        XRectangle clip{s.clip_x, 60, 60, 40};
        paint_set_clip(display, gc, 0, 0, &clip, 1, Unsorted);
        XSetForeground(display, gc, 0x880088);
        paint_string(display, d, gc, font, 140, 85, "clipped text");
        // A clip left in place would cut the next scene's white fill down to this one rectangle.
        paint_clear_clip(display, gc);
    }
}

class PaintRecordingTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs, which is why that
    // checks for a null display.
    void SetUp() override {
        display = private_display();
        if (!display) GTEST_SKIP() << "Xvfb did not start";
        const int screen = DefaultScreen(display);
        // The second window starts at x 250 and ends at 490, within the 640 wide screen and clear
        // of the first. Neither hides the other, so the pixels of both can be read back.
        for (Window* w : {&tested, &reference}) {
            *w = XCreateSimpleWindow(display, RootWindow(display, screen),
                                     w == &tested ? 0 : win_w + 10, 0, win_w, win_h, 0, 0, 0);
            XMapWindow(display, *w);
        }
        // One GC serves both windows because they have the same root and depth.
        gc = XCreateGC(display, tested, 0, nullptr);
        font = XLoadQueryFont(display, "fixed");
        ASSERT_NE(font, nullptr);
        XSync(display, False);
    }
    void TearDown() override {
        if (!display) return;
        XFreeGC(display, gc);
        XFreeFont(display, font);
        XDestroyWindow(display, tested);
        XDestroyWindow(display, reference);
        // True throws away events still queued, so the next test on this shared connection starts
        // with an empty queue.
        XSync(display, True);
    }

    PaintRecording record(const Scene& s, Drawable d) {
        paint_start_recording(display);
        draw(display, d, gc, font, s);
        return paint_stop_recording();
    }

    // Draws `before` in both windows, then `after`: straight in the
    // reference, replayed where it changed in the tested one. The changed
    // areas, or nullopt when they could not be told.
    std::optional<std::vector<Rect>> draw_both(const Scene& before, const Scene& after) {
        // The reference is drawn with no recording open, so these calls go straight to the window.
        draw(display, reference, gc, font, before);
        draw(display, reference, gc, font, after);
        const PaintRecording old = record(before, tested);
        // The old drawing has to be on the tested window first: the second replay leaves
        // everything outside the changed areas as it finds it.
        paint_replay(old, nullptr);
        const PaintRecording now = record(after, tested);
        auto changes = paint_changes(old, now);
        // A null pointer replays everything, so a missing answer still gives the right pixels; the
        // caller checks separately that there was one.
        paint_replay(now, changes ? &*changes : nullptr);
        return changes;
    }

    // Gives an empty string when the windows match, so a failed comparison prints what differs.
    // Two empty reads would compare as equal and are reported as unreadable instead.
    std::string difference() {
        const auto a = read_pixels(display, tested, 0, 0, win_w, win_h);
        const auto b = read_pixels(display, reference, 0, 0, win_w, win_h);
        if (a.size() != b.size() || a.empty()) return "unreadable";
        std::size_t n = 0, first = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // n++ is reached only for a differing pixel, so n counts them all while first keeps
            // the earliest index. Index 2450 in a 240 wide window is reported as (50, 10).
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
};

// Areas that overlap are counted once each, so the sum can exceed the number of pixels covered but
// is never below it.
long long area_of(const std::vector<Rect>& areas) {
    long long a = 0;
    for (const Rect& r : areas) a += r.area();
    return a;
}

TEST_F(PaintRecordingTest, a_replay_where_the_drawing_changed_matches_drawing_it_whole) {
    const struct {
        const char* name;
        void (*change)(Scene&);
        bool small;  // the change is a small part of the window
    } cases[] = {
        {"text", [](Scene& s) { s.text = "13.75 W"; }, true},
        {"shorter text", [](Scene& s) { s.text = "9 W"; }, true},
        {"line moves", [](Scene& s) { s.line[2].y = 90; }, false},
        {"line loses a point", [](Scene& s) { s.line.pop_back(); }, false},
        {"fill colour", [](Scene& s) { s.box = 0xCC6633; }, true},
        {"overlapping boxes swap order", [](Scene& s) { s.swap_order = true; }, true},
        {"clip moves", [](Scene& s) { s.clip_x = 170; }, true},
        {"grid goes", [](Scene& s) { s.dashed_grid = false; }, false},
        {"clipped text goes", [](Scene& s) { s.clipped_text = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both scenes start from the defaults and one field of the second is changed, so any
        // difference comes from that field.
        Scene before, after;
        c.change(after);
        const auto changes = draw_both(before, after);
        ASSERT_TRUE(changes.has_value());
        EXPECT_GT(area_of(*changes), 0);
        // Replaying the whole window would pass the pixel comparison too. The limit of 9600 of the
        // 38400 pixels catches that: the recoloured box, for one, is only 60 by 30, or 1800.
        if (c.small) {
            EXPECT_LT(area_of(*changes), win_w * win_h / 4);
        }
        EXPECT_EQ(difference(), "");
    }
}

TEST_F(PaintRecordingTest, an_unchanged_drawing_sends_no_drawing_and_leaves_the_gc_as_drawn) {
    const Scene scene;
    const PaintRecording old = record(scene, tested);
    paint_replay(old, nullptr);
    XSync(display, False);
    const PaintRecording now = record(scene, tested);
    const auto changes = paint_changes(old, now);
    ASSERT_TRUE(changes.has_value());
    EXPECT_TRUE(changes->empty());
    const unsigned long mark = request_mark(display);
    // An empty list means replay nothing, unlike the null pointer above, which means replay
    // everything.
    paint_replay(now, &*changes);
    XFlush(display);
    // The GC was last set to the clipped text's colour, unclipped.
    XGCValues v{};
    // Xlib answers this from its own copy of the GC, so asking adds no request to the count below.
    XGetGCValues(display, gc, GCForeground, &v);
    EXPECT_EQ(v.foreground, 0x880088u);
    EXPECT_FALSE(paint_clipped(display, gc));
    EXPECT_LE(request_mark(display) - mark, 1u);  // at most the GC's pending change
}

TEST_F(PaintRecordingTest, a_copy_sends_what_came_before_it_and_the_recording_is_no_longer_whole) {
    const Scene scene;
    draw(display, reference, gc, font, scene);
    paint_start_recording(display);
    draw(display, tested, gc, font, scene);
    // A copy reads what the window shows: the scene must be on it by then.
    paint_copy_area(display, tested, tested, gc, 10, 10, 60, 30, 170, 120);
    XSetForeground(display, gc, 0x123456);
    paint_fill_rectangle(display, tested, gc, 0, 150, 20, 10);
    // Holds only what followed the copy, here the small fill, because the scene was sent when the
    // copy was made.
    const PaintRecording rest = paint_stop_recording();
    EXPECT_FALSE(rest.whole);
    // Even compared with itself, a recording that lost its beginning cannot tell what changed.
    EXPECT_FALSE(paint_changes(rest, rest).has_value());
    paint_replay(rest, nullptr);
    paint_copy_area(display, reference, reference, gc, 10, 10, 60, 30, 170, 120);
    XSetForeground(display, gc, 0x123456);
    paint_fill_rectangle(display, reference, gc, 0, 150, 20, 10);
    EXPECT_EQ(difference(), "");
}

// A recording that defers a composited box (ink 20,20 to 80,60) and then
// fills the window part `cover` in `style`, through `clip` when not empty.
struct DeferredCase {
    const char* name;
    Rect area;   // the area a replay would paint
    Rect cover;  // the fill after the box
    int style = FillSolid;
    // XRectangle holds x, y, width and height, while Rect holds two corners: {20, 40, 60, 40} here
    // is the Rect {20, 40, 80, 80}.
    std::vector<XRectangle> clip{};
    bool fill_first = false;  // the fill comes before the box instead
    // The expected answer of paint_keeps_composites for `area`.
    bool keeps;
};

// The area 30,40 to 70,70 meets the box in 30,40 to 70,60, which a solid fill of 20,40 to 80,80
// hides. Starting the area at y 30 leaves rows 30 to 39 of the box showing, so the answer turns to
// false. A fill also does not count when it comes before the box, is stippled, or goes through
// more than one clip rectangle, even if one of them would be enough.
TEST_F(PaintRecordingTest,
       deferred_composites_are_kept_only_where_a_later_opaque_fill_covers_them) {
    const Rect ink{20, 20, 80, 60};
    const DeferredCase cases[] = {
        {"area beside the box", {100, 20, 140, 60}, {0, 0, 1, 1}, FillSolid, {}, false, true},
        {"covered by a later fill", {30, 40, 70, 70}, {20, 40, 80, 80}, FillSolid, {}, false, true},
        {"covered in part", {30, 30, 70, 70}, {20, 40, 80, 80}, FillSolid, {}, false, false},
        {"the fill comes first", {30, 40, 70, 70}, {20, 40, 80, 80}, FillSolid, {}, true, false},
        {"a stippled fill", {30, 40, 70, 70}, {20, 40, 80, 80}, FillStippled, {}, false, false},
        {"a fill through two clip rectangles",
         {30, 40, 70, 70},
         {20, 40, 80, 80},
         FillSolid,
         {{20, 40, 60, 40}, {0, 0, 5, 5}},
         false,
         false},
        {"a fill through one clip rectangle",
         {30, 40, 70, 70},
         {0, 0, 200, 200},
         FillSolid,
         {{20, 40, 60, 40}},
         false,
         true},
    };
    for (const DeferredCase& c : cases) {
        SCOPED_TRACE(c.name);
        paint_start_recording(display, true);
        EXPECT_TRUE(paint_defers_composites(display));
        auto fill = [&] {
            XSetFillStyle(display, gc, c.style);
            if (!c.clip.empty()) {
                std::vector<XRectangle> clip = c.clip;
                paint_set_clip(display, gc, 0, 0, clip.data(), static_cast<int>(clip.size()),
                               Unsorted);
            }
            paint_fill_rectangle(
                display, tested, gc, static_cast<int>(c.cover.x0), static_cast<int>(c.cover.y0),
                static_cast<unsigned>(c.cover.width()), static_cast<unsigned>(c.cover.height()));
            if (!c.clip.empty()) paint_clear_clip(display, gc);
            // The GC is shared by the cases, so a stippled style left here would carry over into
            // the next.
            XSetFillStyle(display, gc, FillSolid);
        };
        if (c.fill_first) fill();
        paint_note_composite(display, tested, {20, 20, 80, 60}, ink);
        if (!c.fill_first) fill();
        const PaintRecording r = paint_stop_recording();
        EXPECT_FALSE(paint_defers_composites(display));
        EXPECT_EQ(paint_keeps_composites(r, {c.area}), c.keeps);
    }
}

TEST_F(PaintRecordingTest,
       a_deferred_composite_is_compared_by_its_parameters_and_replays_as_nothing) {
    // The ink stays the same for every radius, so recordings for 6 and 8 differ in their
    // parameters alone and a comparison of ink would miss it.
    auto record_box = [&](int radius) {
        paint_start_recording(display, true);
        paint_note_composite(display, tested, {20, 20, 80, 60, radius}, Rect{14, 14, 86, 70});
        return paint_stop_recording();
    };
    const PaintRecording a = record_box(6), same = record_box(6), other = record_box(8);
    const auto unchanged = paint_changes(a, same);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_TRUE(unchanged->empty());
    const auto changed = paint_changes(a, other);
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(changed->empty());
    EXPECT_FALSE(paint_keeps_composites(other, *changed));
    XSync(display, False);
    const unsigned long mark = request_mark(display);
    paint_replay(other, nullptr);
    // Equal marks show that replaying a noted composite sends no request at all.
    EXPECT_EQ(request_mark(display), mark);
}

TEST_F(PaintRecordingTest, a_copy_in_a_recording_that_defers_composites_keeps_deferring_them) {
    paint_start_recording(display, true);
    paint_copy_area(display, tested, tested, gc, 0, 0, 10, 10, 20, 20);
    EXPECT_TRUE(paint_defers_composites(display));
    paint_note_composite(display, tested, {1, 2, 3}, Rect{0, 0, 10, 10});
    const PaintRecording rest = paint_stop_recording();
    EXPECT_FALSE(rest.whole);
    // The copy is not among the requests left; only the box noted after it is. The check also
    // guards the index below.
    ASSERT_EQ(rest.requests.size(), 1u);
    EXPECT_EQ(rest.requests[0].kind, PaintRequest::Kind::composite);
}

TEST(UnionAreas, covers_the_same_pixels_without_overlaps) {
    const std::vector<Rect> areas{{0, 0, 10, 10},  {5, 5, 20, 8}, {30, 0, 40, 4},
                                  {0, 10, 10, 12}, {2, 2, 3, 3},  {50, 50, 50, 60}};
    const std::vector<Rect> merged = union_areas(areas);
    // The scan goes at least one pixel beyond the areas on each side, so a merged rectangle that
    // reaches too far is noticed.
    for (long long y = -1; y < 62; ++y) {
        for (long long x = -1; x < 52; ++x) {
            int in_areas = 0, in_merged = 0;
            for (const Rect& r : areas) in_areas |= r.contains({x, y, x + 1, y + 1});
            // Adding, where the line above uses or, makes a pixel held by two merged rectangles
            // count 2 and fail against 1.
            for (const Rect& r : merged) in_merged += r.contains({x, y, x + 1, y + 1});
            ASSERT_EQ(in_merged, in_areas) << x << "," << y;
        }
    }
    // Bands crossed by the same spans as the band above continue its
    // rectangles: rows 0-4 are two, then one each for rows 4-5, 5-8 and 8-12.
    EXPECT_EQ(merged.size(), 5u);
}

}  // namespace

// The rounded look: its settings, radius rules, hit test and box shapes.
#pragma once

#include "toolkit/render/color_cache.h"
#include "toolkit/render/frame.h"
#include "toolkit/render/styles.h"

#include <X11/Xlib.h>

struct Theme;

// Process-wide settings of the rounded look. Written once by
// setup_rounded_look before any window exists; read-only afterwards.
struct RoundedLook {
    bool look_enabled = false;
    double large_radius_scale = 1.1;   // boxes with h >= 90 or w >= 300
    double small_radius_scale = 0.5;   // smaller boxes and button faces
    double text_pad_scale = 0.9;       // caption and label insets
    int base_radius = 16;              // smallest nominal radius before scaling
    int outline_width = 1;             // outline band of composited shapes, pixels
    int shadow_offset = 6;             // drop shadow moved down by this, pixels
    int shadow_blur = 16;              // soft edge width of the shadow, pixels
    double shadow_opacity = 0.45;      // 0.45 dark themes, 0.18 light ones
    double highlight_amount = 0.07;    // gradient top: fraction toward white
    double shade_amount = 0.05;        // gradient bottom: fraction toward black
    RgbTriple behind_rgb{13, 17, 23};  // assumed backdrop when read-back fails
};

// The process-wide record.
RoundedLook& rounded_look();

// Switches the look on with the theme's settings, unless theme is null or
// PANEKIT_ROUNDED is "0" or "off".
void setup_rounded_look(const Theme* theme);

// The look is switched on and PANEKIT_ROUNDED (read at every call) is neither
// "0" nor "off".
bool rounded_active();

// The composited corner radius for a w x h box (>= 0).
int corner_radius_for(int w, int h, int font_height);

// Whether (px, py) lies in the closed box with rounded corners of `radius`;
// the plain rectangle test when the look is not active.
bool point_in_rounded_rect(int px, int py, int x0, int y0, int x1, int y1, int radius);

// Derived colours of the gradient and the fallback border.
RgbTriple top_color(RgbTriple c);
RgbTriple bottom_color(RgbTriple c);
RgbTriple dark_color(RgbTriple c);

// The operations below record into a draw's list (frame.h): a composited
// box becomes one entry, the plain look's fills and outlines the requests.

// Panel background (the graph's). The caller has set the GC foreground to the
// panel pixel for the plain fill. True when the panel was composited: it
// then carries its own outline.
bool fill_panel(DrawList& list, GC gc, const Style& style, RgbTriple panel_rgb,
                bool allow_composite, double opacity, int x0, int y0, int x1, int y1,
                bool white_to_style);

// A filled and outlined box (list headers and icons).
void draw_box(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1);

// A button face.
void draw_button_face(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1);

// The fill of a box: composited at half shadow strength, or plain rounded.
void fill_rounded(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1);

// The outline of a box; skipped after a composited fill of the same box when
// the border is 1 pixel or less.
void stroke_rounded(DrawList& list, GC gc, const Style& style, int x0, int y0, int x1, int y1);

// A label: aligned, optionally wrapped lines of text with a selection highlight.
#pragma once

#include "toolkit/widgets/widget.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Shows lines of text; draws no background and no border.
struct Label : Widget {
    double h_align = 0.0;          // 0 left .. 1 right, within the free width
    double v_align = 0.5;          // 0 top .. 1 bottom, within the free height
    bool wrap = false;             // break at spaces to fit the width
    bool selectable = false;       // draw the selection highlight
    bool mnemonic = true;          // remove '&' markers from the shown text
    int selection_start = -1;      // byte offset into text; -1 = none
    int selection_end = -1;        // exclusive; -1 = none
    RgbTriple disabled_rgb{140, 140, 140};  // theme muted when a theme is selected
    RgbTriple selection_rgb{160, 190, 230};

    Label() = default;
    Label(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
          int width, int height);

    // Replaces the text and clears the selection.
    void set_text(std::string text);

    // Draws into the window now, then XFlush.
    void draw();
    // Records the draw into `list`.
    void draw(DrawList& list);
};

// `text` with '&' markers removed ("&&" gives one '&').
std::string strip_mnemonics(std::string_view text);

// The lines a label shows: greedy word wrap at single spaces when `wrap`,
// measured with `measure`, within `avail` pixels.
std::vector<std::string> split_label_lines(std::string_view text, bool mnemonic, bool wrap,
                                           int avail,
                                           const std::function<int(std::string_view)>& measure);

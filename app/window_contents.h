// The application window's widgets, their styles and the full-redraw hook.
#pragma once

#include "toolkit/render/styles.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

// The widgets and their style registry; null pointers until built.
struct WindowContents {
    StyleSet styles;
    std::unique_ptr<Label> title_label;
    std::unique_ptr<Label> status_label;
    std::unique_ptr<Graph> chart;
    std::unique_ptr<ListView> sample_list;
    std::unique_ptr<Button> refresh_button;
    std::unique_ptr<Button> stop_button;
    std::unique_ptr<Button> example_button;
    std::unique_ptr<Label> summary_label;
};

// The process's window contents (main thread).
WindowContents& window_contents();

// The given theme slot of the selected theme, else the fixed default.
RgbTriple pick_rgb(int slot, RgbTriple fallback);

// Styles, widgets, the power-source notice, the CPU baseline, the first frame.
void build_window_contents(Display* display, int screen, Window window, GC gc);

// Clears the changing label strips and draws every widget in order.
void draw_contents();

// Draws only the widgets whose drawing changed since they were last drawn
// (clearing a changing label's strip first) and adds the rectangles they
// painted to `painted`; the pixels are those draw_contents would give. In
// the rounded look the widgets whose composited boxes or drawing meet what
// is drawn again come along. Returns false when it drew the whole window
// instead; else true.
bool draw_changed_contents(std::vector<XRectangle>& painted);

// Sets a label's text (clearing its selection); a missing label is skipped.
void set_label_text(Label* label, std::string text);

// Releases the registered styles (after the display is closed).
void release_styles();

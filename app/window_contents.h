// The application window's widgets, their styles and what each draws.
#pragma once

#include "toolkit/render/frame.h"
#include "toolkit/render/styles.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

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

// Adds every widget's part to a frame, in drawing order: its draw and what
// the draw depends on.
void draw_contents(FrameBuilder& frame);

// Sets a label's text (clearing its selection); a missing label is skipped.
void set_label_text(Label* label, std::string text);

// Releases the registered styles (after the display is closed).
void release_styles();

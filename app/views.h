// The window's views of the sample history and the three button actions.
#pragma once

#include "app/sampling.h"

#include <string>

// "mock", "real" or "estimated".
const char* source_word(const Sample& sample);

// The summary line for the current history (empty when there is none).
std::string summary_text();

// Rebuilds the chart, the list and the summary from the history; redraws.
void refresh_views();

// The three actions wired to the buttons.
void on_refresh();
void on_stop();
void on_show_example();

// What a widget's draw depends on, as one comparable value.
#pragma once

#include "toolkit/widgets/button.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

#include <string>

// Every field a draw of the widget reads (the record's own and its Widget
// part; the callbacks are left out, and of a list's rows only those that can
// show), packed into bytes. Two equal values
// draw the same pixels with the same style registry, so a widget whose value
// is unchanged since its last draw need not be drawn again.
std::string draw_state(const Label& label);
std::string draw_state(const Button& button);
std::string draw_state(const Graph& graph);
std::string draw_state(const ListView& list);

#include "toolkit/widgets/label.h"

#include "framework/themes.h"
#include "toolkit/render/paint.h"
#include "toolkit/render/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Line height without a font.
constexpr int fallback_line_height = 14;

// Truncation toward zero of an alignment offset. Alignments are owner
// settings, so a NaN or an absurd factor must not turn into undefined
// behaviour: NaN counts as 0 and the value is clamped far outside any window.
long long trunc_offset(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<long long>(std::clamp(value, -1e15, 1e15));
}

// X carries coordinates as 16-bit values, so a position beyond them would
// wrap around into view instead of staying out of sight.
bool drawable_position(long long x, long long y) {
    constexpr long long lo = std::numeric_limits<short>::min();
    constexpr long long hi = std::numeric_limits<short>::max();
    return x >= lo && x <= hi && y >= lo && y <= hi;
}

RgbTriple initial_disabled_rgb() {
    if (const Theme* theme = current_theme()) {
        return RgbTriple{theme->muted.r, theme->muted.g, theme->muted.b};
    }
    return RgbTriple{140, 140, 140};
}

}  // namespace

Label::Label(Display* display, int screen, Window window, GC gc, StyleSet* styles, int x, int y,
             int width, int height)
    : Widget(display, screen, window, gc, styles, x, y, width, height, "GtkLabel", "Label"),
      disabled_rgb(initial_disabled_rgb()) {}

void Label::set_text(std::string new_text) {
    text = std::move(new_text);
    selection_start = -1;
    selection_end = -1;
}

void Label::draw() {
    if (!visible || !display) return;
    draw_now(display, window, [this](DrawList& list) { draw(list); });
    XFlush(display);
}

void Label::draw(DrawList& list) {
    if (!visible) return;
    Style style = resolve_style(*this);
    if (!enabled) style = with_text_color(*this, style, disabled_rgb);

    const int inset = text_inset(style);
    const int total_inset = 2 * inset;
    const auto measure = [&style](std::string_view s) { return text_width(style.font, s); };
    const std::vector<std::string> lines =
        split_label_lines(text, mnemonic, wrap, width() - total_inset, measure);

    const int line_height = style.font ? font_height(style) + 2 : fallback_line_height;
    const int count = static_cast<int>(lines.size());
    const long long block_offset = trunc_offset(
        (static_cast<double>(height()) - static_cast<double>(line_height) * count) * v_align);
    const long long y0 = top + block_offset;

    // The highlight marks bytes of the stored text, so it only lines up when
    // the text was not broken into several lines.
    const bool highlight = selectable && selection_start >= 0 &&
                           selection_start < selection_end && count == 1;

    // A line wider or a block taller than the label would reach past its
    // rectangle, where nothing clears what it leaves.
    WidgetClip clip(*this, list);
    for (int i = 0; i < count; ++i) {
        const long long line_top = y0 + static_cast<long long>(i) * line_height;
        if (line_top + line_height > bottom) break;
        const std::string& line = lines[static_cast<std::size_t>(i)];
        const double free_width = static_cast<double>(width()) - total_inset - measure(line);
        const long long min_x = static_cast<long long>(left) + inset;
        const long long pen_x = std::max(min_x + trunc_offset(free_width * h_align), min_x);
        if (!drawable_position(pen_x, line_top)) continue;
        const int x = static_cast<int>(pen_x);
        const int y = static_cast<int>(line_top);

        if (highlight) {
            // Offsets past the end are the owner's mistake; clamping keeps the
            // substrings inside the text instead of throwing.
            const std::size_t length = text.size();
            const std::size_t prefix_length =
                std::min(static_cast<std::size_t>(selection_start), length);
            const std::size_t selected_length =
                static_cast<std::size_t>(selection_end - selection_start);
            const std::string_view all(text);
            const int prefix_width = measure(all.substr(0, prefix_length));
            const int selected_width = measure(all.substr(prefix_length, selected_length));
            Display* colour_display = styles ? styles->display : display;
            const int colour_screen = styles ? styles->screen : screen;
            XSetForeground(display, gc,
                           alloc_color(colour_display, colour_screen, selection_rgb.r,
                                       selection_rgb.g, selection_rgb.b));
            clip.cover(x + prefix_width, y + 1, x + prefix_width + std::max(selected_width, 0),
                       y + std::max(line_height - 1, 1));
            list.fill_rectangle(gc, x + prefix_width, y + 1,
                           static_cast<unsigned>(std::max(selected_width, 0)),
                           static_cast<unsigned>(std::max(line_height - 2, 0)));
        }

        if (style.font && !line.empty()) {
            clip.cover_text(style.font, x, y + style.font->ascent, line);
            XSetFont(display, gc, style.font->fid);
            XSetForeground(display, gc, style.text_color());
            list.string(gc, style.font, x, y + style.font->ascent, line);
        }
    }
    clip.release();
}

std::string strip_mnemonics(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            shown += '&';
            ++i;
        }
        // A lone marker is dropped; the byte after it is copied by the next
        // round like any other.
    }
    return shown;
}

std::vector<std::string> split_label_lines(std::string_view text, bool mnemonic, bool wrap,
                                           int avail,
                                           const std::function<int(std::string_view)>& measure) {
    std::string shown = mnemonic ? strip_mnemonics(text) : std::string(text);
    if (!wrap) return {std::move(shown)};

    // Greedy fill word by word; words lie between single spaces, so a double
    // space yields an empty word and a trailing space an empty last word.
    std::vector<std::string> lines;
    std::string current;
    std::size_t pos = 0;
    while (true) {
        const std::size_t space = shown.find(' ', pos);
        const std::string_view word =
            std::string_view(shown).substr(pos, space == std::string::npos ? std::string::npos
                                                                           : space - pos);
        if (current.empty()) {
            // A word that fits nowhere still needs a line of its own.
            current.assign(word);
        } else {
            std::string candidate;
            candidate.reserve(current.size() + 1 + word.size());
            candidate.append(current).append(1, ' ').append(word);
            if (avail >= measure(candidate)) {
                current = std::move(candidate);
            } else {
                lines.push_back(std::move(current));
                current.assign(word);
            }
        }
        if (space == std::string::npos) break;
        pos = space + 1;
        if (pos > shown.size()) break;
    }
    lines.push_back(std::move(current));
    return lines;
}

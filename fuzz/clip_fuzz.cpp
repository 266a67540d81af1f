// clip_with_dots and the report cell rule on arbitrary texts and widths,
// measured without a font (8 px per byte), against their closed forms.
//
// Input: bytes 0-3 the width (little-endian, signed), the rest is the text.
#include "fuzz/fuzz_support.h"

#include "toolkit/render/text.h"
#include "toolkit/widgets/list_view.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest prefix p with width(p + "..") <= limit, then ".."; ".." alone
// when even the empty prefix does not fit.
std::string expected_clip(std::string_view text, long long limit) {
    const long long keep = std::clamp((limit - 16) / 8, 0LL, static_cast<long long>(text.size()));
    if (limit < 16) return "..";
    return std::string(text.substr(0, static_cast<std::size_t>(keep))) + "..";
}

std::string expected_cell(std::string_view text, int column_width) {
    const long long room = static_cast<long long>(column_width) - 8;
    if (room <= 7) return {};
    if (8 * static_cast<long long>(text.size()) <= room) return std::string(text);
    return expected_clip(text, room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::int32_t width;
    std::memcpy(&width, data, sizeof width);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    std::size_t calls = 0;
    const std::string clipped = clip_with_dots(text, [&](std::string_view candidate) {
        ++calls;
        // Every candidate is a prefix of the text followed by "..".
        FUZZ_CHECK(candidate.size() >= 2 && candidate.substr(candidate.size() - 2) == ".." &&
                       text.substr(0, candidate.size() - 2) == candidate.substr(0, candidate.size() - 2),
                   "candidate " + quoted(candidate));
        return 8 * static_cast<long long>(candidate.size()) <= width;
    });
    const std::string want = expected_clip(text, width);
    FUZZ_CHECK(clipped == want, "clip " + quoted(text) + " to " + std::to_string(width) + " gave " +
                                    quoted(clipped) + " want " + quoted(want));
    FUZZ_CHECK(calls <= text.size() + 1, "asked " + std::to_string(calls) + " times");

    const std::string cell = report_cell_text(nullptr, text, width);
    const std::string want_cell = expected_cell(text, width);
    FUZZ_CHECK(cell == want_cell, "cell " + quoted(text) + " in " + std::to_string(width) + " gave " +
                                      quoted(cell) + " want " + quoted(want_cell));
    return 0;
}

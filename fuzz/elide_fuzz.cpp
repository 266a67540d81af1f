// elide_text on arbitrary texts and widths in a style without a font, where
// every byte is 8 px wide, so the right answer has a closed form.
//
// Input: bytes 0-3 the width (little-endian, signed), the rest is the text.
#include "fuzz/fuzz_support.h"

#include "toolkit/render/styles.h"
#include "toolkit/render/text.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest prefix that fits, marked with "..." when the ellipsis fits.
std::string expected_elision(std::string_view text, long long max_width) {
    if (max_width <= 0) return {};
    const long long n = static_cast<long long>(text.size());
    if (8 * n <= max_width) return std::string(text);
    if (24 > max_width) return std::string(text.substr(0, static_cast<std::size_t>(max_width / 8)));
    const long long keep = std::min(n, (max_width - 24) / 8);
    return std::string(text.substr(0, static_cast<std::size_t>(keep))) + "...";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::int32_t max_width;
    std::memcpy(&max_width, data, sizeof max_width);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    const Style style;  // no font: 8 px per byte
    FUZZ_CHECK(text_width(nullptr, text) == static_cast<int>(8 * text.size()), quoted(text));
    const std::string shown = elide_text(style, text, max_width);
    const std::string want = expected_elision(text, max_width);
    FUZZ_CHECK(shown == want, "elide " + quoted(text) + " to " + std::to_string(max_width) + " gave " +
                                  quoted(shown) + " want " + quoted(want));
    if (max_width > 0) {
        FUZZ_CHECK(text_width(style.font, shown) <= max_width, quoted(shown));
    }
    return 0;
}

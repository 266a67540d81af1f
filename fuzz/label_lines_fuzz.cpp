// Label line splitting (split_label_lines, strip_mnemonics) on arbitrary
// texts and widths, measured as without a font (8 px per byte), compared with
// a direct reading of the marker and greedy word-wrap rules.
//
// Input: byte 0 holds the flags (bit 0 mnemonic, bit 1 wrap), bytes 1-4 the
// available width (little-endian, signed), the rest is the text.
#include "fuzz/fuzz_support.h"

#include "toolkit/render/text.h"
#include "toolkit/widgets/label.h"

#include <cstring>

namespace {

std::string reference_strip(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

std::vector<std::string> reference_lines(std::string_view text, bool mnemonic, bool wrap, int avail) {
    const std::string shown = mnemonic ? reference_strip(text) : std::string(text);
    if (!wrap) return {shown};
    std::vector<std::string> lines;
    std::string current;
    std::size_t position = 0;
    for (;;) {
        const std::size_t space = shown.find(' ', position);
        const std::string word =
            shown.substr(position, space == std::string::npos ? std::string::npos : space - position);
        if (current.empty()) {
            current = word;
        } else {
            const std::string candidate = current + " " + word;
            if (static_cast<long long>(avail) >= 8LL * static_cast<long long>(candidate.size())) {
                current = candidate;
            } else {
                lines.push_back(current);
                current = word;
            }
        }
        if (space == std::string::npos) break;
        position = space + 1;
        if (position > shown.size()) break;
    }
    lines.push_back(current);
    return lines;
}

std::string describe(const std::vector<std::string>& lines) {
    std::string text = std::to_string(lines.size()) + " lines:";
    for (const std::string& line : lines) text += " " + quoted(line);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const bool mnemonic = (data[0] & 1) != 0;
    const bool wrap = (data[0] & 2) != 0;
    std::int32_t avail;
    std::memcpy(&avail, data + 1, sizeof avail);
    const std::string_view text(reinterpret_cast<const char*>(data + 5), size - 5);

    const std::string stripped = strip_mnemonics(text);
    FUZZ_CHECK(stripped == reference_strip(text), "strip " + quoted(text) + " gave " + quoted(stripped));
    FUZZ_CHECK(stripped.size() <= text.size(), quoted(text));

    const auto measure = [](std::string_view s) { return text_width(nullptr, s); };
    const std::vector<std::string> lines = split_label_lines(text, mnemonic, wrap, avail, measure);
    const std::vector<std::string> want = reference_lines(text, mnemonic, wrap, avail);
    FUZZ_CHECK(lines == want, "split " + quoted(text) + " avail " + std::to_string(avail) + " gave " +
                                  describe(lines) + " want " + describe(want));

    // A line holding a space was built from candidates that fitted; only a
    // single word may overhang.
    FUZZ_CHECK(!lines.empty(), quoted(text));
    for (const std::string& line : lines) {
        if (wrap && line.find(' ') != std::string::npos) {
            FUZZ_CHECK(8LL * static_cast<long long>(line.size()) <= avail, quoted(line));
        }
    }
    return 0;
}

// format_tick, nice_step and tick_values on arbitrary doubles: NaN,
// infinities, denormals, huge and tiny spans.
//
// Input: two doubles (raw bits, little-endian): lo and hi; lo also feeds
// format_tick.
#include "fuzz/fuzz_support.h"

#include "toolkit/widgets/graph.h"

#include <cmath>
#include <cstring>

namespace {

std::string show(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void check_format(double v) {
    const std::string text = format_tick(v);
    const std::string context = "format_tick(" + show(v) + ") = " + quoted(text);
    char fixed[400];
    std::snprintf(fixed, sizeof fixed, "%.2f", v);
    std::string want = fixed;
    if (want.find('.') != std::string::npos) {
        while (want.back() == '0') want.pop_back();
        if (want.back() == '.') want.pop_back();
    }
    FUZZ_CHECK(text == want, context + " want " + quoted(want));
    if (!std::isfinite(v)) return;
    FUZZ_CHECK(!text.empty() && text.back() != '.', context);
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        FUZZ_CHECK(text.size() - point - 1 <= 2 && text.back() != '0', context);
    }
    // Rounded to the nearest hundredth.
    const double back = std::strtod(text.c_str(), nullptr);
    FUZZ_CHECK(std::fabs(back - v) <= 0.005 + std::fabs(v) * 1e-15, context);
}

void check_step(double lo, double hi) {
    const double step = nice_step(lo, hi);
    const double a = (hi - lo) / 6;
    const std::string context = "nice_step(" + show(lo) + ", " + show(hi) + ") = " + show(step);
    if (!(a > 0) || !std::isfinite(a)) return;
    const double p = std::pow(10.0, std::floor(std::log10(a)));
    if (!std::isnormal(p) || !std::isnormal(a)) return;
    // One of 1, 2, 5, 10 times a power of ten, and within a factor of about
    // 1.5 of a sixth of the span.
    const double m = step / p;
    const auto near = [m](double k) { return std::fabs(m - k) <= k * 1e-12; };
    FUZZ_CHECK(near(1) || near(2) || near(5) || near(10), context);
    FUZZ_CHECK(step / a >= 0.5 && step / a <= 1.5, context);
}

void check_ticks(double lo, double hi) {
    const std::vector<double> ticks = tick_values(lo, hi);
    const std::string context = "tick_values(" + show(lo) + ", " + show(hi) + "): " +
                                std::to_string(ticks.size()) + " ticks";
    FUZZ_CHECK(ticks.size() <= 64, context);
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo <= hi)) {
        FUZZ_CHECK(ticks.empty() || (std::isfinite(lo) && std::isfinite(hi)), context);
        return;
    }
    const double step = nice_step(lo, hi);
    if (!std::isfinite(step) || !(step > 0)) {
        FUZZ_CHECK(ticks.empty(), context);
        return;
    }
    if (!ticks.empty()) {
        FUZZ_CHECK(ticks.front() == std::ceil(lo / step) * step, context + " first " + show(ticks.front()));
    }
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        FUZZ_CHECK(std::isfinite(ticks[i]) && ticks[i] <= hi, context + " tick " + show(ticks[i]));
        if (i > 0) {
            FUZZ_CHECK(ticks[i] == ticks[i - 1] + step && ticks[i] > ticks[i - 1],
                       context + " tick " + show(ticks[i]));
        }
    }
    // Below the 64-tick bound the loop ends only past hi or when adding the
    // step stops changing the value.
    if (!ticks.empty() && ticks.size() < 64) {
        const double next = ticks.back() + step;
        FUZZ_CHECK(next > hi || next == ticks.back(), context + " stopped early at " + show(ticks.back()));
    }
    // A span of ordinary size gets about six ticks.
    if (std::isnormal((hi - lo) / 6) && std::isnormal(step) && std::fabs(lo) < 1e300 &&
        std::fabs(hi) < 1e300 && step > std::fabs(hi) * 1e-12 && step > std::fabs(lo) * 1e-12) {
        FUZZ_CHECK(ticks.size() >= 3 && ticks.size() <= 13, context);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    double lo, hi;
    std::memcpy(&lo, data, sizeof lo);
    std::memcpy(&hi, data + 8, sizeof hi);
    check_format(lo);
    check_format(hi);
    check_step(lo, hi);
    check_ticks(lo, hi);
    return 0;
}

// Graph::y_range (and the view helpers under it) on arbitrary series and
// view fields: NaN, infinities, denormals, huge spans, negative offsets.
//
// Input (FuzzedDataProvider): auto_range, y_min, y_max, view_offset,
// view_span (raw doubles), then up to four series, each a kind and up to 64
// values or candles.
#include "fuzz/fuzz_support.h"

#include "toolkit/widgets/graph.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double consume_double(FuzzedDataProvider& in) {
    // Raw bits, so every NaN payload, infinity and denormal can appear.
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string show(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The range worked out directly: every point whose index lies in
// [floor(offset), ceil(offset + visible)) counts; NaN readings are ignored.
std::pair<double, double> expected_range(const Graph& g) {
    if (!g.auto_range) return {g.y_min, g.y_max};
    std::size_t points = 0;
    for (const Series& s : g.series) points = std::max({points, s.values.size(), s.candles.size()});
    const double n = static_cast<double>(points);
    const double visible = (!(g.view_span > 0) || g.view_span > n) ? n : g.view_span;
    const double first = std::floor(g.view_offset);
    const double end = std::ceil(g.view_offset + visible);
    double low = 1e300, high = -1e300;
    auto take = [&](double lo_value, double hi_value) {
        if (!std::isnan(lo_value)) low = std::min(low, lo_value);
        if (!std::isnan(hi_value)) high = std::max(high, hi_value);
    };
    for (const Series& s : g.series) {
        const std::size_t count = s.kind == series_line ? s.values.size() : s.candles.size();
        for (std::size_t i = 0; i < count; ++i) {
            const double index = static_cast<double>(i);
            if (!(index >= first && index < end)) continue;
            if (s.kind == series_line) {
                take(s.values[i], s.values[i]);
            } else {
                take(s.candles[i].low, s.candles[i].high);
            }
        }
    }
    if (low > high) return {0, 1};
    const double pad = (high - low) * 0.06 + 1e-9;
    return {low - pad, high + pad};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Graph g;  // no display: the model alone
    g.auto_range = in.ConsumeBool();
    g.y_min = consume_double(in);
    g.y_max = consume_double(in);
    g.view_offset = consume_double(in);
    g.view_span = consume_double(in);
    if (in.ConsumeBool()) {
        // Ordinary views, where most of the data lies.
        g.view_offset = in.ConsumeIntegralInRange<int>(-8, 80) / 2.0;
        g.view_span = in.ConsumeIntegralInRange<int>(-2, 80) / 2.0;
    }
    const int series_count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < series_count; ++k) {
        Series s;
        s.kind = in.ConsumeIntegralInRange<int>(-1, 3);
        const int count = in.ConsumeIntegralInRange<int>(0, 64);
        for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
            if (in.ConsumeBool()) {
                s.values.push_back(consume_double(in));
            } else {
                Candle c;
                c.open = consume_double(in);
                c.high = consume_double(in);
                c.low = consume_double(in);
                c.close = consume_double(in);
                s.candles.push_back(c);
            }
        }
        g.series.push_back(std::move(s));
    }

    const std::pair<double, double> range = g.y_range();
    const std::pair<double, double> want = expected_range(g);
    const std::string context = "offset " + show(g.view_offset) + " span " + show(g.view_span) +
                                " series " + std::to_string(g.series.size()) + ": got (" +
                                show(range.first) + ", " + show(range.second) + ") want (" +
                                show(want.first) + ", " + show(want.second) + ")";
    FUZZ_CHECK(same(range.first, want.first) && same(range.second, want.second), context);

    // The helpers the draw builds on stay defined for any field values.
    const double visible = g.visible_count();
    FUZZ_CHECK(visible >= 0 && visible <= g.point_count(), context);
    const ViewRange view = g.view_range();
    FUZZ_CHECK(view.first <= view.end || std::isnan(g.view_offset) || std::isinf(g.view_offset), context);
    (void)g.point_spacing();

    // A finite range is never upside down (a constant series of large values
    // may collapse to one point: its 1e-9 headroom is below their resolution).
    if (g.auto_range && std::isfinite(range.first) && std::isfinite(range.second)) {
        FUZZ_CHECK(range.first <= range.second, context);
    }
    return 0;
}

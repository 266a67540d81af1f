// Long runs of the whole window: redraws driven by pointer motion over the
// chart and samples taken through the Refresh button, in the plain and the
// rounded look, with the resident memory sampled along the way. After the
// warm-up the memory may only grow within the caches' bounds, and the same
// picture redrawn late in the run costs the same X requests as early on.
//
// The counts are small by default so the cases stay quick; bench/long_run.sh
// runs them long (OHM_LONG_REDRAWS, OHM_LONG_SAMPLES) and under valgrind.
// OHM_LONG_NO_RSS=1 skips the memory bound (for valgrind, whose own heap
// changes the figures); under AddressSanitizer it is skipped too, since its
// quarantine holds freed memory on purpose.
#include "tests/app/app_fixture.h"  // gtest before Xlib

#include "app/views.h"
#include "framework/themes.h"
#include "toolkit/render/color_cache.h"
#include "toolkit/render/composite.h"
#include "toolkit/render/rounded.h"
#include "toolkit/render/text.h"

#include <cstdlib>
#include <unistd.h>

// libX11 keeps the fonts of a display that stays open until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

long count_from_env(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// Resident set size in KiB.
long resident_kib() {
    long pages_total = 0, pages_resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
        std::fclose(f);
    }
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Growth allowed after the warm-up: the text-width cache (up to 8193
// entries of a few dozen bytes), the colour and shape caches, and the
// allocator's slack.
constexpr long growth_budget_kib = 6 * 1024;

enum class Look { plain, rounded };

class LongRunTest : public AppWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override {
        if (GetParam() == Look::rounded) {
            current_theme() = find_theme("nord");
            setup_rounded_look(current_theme());
        }
        AppWindowTest::SetUp();
        if (IsSkipped()) return;
        if (GetParam() == Look::rounded && !rounded_active()) GTEST_SKIP() << "rounded look vetoed";
        add_power_now("BAT0", 12500000);
        quiet_build();
    }

    void quiet_build() {
        const std::string ignored = build();
        (void)ignored;
    }

    void motion(int x, int y) {
        XEvent e{};
        e.type = MotionNotify;
        e.xmotion.x = x;
        e.xmotion.y = y;
        send(e);
    }

    // One sample through the Refresh button, with fresh counters and a new
    // power reading so that every sample brings new texts to measure.
    void refresh(long i) {
        write_cpu(1000 + 7 * static_cast<unsigned long long>(i) * 13,
                  2000 + 7 * static_cast<unsigned long long>(i) * 20 + static_cast<unsigned long long>(i % 17));
        add_power_now("BAT0", 5000000 + (i * 7919) % 60000000);
        const Button& b = *contents().refresh_button;
        const int x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
        press(x, y);
        release(x, y);
    }

    // Motion across the chart: the readout text changes with the position.
    void redraw(long i) { motion(60 + static_cast<int>(i % 860), 90 + static_cast<int>((i / 860) % 160)); }

    // The requests of one redraw of the same picture (the example data, the
    // pointer at one spot); Refresh then resumes live sampling afresh.
    unsigned long requests_for_reference_frame() {
        capture_stdout([] { on_show_example(); });
        motion(400, 150);
        XSync(display, False);
        const unsigned long requests = requests_sent(display, [&] { motion(400, 150); });
        capture_stdout([&] { refresh(0); });
        return requests;
    }
};

}  // namespace

TEST_P(LongRunTest, redraws_and_samples_keep_memory_and_requests_flat) {
    // A rounded redraw composites its boxes on the client and costs several
    // times a plain one; sanitizers slow everything down again.
    const long scale = (GetParam() == Look::rounded ? 3 : 1) * (under_asan ? 4 : 1);
    const long redraws = count_from_env("OHM_LONG_REDRAWS", 4000 / scale);
    const long samples = count_from_env("OHM_LONG_SAMPLES", 400 / scale);
    const bool check_rss = !under_asan && std::getenv("OHM_LONG_NO_RSS") == nullptr;

    // Warm-up: a full history and every cache in use.
    capture_stdout([&] {
        for (long i = 0; i < 60; ++i) refresh(i);
    });
    for (long i = 0; i < 1000 && i < redraws; ++i) redraw(i);
    XSync(display, False);
    const unsigned long early_requests = requests_for_reference_frame();
    const long warm_kib = resident_kib();

    // Samples spread over the redraws, as a live window would see them.
    const long stride = samples > 0 ? std::max(1L, redraws / samples) : redraws + 1;
    long peak_kib = warm_kib, taken = 0;
    capture_stdout([&] {
        for (long i = 0; i < redraws || taken < samples; ++i) {
            if (i < redraws) redraw(i);
            if (taken < samples && (i % stride == 0 || i >= redraws)) refresh(60 + taken++);
            if (i % 1000 == 0) {
                XSync(display, False);
                peak_kib = std::max(peak_kib, resident_kib());
            }
        }
    });
    XSync(display, False);
    peak_kib = std::max(peak_kib, resident_kib());
    const std::size_t history = state().history.size();
    const unsigned long late_requests = requests_for_reference_frame();

    std::printf("[ memory   ] %s look: %ld redraws, %ld samples; resident %ld KiB after warm-up, peak %ld KiB "
                "(+%ld KiB); %lu requests per redraw early, %lu late; caches: %zu text widths, %zu colours, "
                "%zu shapes\n",
                GetParam() == Look::plain ? "plain" : "rounded", redraws, taken, warm_kib, peak_kib,
                peak_kib - warm_kib, early_requests, late_requests, text_width_cache_size(), color_cache_size(),
                shape_cache_size());
    RecordProperty("resident_after_warmup_kib", warm_kib);
    RecordProperty("resident_peak_kib", peak_kib);

    EXPECT_EQ(taken, samples);
    EXPECT_EQ(history, std::min<std::size_t>(40, static_cast<std::size_t>(taken)));
    EXPECT_EQ(late_requests, early_requests);
    EXPECT_LE(text_width_cache_size(), 8193u);
    if (check_rss) {
        EXPECT_LE(peak_kib - warm_kib, growth_budget_kib);
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, LongRunTest, ::testing::Values(Look::plain, Look::rounded),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return info.param == Look::plain ? "plain" : "rounded";
                         });

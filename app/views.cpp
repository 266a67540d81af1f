/*
 * Turns the sample history into the chart, the list rows and the summary line, and carries out the
 * three button actions. Refresh during live sampling hands over to take_sample; the other paths
 * change the shared sampling state, set the label texts and then redraw. The views are derived
 * from the history, so it must be up to date before refresh_views runs. The list also remembers
 * which samples it last showed, to reuse their formatted rows.
 */
#include "app/views.h"

#include "app/probes.h"
#include "app/window_contents.h"
#include "framework/console.h"
#include "toolkit/render/render_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The series colour is fixed so the power curve reads the same in every theme.
constexpr RgbTriple watts_rgb{40, 120, 200};
constexpr int label_every = 10;
// The status text in on_show_example spells out the count of 8, so the two change together.
constexpr double example_utilisation[] = {0.05, 0.42, 0.78, 0.31, 0.95, 0.12, 0.66, 0.50};

// printf into a fixed buffer, cut to fit as the on-screen cells are.
template <std::size_t N, typename... Args>
std::string format_cut(const char* format, Args... args) {
    char buffer[N];
    // N includes the terminating null, so a 16-byte cell keeps at most 15 characters.
    std::snprintf(buffer, N, format, args...);
    return buffer;
}

struct HistoryStats {
    int count = 0;
    double min = 0, max = 0, last = 0;
    const char* last_source = "";
};

HistoryStats history_stats(const std::deque<Sample>& history) {
    HistoryStats stats;
    if (history.empty()) return stats;
    stats.count = static_cast<int>(history.size());
    // Seeded from the first sample: starting at 0 would report a minimum of 0 for all-positive
    // readings.
    stats.min = stats.max = history.front().watts;
    for (const Sample& s : history) {
        stats.min = std::min(stats.min, s.watts);
        stats.max = std::max(stats.max, s.watts);
    }
    stats.last = history.back().watts;
    stats.last_source = source_word(history.back());
    return stats;
}

void set_summary(std::string text) { set_label_text(window_contents().summary_label.get(), std::move(text)); }
void set_status(std::string text) { set_label_text(window_contents().status_label.get(), std::move(text)); }

void rebuild_chart(Graph& chart, const std::deque<Sample>& history) {
    std::vector<double> watts;
    std::vector<std::string> labels;
    watts.reserve(history.size());
    labels.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        watts.push_back(history[i].watts);
        // Labels follow positions, not times: once old samples are dropped the
        // labelled positions carry whatever times are there.
        labels.push_back(i % label_every == 0
                             ? format_cut<16>("%ds", static_cast<int>(history[i].time_s))
                             : std::string());
    }
    chart.series.clear();
    chart.view_offset = 0;
    chart.view_span = 0;
    if (!history.empty()) chart.add_series("W", watts_rgb, std::move(watts));
    chart.x_labels = std::move(labels);
}

// Compares what a row is formatted from; est_watts is left out because no column shows it.
bool same_shown(const Sample& a, const Sample& b) {
    return a.time_s == b.time_s && a.cpu_pct == b.cpu_pct && a.watts == b.watts &&
           a.is_real == b.is_real && a.is_mock == b.is_mock;
}

// The samples the list's rows showed after the last rebuild: a sample still
// in the history keeps its row, so only new samples are formatted.
std::vector<Sample>& listed_samples() {
    static std::vector<Sample> listed;
    return listed;
}

// Walks the old and new samples in step. With times 0 to 78 listed and 2 to 80 in the history, the
// first row is skipped, the next 39 are moved over, and only 80 is formatted.
void rebuild_list(ListView& list, const std::deque<Sample>& history) {
    std::vector<Sample>& listed = listed_samples();
    std::vector<std::vector<std::string>> old = std::move(list.rows);
    // Rows and listed samples share the index j. If their counts differ the pairing is lost, so
    // every row is formatted anew and old is never indexed out of range.
    if (old.size() != listed.size()) listed.clear();
    list.rows.clear();
    list.rows.reserve(history.size());
    // The history keeps its order as samples come and go, so the rows still
    // shown follow each other in the last rebuild too.
    std::size_t j = 0;
    for (const Sample& s : history) {
        while (j < listed.size() && !same_shown(listed[j], s)) ++j;
        if (j < listed.size()) {
            // Advancing j here means each old row is moved from at most once.
            list.rows.push_back(std::move(old[j++]));
        } else {
            list.rows.push_back({format_cut<16>("%d", static_cast<int>(s.time_s)),
                                 format_cut<16>("%.1f", s.cpu_pct),
                                 format_cut<16>("%.2f", s.watts), source_word(s)});
        }
    }
    list.selected = 0;
    list.first_visible = 0;
    listed.assign(history.begin(), history.end());
}

}  // namespace

// Mock is tested first, so it wins over is_real. The results are string literals, which
// HistoryStats can keep as plain pointers.
const char* source_word(const Sample& sample) {
    if (sample.is_mock) return "mock";
    return sample.is_real ? "real" : "estimated";
}

std::string summary_text() {
    const HistoryStats stats = history_stats(sampling_state().history);
    if (stats.count == 0) return {};
    return format_cut<256>("latest %.2f W (%s); min %.2f, max %.2f W over %d samples", stats.last,
                           stats.last_source, stats.min, stats.max, stats.count);
}

void refresh_views() {
    WindowContents& c = window_contents();
    const std::deque<Sample>& history = sampling_state().history;
    if (c.chart) rebuild_chart(*c.chart, history);
    if (c.sample_list) rebuild_list(*c.sample_list, history);
    set_summary(summary_text());
    render_changes();
}

// While live, takes a sample at once. After Stop or example data it starts over with an empty
// history, and the fresh counter baseline keeps the paused time out of the next difference.
void on_refresh() {
    SamplingState& s = sampling_state();
    if (s.live && !s.mock_shown) {
        take_sample();
        return;
    }
    s.history.clear();
    s.sample_count = 0;
    s.mock_shown = false;
    s.live = true;
    if (auto counters = read_cpu_counters(s.probe_root)) {
        s.prev_idle = counters->idle;
        s.prev_total = counters->total;
        s.baseline_valid = true;
    } else {
        s.baseline_valid = false;
    }
    set_status("ohmcurve: resuming live sampling (2.0s interval)...");
    refresh_views();
}

// Keeps the history on show. The summary is set directly because refresh_views would replace it
// with summary_text().
void on_stop() {
    SamplingState& s = sampling_state();
    if (s.live) {
        s.live = false;
        if (s.history.empty()) {
            set_summary("stopped (no samples taken)");
            set_status("ohmcurve: stopped (Refresh resumes live sampling)");
            render_changes();
            return;
        }
    } else if (s.history.empty()) {
        // Already stopped with nothing to report, so the labels stay as they are. Example data
        // does get past this check and is summarised.
        return;
    }
    const HistoryStats stats = history_stats(s.history);
    console_print(ConsoleStream::out,
                  "ohmcurve: stopped after %d samples; min %.2f, max %.2f, last %.2f W (%s)\n",
                  stats.count, stats.min, stats.max, stats.last, stats.last_source);
    set_summary(format_cut<256>("stopped after %d samples; min %.2f, max %.2f, last %.2f W",
                                stats.count, stats.min, stats.max, stats.last));
    set_status("ohmcurve: stopped (Refresh resumes live sampling)");
    render_changes();
}

void on_show_example() {
    SamplingState& s = sampling_state();
    s.live = false;
    s.mock_shown = true;
    s.history.clear();
    s.sample_count = 0;
    for (double u : example_utilisation) {
        Sample sample;
        // Uses the count before it is incremented, so the eight times run from 0 to 14 s.
        sample.time_s = s.sample_count * sample_spacing_s;
        sample.cpu_pct = u * 100;
        // Linear between idle and full load: 0.42 gives 60 * 0.42 + 5 = 30.2 W.
        sample.watts = sample.est_watts = (tdp_watts - idle_watts) * u + idle_watts;
        sample.is_mock = true;
        s.history.push_back(sample);
        console_print(ConsoleStream::out, "  %5.0fs cpu %5.1f%%  %6.2f W (estimated, mock)\n",
                      sample.time_s, sample.cpu_pct, sample.watts);
        ++s.sample_count;
    }
    set_status("ohmcurve: mock data -- 8 synthetic samples (tdp 65W, idle 5W)");
    refresh_views();
}

/*
 * Checks, word for word, what the window's labels, list, chart and console lines show after
 * start-up, example data, stop, refresh and sampling. Each AppWindowTest case calls build() before
 * it uses the views, then drives the callbacks directly and reads the results through contents()
 * and state(). CPU load comes from counters the test writes, and a sample is measured against the
 * baseline held in state(), so the order of write_cpu() and the callbacks decides the expected
 * numbers. The last test covers the source word alone and needs no window.
 */
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "app/views.h"

#include "tests/app/app_fixture.h"


#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(AppWindowTest, estimate_notice_comes_first_and_sets_both_texts) {
    EXPECT_EQ(build(),
              "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)\n"
              "ohmcurve: (estimate only - not a measurement)\n");
    EXPECT_EQ(contents().status_label->text,
              "ohmcurve: no battery sensor; watts estimated from CPU utilization (tdp 65W, idle 5W)");
    EXPECT_EQ(contents().summary_label->text, "(estimate only - not a measurement)");
    // build() itself has taken the baseline, idle 800 of total 1000, so the first sample already
    // has something to be compared with.
    EXPECT_TRUE(state().baseline_valid);
    EXPECT_EQ(state().prev_idle, 800u);
    EXPECT_EQ(state().prev_total, 1000u);
}

TEST_F(AppWindowTest, real_sensor_notice_has_one_line_and_empty_summary) {
    // The sensor has to exist before build(), which chooses the notice.
    add_power_now("BAT0", 12500000);
    EXPECT_EQ(build(), "ohmcurve: battery power sensor available (real watts shown)\n");
    EXPECT_EQ(contents().status_label->text,
              "ohmcurve: battery power sensor available (real watts shown)");
    EXPECT_EQ(contents().summary_label->text, "");
}

// Before a sample is taken the column titles are already the real ones, while the rows and the
// chart series are still placeholders.
TEST_F(AppWindowTest, first_frame_shows_demo_content_under_sample_columns) {
    build();
    ListView& list = *contents().sample_list;
    ASSERT_EQ(list.columns.size(), 4u);
    EXPECT_EQ(list.columns[0].title, "TIME (s)");
    EXPECT_EQ(list.columns[0].width, 140);
    EXPECT_EQ(list.columns[3].title, "SOURCE");
    EXPECT_EQ(list.columns[3].width, 400);
    EXPECT_EQ(list.rows.size(), 6u);  // the list's own demonstration rows
    ASSERT_EQ(contents().chart->series.size(), 2u);
    EXPECT_EQ(contents().chart->series[0].name, "DEMO");
}

TEST_F(AppWindowTest, default_style_uses_fixed_greys_without_a_theme) {
    build();
    const StyleSet& styles = contents().styles;
    ASSERT_EQ(styles.styles.size(), 2u);
    EXPECT_EQ(styles.styles[0].name, "default");
    EXPECT_EQ(styles.styles[0].rgb[slot_background], (RgbTriple{225, 225, 225}));
    EXPECT_EQ(styles.styles[0].rgb[slot_shade], (RgbTriple{120, 120, 120}));
    EXPECT_EQ(styles.styles[0].rgb[slot_line], (RgbTriple{60, 60, 60}));
    EXPECT_EQ(styles.styles[0].rgb[slot_text], (RgbTriple{20, 20, 20}));
    EXPECT_EQ(styles.styles[1].name, "dark");
    EXPECT_EQ(styles.current_style, 0);
}

// Estimated watts run linearly from idle to tdp: 42% gives 5 + 0.42 * (65 - 5) = 30.20 W. The rows
// are two seconds apart, and loading them ends live sampling.
TEST_F(AppWindowTest, show_example_data_loads_eight_mock_samples) {
    build();
    const std::string out = capture_stdout(on_show_example);
    EXPECT_EQ(out,
              "      0s cpu   5.0%    8.00 W (estimated, mock)\n"
              "      2s cpu  42.0%   30.20 W (estimated, mock)\n"
              "      4s cpu  78.0%   51.80 W (estimated, mock)\n"
              "      6s cpu  31.0%   23.60 W (estimated, mock)\n"
              "      8s cpu  95.0%   62.00 W (estimated, mock)\n"
              "     10s cpu  12.0%   12.20 W (estimated, mock)\n"
              "     12s cpu  66.0%   44.60 W (estimated, mock)\n"
              "     14s cpu  50.0%   35.00 W (estimated, mock)\n");
    EXPECT_FALSE(state().live);
    EXPECT_TRUE(state().mock_shown);
    const ListView& list = *contents().sample_list;
    ASSERT_EQ(list.rows.size(), 8u);
    EXPECT_EQ(list.rows.front(), (std::vector<std::string>{"0", "5.0", "8.00", "mock"}));
    EXPECT_EQ(list.rows.back(), (std::vector<std::string>{"14", "50.0", "35.00", "mock"}));
    const Graph& chart = *contents().chart;
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_EQ(chart.series[0].name, "W");
    EXPECT_EQ(chart.series[0].rgb, (RgbTriple{40, 120, 200}));
    EXPECT_EQ(chart.series[0].values.size(), 8u);
    // There is one label per sample, blank where no text is drawn; with eight samples only the
    // first position has text.
    EXPECT_EQ(chart.x_labels,
              (std::vector<std::string>{"0s", "", "", "", "", "", "", ""}));
    EXPECT_EQ(contents().summary_label->text,
              "latest 35.00 W (mock); min 8.00, max 62.00 W over 8 samples");
    EXPECT_EQ(contents().status_label->text,
              "ohmcurve: mock data -- 8 synthetic samples (tdp 65W, idle 5W)");
}

// The console line ends in "(mock)" and the summary label does not, so the two texts are checked
// separately.
TEST_F(AppWindowTest, stop_reports_the_example_data) {
    build();
    capture_stdout(on_show_example);
    EXPECT_EQ(capture_stdout(on_stop),
              "ohmcurve: stopped after 8 samples; min 8.00, max 62.00, last 35.00 W (mock)\n");
    EXPECT_EQ(contents().summary_label->text, "stopped after 8 samples; min 8.00, max 62.00, last 35.00 W");
    EXPECT_EQ(contents().status_label->text, "ohmcurve: stopped (Refresh resumes live sampling)");
    EXPECT_TRUE(state().mock_shown);
    // The list and the chart keep showing what was stopped.
    EXPECT_EQ(contents().sample_list->rows.size(), 8u);
}

TEST_F(AppWindowTest, stop_before_any_sample_then_again_changes_nothing) {
    build();
    EXPECT_EQ(capture_stdout(on_stop), "");
    EXPECT_EQ(contents().summary_label->text, "stopped (no samples taken)");
    EXPECT_EQ(contents().status_label->text, "ohmcurve: stopped (Refresh resumes live sampling)");
    std::string second;
    // The count covers the second stop alone: it must send the X server nothing, not even a redraw
    // of unchanged labels.
    EXPECT_EQ(requests_sent(display, [&] { second = capture_stdout(on_stop); }), 0u);
    EXPECT_EQ(second, "");
}

TEST_F(AppWindowTest, refresh_samples_at_once_while_live) {
    build();
    // Against the baseline of 800 idle in 1000, idle grows by 50 and the total by 100, so the CPU
    // was busy 50% of the time: 5 + 0.5 * 60 = 35 W.
    write_cpu(850, 1100);
    EXPECT_EQ(capture_stdout(on_refresh), "      0s cpu  50.0%   35.00 W (estimated)\n");
    ASSERT_EQ(state().history.size(), 1u);
    EXPECT_EQ(contents().sample_list->rows.front(),
              (std::vector<std::string>{"0", "50.0", "35.00", "estimated"}));
    EXPECT_EQ(contents().summary_label->text,
              "latest 35.00 W (estimated); min 35.00, max 35.00 W over 1 samples");
}

// After a stop, Refresh clears the history and the views and reads a new baseline, but takes no
// sample itself; while live it samples at once instead.
TEST_F(AppWindowTest, refresh_after_stop_resets_and_the_next_sample_is_at_zero) {
    build();
    capture_stdout([] {
        take_sample();
        take_sample();
        on_stop();
    });
    // The counters move during the pause to show that it is not measured. Against the old baseline
    // the next sample would be 200 busy of 300, or 66.7% and 45 W; against the new one nothing has
    // changed, hence 0.0% and the idle 5 W.
    write_cpu(900, 1300);
    EXPECT_EQ(capture_stdout(on_refresh), "");
    EXPECT_TRUE(state().live);
    EXPECT_TRUE(state().history.empty());
    EXPECT_EQ(state().prev_total, 1300u);
    EXPECT_EQ(contents().status_label->text, "ohmcurve: resuming live sampling (2.0s interval)...");
    EXPECT_EQ(contents().summary_label->text, "");
    EXPECT_TRUE(contents().sample_list->rows.empty());
    EXPECT_TRUE(contents().chart->series.empty());
    EXPECT_EQ(capture_stdout(take_sample), "      0s cpu   0.0%    5.00 W (estimated)\n");
}

TEST_F(AppWindowTest, refresh_with_unreadable_stat_defers_the_baseline) {
    build();
    // The example data ends live sampling, so the refresh below takes the path that resets and
    // reads the baseline again.
    capture_stdout(on_show_example);
    root.write("proc/stat", "");
    capture_stdout(on_refresh);
    EXPECT_FALSE(state().baseline_valid);
    write_cpu(800, 1000);
    EXPECT_EQ(capture_stdout(take_sample), "");  // this tick only takes the baseline
    EXPECT_TRUE(state().baseline_valid);
}

// Twelve samples come first so that the offset, span and selection set below lie within existing
// data; the thirteenth must put all four back to 0.
TEST_F(AppWindowTest, every_sample_resets_the_view_and_selects_the_first_row) {
    build();
    capture_stdout([] {
        for (int i = 0; i < 12; ++i) take_sample();
    });
    Graph& chart = *contents().chart;
    chart.view_offset = 3;
    chart.view_span = 5;
    contents().sample_list->selected = 7;
    contents().sample_list->first_visible = 2;
    capture_stdout(take_sample);
    EXPECT_EQ(chart.view_offset, 0);
    EXPECT_EQ(chart.view_span, 0);
    EXPECT_EQ(contents().sample_list->selected, 0);
    EXPECT_EQ(contents().sample_list->first_visible, 0);
}

TEST_F(AppWindowTest, labels_follow_positions_once_old_samples_drop) {
    build();
    capture_stdout([] {
        // 45 samples overflow a history that keeps 40, so the oldest five go.
        for (int i = 0; i < 45; ++i) take_sample();
    });
    const Graph& chart = *contents().chart;
    ASSERT_EQ(chart.x_labels.size(), 40u);
    std::vector<int> labelled;
    for (int i = 0; i < 40; ++i) {
        if (!chart.x_labels[i].empty()) labelled.push_back(i);
    }
    // Labels stand at every tenth position, not at fixed samples. Position 0 now holds sample 5,
    // taken at 10 s, and position 30 holds sample 35, at 70 s.
    EXPECT_EQ(labelled, (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(chart.x_labels[0], "10s");  // samples 0..4 (0 s to 8 s) were dropped
    EXPECT_EQ(chart.x_labels[30], "70s");
}

// Covers the ways the rows can change: the oldest dropping off, the whole history replaced by a
// shorter one, and live samples following the example data. Stale rows from an earlier history
// would show up in the size or the source column.
TEST_F(AppWindowTest, list_rows_follow_the_history_as_samples_drop_and_as_it_is_replaced) {
    build();
    capture_stdout([] {
        for (int i = 0; i < 45; ++i) take_sample();
    });
    const ListView& list = *contents().sample_list;
    ASSERT_EQ(list.rows.size(), 40u);
    EXPECT_EQ(list.rows.front()[0], "10");  // samples 0..4 were dropped
    // Times keep counting from the first sample even after rows drop: the 45th is at 44 * 2 = 88
    // s.
    EXPECT_EQ(list.rows.back()[0], "88");
    capture_stdout(on_show_example);
    ASSERT_EQ(list.rows.size(), 8u);
    EXPECT_EQ(list.rows[1], (std::vector<std::string>{"2", "42.0", "30.20", "mock"}));
    capture_stdout(on_refresh);
    capture_stdout(take_sample);
    ASSERT_FALSE(list.rows.empty());
    EXPECT_EQ(list.rows.back()[3], "estimated");
}

// A new Sample counts as estimated until a flag is set. With both flags set "mock" is the answer,
// so example data is never labelled as a measurement.
TEST(SourceWord, mock_wins_over_real) {
    Sample s;
    EXPECT_STREQ(source_word(s), "estimated");
    s.is_real = true;
    EXPECT_STREQ(source_word(s), "real");
    s.is_mock = true;
    EXPECT_STREQ(source_word(s), "mock");
}

}  // namespace

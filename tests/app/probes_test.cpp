/*
 * These tests run the probes for CPU counters, integer attributes, battery power, zone temperature
 * and battery capacity against directory trees that stand in for the real /proc and /sys. Some
 * trees are stored fixtures; the others are built in a fresh ScratchDir, whose path is handed to
 * the probe as its root. The table-driven suites write the files of one row, call the probe once
 * and compare the result with the row's expectation, where an empty optional or an empty string
 * means that no value was found. Where several directory entries could answer, the test first
 * lists the directory itself and derives roles or expectations from that order.
 */
#include "app/probes.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// OHM_FIXTURES has to be defined by the build as a string literal. The string is built during
// static initialisation, so it is used inside test bodies, which run after main has started, and
// not in other global initialisers.
const std::string fixtures = std::string(OHM_FIXTURES) + "/probes";

// Entry names of `path` in the order readdir returns them, dot names left out:
// the order the probes see, which the file system decides.
std::vector<std::string> listing_order(const std::string& path) {
    // A directory that can't be opened gives an empty list, which callers catch by asserting the
    // size or by the comparison that follows. The order is good only while no entry is added to or
    // removed from `path` itself; files created later inside its subdirectories don't disturb it.
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // This drops "." and ".." along with hidden entries, so the sizes asserted by callers
            // count just what the test created.
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// ---- /proc/stat ----------------------------------------------------------

TEST(ReadCpuCounters, fixture_trees_read_the_aggregate_line) {
    const auto laptop = read_cpu_counters(fixtures + "/laptop");
    // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(laptop);
    EXPECT_EQ(laptop->idle, 850u);
    EXPECT_EQ(laptop->total, 1000u);

    // Per-CPU lines before the aggregate one are passed over.
    const auto per_cpu_first = read_cpu_counters(fixtures + "/current_voltage");
    ASSERT_TRUE(per_cpu_first);
    EXPECT_EQ(per_cpu_first->idle, 180u);
    EXPECT_EQ(per_cpu_first->total, 200u);
}

// One /proc/stat content and what it must yield. `expected` holds idle first and total second;
// nullopt means the read as a whole must fail, not that the counters are zero.
struct StatCase {
    const char* name;
    std::string content;
    std::optional<CpuCounters> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class ReadCpuCountersCase : public ::testing::TestWithParam<StatCase> {};

TEST_P(ReadCpuCountersCase, reads_or_fails) {
    ScratchDir root;
    root.write("proc/stat", GetParam().content);
    const auto counters = read_cpu_counters(root.path());
    // Presence is compared first and fatally: past this line both optionals are full or both are
    // empty, so the early return below covers the rows that expect failure and the dereferences
    // after it are valid.
    ASSERT_EQ(counters.has_value(), GetParam().expected.has_value());
    if (!counters) return;
    EXPECT_EQ(counters->idle, GetParam().expected->idle);
    EXPECT_EQ(counters->total, GetParam().expected->total);
}

// `length` is the size of the whole result, not the number of bytes added, and does not include
// the newline that callers append. A text longer than `length` would be cut, since resize also
// shrinks.
std::string padded(std::string text, std::size_t length, char fill = ' ') {
    text.resize(length, fill);
    return text;
}

// Idle is the fourth value plus the fifth, and total is the sum of up to ten values: "100 0 50 800
// 50" gives 800 + 50 = 850 idle of 1000. At least four values are needed; missing later ones count
// as zero. In number_cut_at_byte_511 the padding fills 509 bytes, so just "45" of "4567" is within
// the limit: idle 45, total 1 + 2 + 3 + 45 = 51. Contents with a NUL byte are built with an
// explicit length, because a plain literal would end at the NUL.
const StatCase stat_cases[] = {
    {"ten_values", "cpu  100 0 50 800 50 0 0 0 0 0\n", CpuCounters{850, 1000}},
    {"guest_counted_in_total", "cpu  1 1 1 1 1 1 1 1 7 9\n", CpuCounters{2, 24}},
    {"four_values_rest_zero", "cpu  10 20 30 40\n", CpuCounters{40, 100}},
    {"three_values_fail", "cpu  10 20 30\n", std::nullopt},
    {"no_values_fail", "cpu \n", std::nullopt},
    {"first_matching_line_decides", "cpu  1 2\ncpu  1 2 3 4\n", std::nullopt},
    {"no_cpu_line", "intr 1 2 3 4\nctxt 5\n", std::nullopt},
    {"per_cpu_lines_only", "cpu0 1 2 3 4\ncpu1 1 2 3 4\n", std::nullopt},
    {"tab_after_cpu_is_not_aggregate", "cpu\t1 2 3 4\n", std::nullopt},
    {"leading_blank_is_not_aggregate", " cpu 1 2 3 4\n", std::nullopt},
    {"empty_file", "", std::nullopt},
    {"last_line_without_newline", "ctxt 1\ncpu  1 2 3 4 5", CpuCounters{9, 15}},
    {"text_ends_the_counters", "cpu  1 2 3 4 x 6\n", CpuCounters{4, 10}},
    {"binary_junk_before", std::string("\x7f" "ELF\x00\x01\xff\n", 8) + "cpu  1 2 3 4\n", CpuCounters{4, 10}},
    {"nul_inside_the_line", std::string("cpu \x00 1 2 3 4\n", 14), std::nullopt},
    {"junk_only", std::string("\xff\xfe\x00\x13\x37", 5), std::nullopt},
    // 64-bit arithmetic is modular: the largest counter plus one idle tick wraps.
    {"largest_counter_wraps_the_sum", "cpu  18446744073709551615 0 0 1\n", CpuCounters{1, 0}},
    // Beyond 64 bits a counter saturates, as strtoull does.
    {"oversized_counter_saturates", "cpu  0 0 0 99999999999999999999999\n",
     CpuCounters{UINT64_MAX, UINT64_MAX}},
    // %llu accepts a sign; minus one reads as the largest counter.
    {"negative_counter_wraps", "cpu  -1 0 0 4\n", CpuCounters{4, 3}},
    // A 600-byte aggregate line: its counters come from the first 511 bytes.
    {"long_aggregate_line", padded("cpu  1 2 3 4 5 6 7 8 9 10", 599) + "\n", CpuCounters{9, 55}},
    // Only the first 511 bytes of a line are scanned: a number straddling
    // the cut keeps its leading digits.
    {"number_cut_at_byte_511", padded("cpu  1 2 3", 509) + "4567 9\n", CpuCounters{45, 51}},
    // Text at byte 511 of a long line is not the start of a line.
    {"cpu_text_inside_long_line", padded("intr", 511, '7') + "cpu  1 2 3 4\n", std::nullopt},
    {"cpu_line_after_long_line", padded("intr", 511, '7') + "cpu  9 9 9 9\ncpu  1 2 3 4\n",
     CpuCounters{4, 10}},
    {"line_of_exactly_511_bytes", padded("intr 1", 511) + "\ncpu  1 2 3 4\n", CpuCounters{4, 10}},
    // Lines longer than one read chunk.
    {"very_long_lines", padded("intr", 20000, '1') + "\n" + padded("cpu  1 2 3 4", 9000) + "\n",
     CpuCounters{4, 10}},
};

// The row name becomes part of the test name, so names must be unique within a table and consist
// of letters, digits and underscores. The same holds for the other tables below.
INSTANTIATE_TEST_SUITE_P(Content, ReadCpuCountersCase, ::testing::ValuesIn(stat_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadCpuCounters, fails_without_a_readable_file) {
    ScratchDir empty;
    EXPECT_FALSE(read_cpu_counters(empty.path()));
    EXPECT_FALSE(read_cpu_counters(empty / "missing"));

    // On Linux a directory can be opened for reading and fails only when it is read, so a
    // successful open alone must not count as a readable file.
    ScratchDir directory_instead;
    directory_instead.mkdir("proc/stat");
    EXPECT_FALSE(read_cpu_counters(directory_instead.path()));
}

TEST(ReadCpuCounters, root_is_joined_without_doubled_slashes) {
    ScratchDir root;
    root.write("proc/stat", "cpu  1 2 3 4\n");
    // A root given with one or more trailing slashes must still lead to the file. The last check
    // compares only whether a value was found, since the live counters may advance between the two
    // calls.
    EXPECT_TRUE(read_cpu_counters(root.path() + "/"));
    EXPECT_TRUE(read_cpu_counters(root.path() + "//"));
    // "/" and "" both name the real system.
    EXPECT_EQ(read_cpu_counters("/").has_value(), read_cpu_counters("").has_value());
}

// A path of exactly `length` bytes inside `scratch`, made of directory names
// short enough for any file system; returned relative to the scratch root.
std::string relative_of_length(const ScratchDir& scratch, std::size_t length) {
    // `remaining` includes the slash that joins the scratch path to the result, so the result is
    // one byte shorter. With a 20-byte scratch path and length 501 it starts at 481; two rounds
    // add 201 bytes each and leave 79, so 78 letters follow: 20 + 1 + 402 + 78 = 501. The caller
    // must ask for at least two bytes more than the scratch path has.
    std::size_t remaining = length - scratch.path().size();
    EXPECT_GE(remaining, 2u);
    std::string relative;
    // The loop stops with 2 to 202 bytes remaining, so the last name has 1 to 201 letters: it is
    // neither empty nor beyond the usual 255-byte limit for a name. A bound of 201 would let the
    // remainder fall to 1 and the last name vanish.
    while (remaining > 202) {
        relative += std::string(200, 'd') + "/";
        remaining -= 201;
    }
    return relative + std::string(remaining - 1, 'e');
}

TEST(ReadCpuCounters, path_beyond_511_bytes_is_never_opened) {
    // root + "/proc/stat" is 511 bytes: fits.
    ScratchDir fitting;
    const std::string fitting_relative = relative_of_length(fitting, 501);
    fitting.write(fitting_relative + "/proc/stat", "cpu  1 2 3 4\n");
    // The 10 is the length of "/proc/stat". Asserting the sum guards the arithmetic of the helper;
    // with a path of another length the check below would no longer test the limit.
    ASSERT_EQ((fitting / fitting_relative).size() + 10, 511u);
    EXPECT_TRUE(read_cpu_counters(fitting / fitting_relative));

    // 513 bytes: cut at 511 it would name root + "/proc/st", which exists here
    // and must not be read in its place.
    ScratchDir cut;
    const std::string cut_relative = relative_of_length(cut, 503);
    // The full path exists too, so the expected failure can come only from its length and not from
    // a missing file.
    cut.write(cut_relative + "/proc/stat", "cpu  1 2 3 4\n");
    cut.write(cut_relative + "/proc/st", "cpu  1 2 3 4\n");
    ASSERT_EQ((cut / cut_relative).size() + 10, 513u);
    EXPECT_FALSE(read_cpu_counters(cut / cut_relative));
}

// ---- single-value attributes -----------------------------------------------

struct IntCase {
    const char* name;
    std::string content;
    // nullopt means the file gave no line to convert, which is kept apart from a reading of 0.
    std::optional<std::int32_t> expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class ReadIntFileCase : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadIntFileCase, converts_like_atol) {
    ScratchDir dir;
    const std::string path = dir.write("value", GetParam().content);
    // Comparing the optionals checks presence and value in one step.
    EXPECT_EQ(read_int_file(path), GetParam().expected);
}

// An empty file fails, while a first line without digits, even a blank one, reads as 0. Values
// outside 32 bits are clamped, so 2147483648 becomes 2147483647 instead of wrapping to a negative
// number. In line_cut_at_63_bytes the 60 blanks leave room for three digits, hence 123. The binary
// row splits its literal after "\x00" because a hex escape would otherwise swallow the digits that
// follow.
const IntCase int_cases[] = {
    {"plain", "12500000\n", 12500000},
    {"no_newline", "123", 123},
    {"leading_blanks_and_sign", " \t+7\n", 7},
    {"negative", "-1500000\n", -1500000},
    {"trailing_text_ignored", "-42xyz\n", -42},
    {"no_digits_reads_zero", "abc\n", 0},
    {"blank_line_reads_zero", "\n", 0},
    {"only_first_line", "\n5\n", 0},
    {"empty_file_fails", "", std::nullopt},
    {"binary_junk_reads_zero", std::string("\x00" "1234\xff", 6), 0},
    {"int32_max", "2147483647\n", INT32_MAX},
    {"int32_min", "-2147483648\n", INT32_MIN},
    {"above_int32_clamps", "2147483648\n", INT32_MAX},
    {"below_int32_clamps", "-99999999999\n", INT32_MIN},
    {"beyond_long_clamps", "999999999999999999999999999999\n", INT32_MAX},
    // The first 63 bytes only, as a 64-byte line buffer holds them.
    {"line_cut_at_63_bytes", std::string(60, ' ') + "12345678\n", 123},
};

INSTANTIATE_TEST_SUITE_P(Content, ReadIntFileCase, ::testing::ValuesIn(int_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadIntFile, fails_for_missing_files_and_directories) {
    ScratchDir dir;
    EXPECT_FALSE(read_int_file(dir / "missing"));
    EXPECT_FALSE(read_int_file(dir.mkdir("a_directory")));
}

TEST(ReadIntFile, fifo_does_not_block) {
    ScratchDir dir;
    // Opening a FIFO for reading normally waits until some process opens it for writing, which
    // none does here. The probe must come back with no value instead of waiting.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_int_file(dir / "fifo"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- power supplies ----------------------------------------------------------

TEST(ReadBatteryWatts, fixture_trees) {
    // AC offers nothing, BAT0 offers power_now, whichever comes first.
    EXPECT_EQ(read_battery_watts(fixtures + "/laptop"), 12.5);
    EXPECT_EQ(read_battery_watts(fixtures + "/current_voltage"), 18.0);
    // No reading is nullopt and not 0.0, since a supply may truly report zero watts.
    EXPECT_EQ(read_battery_watts(fixtures + "/desktop"), std::nullopt);
}

struct SupplyCase {
    const char* name;
    // Pairs of relative path and content. Rows don't list directories, so ScratchDir::write has to
    // create the parents of each file.
    std::vector<std::pair<std::string, std::string>> files;  // under sys/class/power_supply
    std::optional<double> expected;
};

void PrintTo(const SupplyCase& c, std::ostream* os) { *os << c.name; }

class ReadBatteryWattsCase : public ::testing::TestWithParam<SupplyCase> {};

TEST_P(ReadBatteryWattsCase, reads_the_supply) {
    ScratchDir root;
    // Made even when the row has no files, so that no_supplies tests an empty directory; a missing
    // one has its own test below.
    root.mkdir("sys/class/power_supply");
    for (const auto& [relative, content] : GetParam().files) root.write("sys/class/power_supply/" + relative, content);
    // The doubles are compared exactly, so a change in the order of the probe's multiplications
    // and divisions could alter the last bit and fail a row.
    EXPECT_EQ(read_battery_watts(root.path()), GetParam().expected);
}

// Attributes are in millionths: 12500000 reads as 12.5 W, and 1.5 A times 12 V gives 18 W. A
// power_now of 0 is a reading, but a zero current or voltage makes the supply count as having
// none. The attributes go through the 32-bit clamp, so the huge value ends at 2147483647, or
// 2147.483647 W. An empty power_now has no value and lets current and voltage answer, whereas
// "n/a" reads as 0 and is taken.
const SupplyCase supply_cases[] = {
    {"power_now", {{"BAT0/power_now", "12500000\n"}}, 12.5},
    {"power_now_preferred", {{"BAT0/power_now", "12500000\n"}, {"BAT0/current_now", "1\n"}, {"BAT0/voltage_now", "1\n"}}, 12.5},
    {"current_times_voltage", {{"BAT0/current_now", "1500000\n"}, {"BAT0/voltage_now", "12000000\n"}}, 18.0},
    {"zero_power_is_a_reading", {{"BAT0/power_now", "0\n"}}, 0.0},
    {"negative_power_keeps_sign", {{"BAT0/power_now", "-5000000\n"}}, -5.0},
    {"negative_current_keeps_sign", {{"BAT0/current_now", "-1500000\n"}, {"BAT0/voltage_now", "12000000\n"}}, -18.0},
    {"zero_current_skipped", {{"BAT0/current_now", "0\n"}, {"BAT0/voltage_now", "12000000\n"}}, std::nullopt},
    {"zero_voltage_skipped", {{"BAT0/current_now", "1500000\n"}, {"BAT0/voltage_now", "0\n"}}, std::nullopt},
    {"missing_voltage_skipped", {{"BAT0/current_now", "1500000\n"}}, std::nullopt},
    {"missing_current_skipped", {{"BAT0/voltage_now", "12000000\n"}}, std::nullopt},
    {"empty_power_now_falls_back", {{"BAT0/power_now", ""}, {"BAT0/current_now", "1500000\n"}, {"BAT0/voltage_now", "12000000\n"}}, 18.0},
    // atol's reading: an attribute without digits is a reading of 0.
    {"junk_power_now_reads_zero", {{"BAT0/power_now", "n/a\n"}}, 0.0},
    {"huge_power_now_clamps", {{"BAT0/power_now", "99999999999999\n"}}, 2147.483647},
    {"any_supply_counts", {{"ucsi-source-psy-1/power_now", "3000000\n"}}, 3.0},
    {"dot_entries_skipped", {{".hidden/power_now", "1000000\n"}}, std::nullopt},
    {"file_instead_of_directory", {{"BAT0", "12500000\n"}}, std::nullopt},
    {"no_supplies", {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Tree, ReadBatteryWattsCase, ::testing::ValuesIn(supply_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadBatteryWatts, first_supply_in_directory_order_wins) {
    ScratchDir root;
    const std::string dir = root.mkdir("sys/class/power_supply");
    root.write("sys/class/power_supply/AC/power_now", "3000000\n");
    root.write("sys/class/power_supply/BAT0/power_now", "12500000\n");
    // Listed after both supplies exist, because adding an entry may change the order in which the
    // file system returns them. The two readings differ, so the result shows which supply
    // answered.
    const auto order = listing_order(dir);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(read_battery_watts(root.path()), order.front() == "AC" ? 3.0 : 12.5);
}

// Creates `count` supply directories and returns their names in listing
// order, so a test can give the first-listed ones the roles to be skipped.
std::vector<std::string> supplies_in_order(const ScratchDir& root, int count) {
    // The supplies start out empty. Callers add attributes afterwards by position in the returned
    // list, which leaves the listing of the parent directory as it was.
    for (int i = 0; i < count; ++i) root.mkdir("sys/class/power_supply/PSU" + std::to_string(i));
    return listing_order(root / "sys/class/power_supply");
}

TEST(ReadBatteryWatts, skipped_supply_lets_the_next_one_answer) {
    ScratchDir root;
    const auto order = supplies_in_order(root, 2);
    ASSERT_EQ(order.size(), 2u);
    // The incomplete supply has to be the one listed first. If the roles were tied to fixed names,
    // the probe might meet the good supply first and the test would pass without a skip having
    // happened.
    root.write("sys/class/power_supply/" + order[0] + "/current_now", "1500000\n");  // no voltage
    root.write("sys/class/power_supply/" + order[1] + "/power_now", "7000000\n");
    EXPECT_EQ(read_battery_watts(root.path()), 7.0);
}

TEST(ReadBatteryWatts, unreadable_attributes_fall_through) {
    ScratchDir root;
    // Each of the first two supplies can yield nothing, in a different way: one has just a FIFO as
    // power_now, the other a valid voltage but a FIFO as current_now. The third must fall back
    // from its unusable power_now to 1.5 A times 12 V, so 18.0 is reached only after every failure
    // has been passed over.
    const auto order = supplies_in_order(root, 3);
    ASSERT_EQ(order.size(), 3u);
    const std::string first = root / ("sys/class/power_supply/" + order[0]);
    const std::string second = root / ("sys/class/power_supply/" + order[1]);
    const std::string third = root / ("sys/class/power_supply/" + order[2]);
    // FIFOs where values belong must not hang the probe.
    ASSERT_EQ(mkfifo((first + "/power_now").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((second + "/current_now").c_str(), 0600), 0);
    root.write("sys/class/power_supply/" + order[1] + "/voltage_now", "12000000\n");
    // A directory where a value belongs reads as no value.
    ASSERT_EQ(mkdir((third + "/power_now").c_str(), 0700), 0);
    root.write("sys/class/power_supply/" + order[2] + "/current_now", "1500000\n");
    root.write("sys/class/power_supply/" + order[2] + "/voltage_now", "12000000\n");
    EXPECT_EQ(read_battery_watts(root.path()), 18.0);
}

TEST(ReadBatteryWatts, no_power_supply_directory) {
    ScratchDir root;
    EXPECT_EQ(read_battery_watts(root.path()), std::nullopt);
    // The path now exists but is a regular file, so opening it as a directory fails for a
    // different reason than above, with the same result.
    root.write("sys/class/power_supply", "not a directory\n");
    EXPECT_EQ(read_battery_watts(root.path()), std::nullopt);
}

TEST(ReadBatteryWatts, entry_whose_path_is_too_long_is_skipped) {
    // With a 460-byte root, "BAT0/power_now" fits in 511 bytes but a
    // 100-byte entry name does not. Cut at 511 bytes, the long entry's path
    // would name the file "LLL...L" (27 letters), which holds a reading that
    // must not be taken.
    ScratchDir scratch;
    // "/sys/class/power_supply/" adds 24 bytes to the 460, which makes 484 and leaves 27 up to the
    // limit. "BAT0/power_now" takes 14 of them; the long entry with "/power_now" would need 110.
    const std::string root = relative_of_length(scratch, 460);
    const std::string supplies = root + "/sys/class/power_supply/";
    scratch.write(supplies + "BAT0/power_now", "5000000\n");
    scratch.write(supplies + std::string(100, 'L') + "/power_now", "9000000\n");
    scratch.write(supplies + std::string(27, 'L'), "9000000\n");
    ASSERT_EQ((scratch / supplies).size() + 27, 511u);
    // The two wrong sources both hold 9 W, so 5.0 shows that neither was read, in whatever order
    // the entries are listed.
    EXPECT_EQ(read_battery_watts(scratch / root), 5.0);
}

// ---- log fields -------------------------------------------------------------

TEST(ReadSensorFields, fixture_trees) {
    // Zones 41000 and 52000; "thermal" and "cooling_device0" read hotter but
    // are not zones.
    EXPECT_EQ(read_sensor_fields(fixtures + "/laptop"), (std::vector<std::string>{"52000", "95"}));
    // Lower-case bat0 is not a battery.
    EXPECT_EQ(read_sensor_fields(fixtures + "/current_voltage"), (std::vector<std::string>{"", "80"}));
    // The result keeps two fields, temperature first and battery percentage second. A value that
    // isn't found leaves an empty string in its place, so the positions don't shift.
    EXPECT_EQ(read_sensor_fields(fixtures + "/desktop"), (std::vector<std::string>{"", ""}));
    ScratchDir empty;
    EXPECT_EQ(read_sensor_fields(empty.path()), (std::vector<std::string>{"", ""}));
}

struct ZoneCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under sys/class/thermal
    // Kept as text because the field is compared as text; the empty string means no usable zone.
    std::string expected;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class HottestZoneCase : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(HottestZoneCase, reads_the_maximum) {
    ScratchDir root;
    root.mkdir("sys/class/thermal");
    for (const auto& [relative, content] : GetParam().files) root.write("sys/class/thermal/" + relative, content);
    // at() throws if the field is missing, which GoogleTest reports as a failed test, where
    // operator[] would read out of bounds.
    EXPECT_EQ(read_sensor_fields(root.path()).at(0), GetParam().expected);
}

// The parsing differs from that of read_int_file: text without digits is skipped instead of
// reading as 0, leading blank lines are passed over, and large values saturate at the 64-bit
// maximum instead of the 32-bit one. The maximum is numeric; compared as text, "8000" would beat
// "52000". Zero is a valid result, but zones that are all below zero give an empty field.
const ZoneCase zone_cases[] = {
    {"maximum", {{"thermal_zone0/temp", "41000\n"}, {"thermal_zone1/temp", "52000\n"}, {"thermal_zone2/temp", "8000\n"}}, "52000"},
    {"zero_counts", {{"thermal_zone0/temp", "0\n"}}, "0"},
    {"all_negative_is_empty", {{"thermal_zone0/temp", "-5000\n"}, {"thermal_zone1/temp", "-1\n"}}, ""},
    {"negative_and_positive", {{"thermal_zone0/temp", "-5000\n"}, {"thermal_zone1/temp", "3000\n"}}, "3000"},
    {"junk_zone_skipped", {{"thermal_zone0/temp", "n/a\n"}, {"thermal_zone1/temp", "30000\n"}}, "30000"},
    {"missing_temp_skipped", {{"thermal_zone0/type", "acpitz\n"}, {"thermal_zone1/temp", "30000\n"}}, "30000"},
    {"empty_temp_skipped", {{"thermal_zone0/temp", ""}}, ""},
    {"blank_lines_before_value", {{"thermal_zone0/temp", "\n\n  \t41000\n"}}, "41000"},
    {"trailing_text_ignored", {{"thermal_zone0/temp", "45000 mC\n"}}, "45000"},
    {"sign_without_digits_skipped", {{"thermal_zone0/temp", "-\n"}, {"thermal_zone1/temp", "1000\n"}}, "1000"},
    {"beyond_long_saturates", {{"thermal_zone0/temp", "99999999999999999999999\n"}}, "9223372036854775807"},
    {"binary_junk_skipped", {{"thermal_zone0/temp", std::string("\x00\x01\x02", 3)}}, ""},
    {"non_zone_names_ignored", {{"thermal/temp", "99000\n"}, {"cooling_device0/temp", "99000\n"}, {"Thermal_zone0/temp", "99000\n"}}, ""},
    {"no_zones", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Tree, HottestZoneCase, ::testing::ValuesIn(zone_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSensorFields, first_battery_in_directory_order_wins) {
    ScratchDir root;
    const std::string dir = root.mkdir("sys/class/power_supply");
    root.write("sys/class/power_supply/BAT1/capacity", "80\n");
    root.write("sys/class/power_supply/BAT0/capacity", "95\n");
    // A third entry that must not be chosen even if it is listed first, since its name is in lower
    // case.
    root.write("sys/class/power_supply/bat2/capacity", "50\n");
    std::string expected;
    // Repeats the probe's rule on the real listing: the first entry that is a battery decides.
    // Neither the order of creation nor the names can predict it.
    for (const std::string& name : listing_order(dir)) {
        if (name == "BAT1" || name == "BAT0") {
            expected = name == "BAT1" ? "80" : "95";
            break;
        }
    }
    EXPECT_EQ(read_sensor_fields(root.path()).at(1), expected);
}

struct CapacityCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under sys/class/power_supply
    std::string expected;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class BatteryPercentCase : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(BatteryPercentCase, reads_the_capacity) {
    ScratchDir root;
    // Gives the no_batteries row an empty directory to search instead of a missing one.
    root.mkdir("sys/class/power_supply");
    for (const auto& [relative, content] : GetParam().files) root.write("sys/class/power_supply/" + relative, content);
    EXPECT_EQ(read_sensor_fields(root.path()).at(1), GetParam().expected);
}

// A name that begins with upper-case "BAT" makes a battery, so "BATTERY" counts and "AC" doesn't.
// The number is passed on without a range check, as -3 shows. In the rows with two batteries just
// one has a usable capacity, so they hold in either listing order.
const CapacityCase capacity_cases[] = {
    {"plain", {{"BAT0/capacity", "95\n"}}, "95"},
    {"negative_keeps_sign", {{"BAT0/capacity", "-3\n"}}, "-3"},
    {"lower_case_ignored", {{"bat0/capacity", "50\n"}}, ""},
    {"mains_ignored", {{"AC/capacity", "100\n"}}, ""},
    {"unreadable_battery_skipped", {{"BAT0/status", "Unknown\n"}, {"BAT1/capacity", "80\n"}}, "80"},
    {"junk_battery_skipped", {{"BAT0/capacity", "full\n"}, {"BAT1/capacity", "80\n"}}, "80"},
    {"prefix_is_enough", {{"BATTERY/capacity", "42\n"}}, "42"},
    {"no_batteries", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Tree, BatteryPercentCase, ::testing::ValuesIn(capacity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Readers of the kernel's CPU, power-supply and thermal text interfaces.
// They keep no state, print nothing and fail silently; `root` prefixes every
// path ("/" on a real system, a fixture tree in tests). A path longer than 511
// bytes is never opened. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Aggregate CPU time counters, USER_HZ ticks since boot.
struct CpuCounters {
    std::uint64_t idle = 0;   // idle + iowait
    std::uint64_t total = 0;  // sum of all ten counters
};

// The aggregate "cpu " line of /proc/stat; nullopt when unreadable.
std::optional<CpuCounters> read_cpu_counters(const std::string& root = "/");

// The first line of a file (at most 63 bytes) converted as by atol; nullopt
// when unreadable or empty. Values beyond 32 bits are clamped to INT32_MIN or
// INT32_MAX.
std::optional<std::int32_t> read_int_file(const std::string& path);

// Watts from the first power supply offering power_now, or current_now and
// voltage_now; nullopt when none does.
std::optional<double> read_battery_watts(const std::string& root = "/");

// The two log texts: hottest thermal zone (millidegrees C) and battery percent;
// an unavailable value is the empty text.
std::vector<std::string> read_sensor_fields(const std::string& root = "/");

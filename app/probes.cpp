// Sections: paths and file handles; /proc/stat lines; attribute values; the
// power-supply and thermal trees; the probes.
#include "app/probes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t path_capacity = 512;   // bytes, terminator included
constexpr std::size_t stat_line_capacity = 512;
constexpr std::size_t value_line_capacity = 64;

// ---- paths and file handles -------------------------------------------------

// A path assembled in a fixed buffer. A path that does not fit is refused
// rather than cut: a cut path could name some other file and feed it to a
// reader as if it were the attribute asked for.
class PathBuffer {
public:
    bool append(std::string_view piece) {
        if (!fits_ || piece.size() >= path_capacity - length_) {
            fits_ = false;
            return false;
        }
        std::memcpy(text_.data() + length_, piece.data(), piece.size());
        length_ += piece.size();
        text_[length_] = '\0';
        return true;
    }
    bool fits() const { return fits_; }
    const char* c_str() const { return text_.data(); }
    std::size_t length() const { return length_; }
    // Back to an earlier length, so one directory prefix serves every entry.
    void truncate(std::size_t length) {
        length_ = length;
        text_[length_] = '\0';
        fits_ = true;
    }

private:
    std::array<char, path_capacity> text_{};
    std::size_t length_ = 0;
    bool fits_ = true;
};

// `root` with its trailing slashes removed, so "/" and "" both mean the real
// system and "/tmp/tree/" joins as "/tmp/tree/proc/stat".
std::string_view trimmed_root(const std::string& root) {
    std::string_view view(root);
    while (!view.empty() && view.back() == '/') view.remove_suffix(1);
    return view;
}

// O_NONBLOCK keeps a FIFO planted where an attribute belongs from blocking
// the tick; regular files, procfs and sysfs ignore the flag.
int open_for_reading(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// read() that retries after a signal; -1 on any other error.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser() { ::closedir(dir_); }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* dir_;
};

// ---- /proc/stat lines -------------------------------------------------------

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The ten counters of an aggregate line, scanned as "%*s %llu %llu ..." would:
// one leading word skipped, then up to ten decimal numbers. strtoull gives the
// same reading as %llu (optional sign, a negative value wrapping modulo 2^64)
// and, unlike scanf, a defined result for a number too large for 64 bits: the
// largest counter. Returns how many numbers were converted.
int scan_cpu_line(const char* line, std::array<std::uint64_t, 10>& counters) {
    const char* cursor = line;
    while (is_blank(*cursor)) ++cursor;
    if (*cursor == '\0') return 0;
    while (*cursor != '\0' && !is_blank(*cursor)) ++cursor;
    int converted = 0;
    for (auto& counter : counters) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(cursor, &end, 10);
        if (end == cursor) break;
        counter = value;
        cursor = end;
        ++converted;
    }
    return converted;
}

std::optional<CpuCounters> counters_from_line(const char* line) {
    std::array<std::uint64_t, 10> counters{};
    if (scan_cpu_line(line, counters) < 4) return std::nullopt;
    CpuCounters result;
    // Unsigned sums wrap modulo 2^64 rather than overflow.
    result.idle = counters[3] + counters[4];
    for (const std::uint64_t counter : counters) result.total += counter;
    return result;
}

// ---- attribute values -------------------------------------------------------

// The first line of the file, at most 63 bytes, as one fgets into a 64-byte
// buffer would keep it; false for an empty or unreadable file.
bool read_first_line(const char* path, std::array<char, value_line_capacity>& line) {
    const int fd = open_for_reading(path);
    if (fd < 0) return false;
    FileCloser closer(fd);
    std::size_t length = 0;
    while (length < line.size() - 1) {
        const ssize_t got = read_some(fd, line.data() + length, line.size() - 1 - length);
        if (got < 0) return false;
        if (got == 0) break;
        const char* newline =
            static_cast<const char*>(std::memchr(line.data() + length, '\n', static_cast<std::size_t>(got)));
        if (newline != nullptr) {
            // Bytes after the newline belong to later lines, which fgets
            // would not have returned.
            length = static_cast<std::size_t>(newline - line.data()) + 1;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    if (length == 0) return false;
    line[length] = '\0';
    return true;
}

// atol's reading (leading blanks, optional sign, digits, anything else ends
// it; no digits reads as 0) through strtol, which saturates where atol's
// result would be undefined; then clamped into 32 bits so that an
// out-of-range attribute keeps its sign instead of wrapping.
std::int32_t clamp_to_int32(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> read_int_at(const char* path) {
    std::array<char, value_line_capacity> line{};
    if (!read_first_line(path, line)) return std::nullopt;
    return clamp_to_int32(std::strtol(line.data(), nullptr, 10));
}

// Bytes of a file through a small buffer, for a scan that may skip any
// amount of leading white space.
class ByteReader {
public:
    explicit ByteReader(int fd) : fd_(fd) {}
    // The next byte, or -1 at the end of the file or on an error.
    int peek() {
        if (position_ == length_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[position_]);
    }
    void advance() { ++position_; }

private:
    bool refill() {
        if (done_) return false;
        const ssize_t got = read_some(fd_, buffer_.data(), buffer_.size());
        if (got <= 0) {
            done_ = true;
            return false;
        }
        position_ = 0;
        length_ = static_cast<std::size_t>(got);
        return true;
    }

    int fd_;
    std::array<char, value_line_capacity> buffer_{};
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool done_ = false;
};

// One integer read from the start of the file as fscanf "%ld" would: white
// space (newlines too) skipped, an optional sign, at least one digit. A value
// beyond the range of long saturates, as strtol does.
std::optional<long> scan_long_at(const char* path) {
    const int fd = open_for_reading(path);
    if (fd < 0) return std::nullopt;
    FileCloser closer(fd);
    ByteReader reader(fd);
    int c = reader.peek();
    while (c >= 0 && std::isspace(c)) {
        reader.advance();
        c = reader.peek();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        reader.advance();
        c = reader.peek();
    }
    if (c < '0' || c > '9') return std::nullopt;
    // The magnitude is gathered as unsigned so LONG_MIN's is representable.
    const unsigned long limit =
        negative ? static_cast<unsigned long>(LONG_MAX) + 1UL : static_cast<unsigned long>(LONG_MAX);
    unsigned long magnitude = 0;
    while (c >= '0' && c <= '9') {
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        reader.advance();
        c = reader.peek();
    }
    if (!negative) return static_cast<long>(magnitude);
    return magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
}

// ---- the power-supply and thermal trees -------------------------------------

bool starts_with(const char* name, std::string_view prefix) {
    return std::strncmp(name, prefix.data(), prefix.size()) == 0;
}

// Calls `visit(name)` for each entry of `path` in readdir order until it
// returns true; false when the directory cannot be opened.
template <typename Visit>
bool for_each_entry(const char* path, Visit visit) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    DirCloser closer(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (visit(entry->d_name)) break;
    }
    return true;
}

// `prefix` + "/" + `entry` + "/" + `leaf` in `path`, whose first
// `prefix_length` bytes already hold the prefix; false when it does not fit.
bool point_at_attribute(PathBuffer& path, std::size_t prefix_length, const char* entry,
                        std::string_view leaf) {
    path.truncate(prefix_length);
    return path.append("/") && path.append(entry) && path.append("/") && path.append(leaf);
}

std::optional<double> supply_watts(PathBuffer& path, std::size_t prefix_length, const char* entry) {
    if (point_at_attribute(path, prefix_length, entry, "power_now")) {
        if (const auto microwatts = read_int_at(path.c_str())) return *microwatts / 1000000.0;
    }
    std::optional<std::int32_t> microamps;
    std::optional<std::int32_t> microvolts;
    if (point_at_attribute(path, prefix_length, entry, "current_now")) microamps = read_int_at(path.c_str());
    if (point_at_attribute(path, prefix_length, entry, "voltage_now")) microvolts = read_int_at(path.c_str());
    if (!microamps || !microvolts || *microamps == 0 || *microvolts == 0) return std::nullopt;
    return static_cast<double>(*microamps) * static_cast<double>(*microvolts) / 1000000000000.0;
}

std::string hottest_zone_text(const std::string_view root) {
    PathBuffer path;
    if (!path.append(root) || !path.append("/sys/class/thermal")) return {};
    const std::size_t prefix_length = path.length();
    long hottest = -1;
    for_each_entry(path.c_str(), [&](const char* name) {
        if (starts_with(name, "thermal_zone") && point_at_attribute(path, prefix_length, name, "temp")) {
            if (const auto millidegrees = scan_long_at(path.c_str()); millidegrees && *millidegrees > hottest)
                hottest = *millidegrees;
        }
        return false;
    });
    return hottest == -1 ? std::string() : std::to_string(hottest);
}

std::string battery_percent_text(const std::string_view root) {
    PathBuffer path;
    if (!path.append(root) || !path.append("/sys/class/power_supply")) return {};
    const std::size_t prefix_length = path.length();
    std::string percent;
    for_each_entry(path.c_str(), [&](const char* name) {
        if (starts_with(name, "BAT") && point_at_attribute(path, prefix_length, name, "capacity")) {
            if (const auto capacity = scan_long_at(path.c_str())) percent = std::to_string(*capacity);
        }
        return !percent.empty();
    });
    return percent;
}

}  // namespace

// ---- the probes -------------------------------------------------------------

std::optional<CpuCounters> read_cpu_counters(const std::string& root) {
    PathBuffer path;
    if (!path.append(trimmed_root(root)) || !path.append("/proc/stat")) return std::nullopt;
    const int fd = open_for_reading(path.c_str());
    if (fd < 0) return std::nullopt;
    FileCloser closer(fd);

    // Each line keeps at most its first 511 bytes, the piece a 512-byte fgets
    // buffer would return first. The rest of a longer line is dropped here
    // rather than read as further pieces, so text that happens to sit at byte
    // 511 of a long line can never pass for a line of its own.
    std::array<char, stat_line_capacity> line{};
    std::size_t line_length = 0;
    std::array<char, 4096> chunk;
    for (;;) {
        const ssize_t got = read_some(fd, chunk.data(), chunk.size());
        if (got < 0) return std::nullopt;
        const bool at_end = got == 0;
        const char* cursor = chunk.data();
        const char* const chunk_end = chunk.data() + got;
        while (cursor < chunk_end || (at_end && line_length > 0)) {
            const char* newline =
                static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(chunk_end - cursor)));
            const char* piece_end = newline != nullptr ? newline : chunk_end;
            const std::size_t room = line.size() - 1 - line_length;
            const std::size_t take = std::min(room, static_cast<std::size_t>(piece_end - cursor));
            std::memcpy(line.data() + line_length, cursor, take);
            line_length += take;
            cursor = piece_end;
            if (newline == nullptr && !at_end) break;  // the line goes on in the next chunk
            if (newline != nullptr) ++cursor;
            line[line_length] = '\0';
            if (line_length >= 4 && std::memcmp(line.data(), "cpu ", 4) == 0) return counters_from_line(line.data());
            line_length = 0;
        }
        if (at_end) return std::nullopt;
    }
}

std::optional<std::int32_t> read_int_file(const std::string& path) { return read_int_at(path.c_str()); }

std::optional<double> read_battery_watts(const std::string& root) {
    PathBuffer path;
    if (!path.append(trimmed_root(root)) || !path.append("/sys/class/power_supply")) return std::nullopt;
    const std::size_t prefix_length = path.length();
    std::optional<double> watts;
    for_each_entry(path.c_str(), [&](const char* name) {
        if (name[0] == '.') return false;
        watts = supply_watts(path, prefix_length, name);
        return watts.has_value();
    });
    return watts;
}

std::vector<std::string> read_sensor_fields(const std::string& root) {
    const std::string_view base = trimmed_root(root);
    return {hottest_zone_text(base), battery_percent_text(base)};
}

// open_log on arbitrary existing files, then one sample row and the shutdown
// row; the file afterwards must hold exactly the old bytes plus what the log
// rules add, and a refused file must be left alone.
//
// Input: NUL-separated pieces: the path shape (first byte), the column names
// (comma-separated; empty piece: ohmcurve's two), the sample row's values
// (comma-separated), then the rest of the input (NULs included) is the file's
// existing contents; no rest means there is no file.
#include "fuzz/fuzz_support.h"

#include "framework/event_log.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string scratch;

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    return 0;
}

void clear_scratch() {
    ::nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    ::mkdir(scratch.c_str(), 0700);
}

bool write_file(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return ok;
}

bool read_whole(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == ',') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// The first line as a 4096-byte fgets returns it, cut at a NUL as a C string
// is, without its trailing "\r" and "\n" bytes.
std::string first_line(const std::string& content) {
    std::size_t end = content.find('\n');
    end = end == std::string::npos ? content.size() : end + 1;
    std::string line = content.substr(0, std::min<std::size_t>(end, 4095));
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// "2026-03-01T12:00:05Z," at the start of a row.
bool starts_with_timestamp(std::string_view row) {
    if (row.size() < 21) return false;
    for (std::size_t i = 0; i < 20; ++i) {
        const char c = row[i];
        const bool ok = (i == 4 || i == 7) ? c == '-'
                        : i == 10          ? c == 'T'
                        : (i == 13 || i == 16) ? c == ':'
                        : i == 19          ? c == 'Z'
                                           : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return row[20] == ',';
}

// The path shapes: plain, nested directories still to be created, doubled
// slashes and ".", a directory where the file should be, a file where a
// directory should be.
enum class Shape { plain, nested, odd_slashes, is_directory, parent_is_file, count };

std::string path_for(Shape shape) {
    switch (shape) {
        case Shape::plain: return scratch + "/log.csv";
        case Shape::nested: return scratch + "/logs/2026/run.csv";
        case Shape::odd_slashes: return scratch + "//a/./b//log.csv";
        case Shape::is_directory: return scratch + "/dir.csv";
        case Shape::parent_is_file: return scratch + "/plain/log.csv";
        case Shape::count: break;
    }
    return scratch + "/log.csv";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/ohm-log-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    scratch = pattern;
    std::atexit([] { ::nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    bool has_file = false;  // the values piece ended with a NUL
    for (int k = 0; k < 3; ++k) {
        std::string piece;
        while (at < size && data[at] != 0) piece += static_cast<char>(data[at++]);
        has_file = at < size;
        if (has_file) ++at;
        pieces.push_back(piece);
    }
    const std::string existing(reinterpret_cast<const char*>(data) + at, size - at);

    const auto shape = static_cast<Shape>((pieces[0].empty() ? 0 : static_cast<unsigned char>(pieces[0][0])) %
                                          static_cast<unsigned>(Shape::count));
    const std::vector<std::string> fields =
        pieces[1].empty() ? std::vector<std::string>{"max_temp_millic", "battery_percent"}
                          : split_commas(pieces[1]);
    const std::vector<std::string> values = split_commas(pieces[2]);

    clear_scratch();
    const std::string path = path_for(shape);
    if (shape == Shape::is_directory) ::mkdir(path.c_str(), 0700);
    if (shape == Shape::parent_is_file) write_file(scratch + "/plain", "not a directory\n");
    if (has_file && (shape == Shape::plain || shape == Shape::odd_slashes)) {
        if (shape == Shape::odd_slashes) {
            ::mkdir((scratch + "/a").c_str(), 0700);
            ::mkdir((scratch + "/a/b").c_str(), 0700);
        }
        write_file(path, existing);
    }
    const bool file_exists = has_file && (shape == Shape::plain || shape == Shape::odd_slashes);

    // A fresh process's log.
    write_shutdown();
    event_log() = EventLog{};

    const std::string header = log_header(fields);
    std::string error;
    CapturedOutput captured;
    const bool opened = open_log(path, "ohmcurve", fields, error);
    if (opened) {
        std::lock_guard<std::mutex> lock(log_lock());
        write_row("sample", values);
    }
    write_shutdown();
    write_shutdown();  // a second call must add nothing
    captured.finish();

    FUZZ_CHECK(event_log().file == nullptr && event_log().closed, "log left open");
    FUZZ_CHECK(event_log().app == "ohmcurve" && event_log().fields == fields, "app and fields not stored");
    const std::string context = "existing " + quoted(existing.substr(0, 200)) + " error " + quoted(error);

    if (shape == Shape::is_directory || shape == Shape::parent_is_file) {
        FUZZ_CHECK(!opened, context);
        FUZZ_CHECK(error.rfind("cannot open logging file " + path + ": ", 0) == 0, context);
        return 0;
    }
    std::string after;
    if (file_exists && !existing.empty() && first_line(existing) != header) {
        FUZZ_CHECK(!opened, context);
        const std::string want = "logging file " + path + " exists with different header '" +
                                 first_line(existing) + "', expected '" + header +
                                 "'; refusing to append/truncate";
        FUZZ_CHECK(error == want, context + " want " + quoted(want));
        FUZZ_CHECK(read_whole(path, after) && after == existing, "a refused file was modified");
        FUZZ_CHECK(captured.err.empty(), quoted(captured.err));
        return 0;
    }

    FUZZ_CHECK(opened, context);
    FUZZ_CHECK(captured.err.empty(), quoted(captured.err));
    FUZZ_CHECK(read_whole(path, after), "log file missing after a successful open");
    std::string prefix = file_exists ? existing : std::string();
    const bool header_present = file_exists && !existing.empty();
    if (!header_present) {
        prefix += header + "\n";
    } else if (existing.back() != '\n') {
        prefix += "\n";  // a torn last line is ended before the next row
    }
    FUZZ_CHECK(after.size() > prefix.size() && after.compare(0, prefix.size(), prefix) == 0,
               context + " file " + quoted(after.substr(0, 300)));

    std::string sample_tail = ",ohmcurve,sample";
    for (std::size_t i = 0; i < fields.size(); ++i) sample_tail += "," + (i < values.size() ? values[i] : "");
    std::string shutdown_tail = ",ohmcurve,shutdown" + std::string(fields.size(), ',');
    const std::string rows = after.substr(prefix.size());
    const std::size_t sample_end = 20 + sample_tail.size();
    FUZZ_CHECK(starts_with_timestamp(rows) && rows.size() > sample_end &&
                   rows.compare(20, sample_tail.size(), sample_tail) == 0 && rows[sample_end] == '\n',
               context + " rows " + quoted(rows));
    const std::string last = rows.substr(sample_end + 1);
    FUZZ_CHECK(starts_with_timestamp(last) && last.size() == 20 + shutdown_tail.size() + 1 &&
                   last.compare(20, shutdown_tail.size(), shutdown_tail) == 0 && last.back() == '\n',
               context + " shutdown row " + quoted(last));
    return 0;
}

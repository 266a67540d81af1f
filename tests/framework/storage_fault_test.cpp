// The CSV log and the PNG writer on storage that fails under them: a full
// file system and a read-only one, each a small tmpfs mounted in a private
// mount namespace of a forked child (root only; skipped elsewhere).
#include "tests/support/child_process.h"  // gtest before Xlib

#include "framework/event_log.h"
#include "framework/png_writer.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

namespace {

class StorageFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private tmpfs mounts here: " << why;
        mount_point = scratch.mkdir("mnt");
    }

    ScratchDir scratch;
    std::string mount_point;
};

// Empty when every line of the log is a complete row of the two-column
// layout (or the header); else what is wrong.
std::string malformed_lines(const std::string& log) {
    if (!log.empty() && log.back() != '\n') return "last line torn: " + log.substr(log.rfind('\n') + 1);
    std::istringstream lines(log);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (number == 1 && line == "timestamp,app,event,max_temp_millic,battery_percent") continue;
        const bool row = line.size() > 21 && line[19] == 'Z' &&
                         (line.find(",ohmcurve,sample,") == 20 || line.find(",ohmcurve,shutdown,") == 20) &&
                         std::count(line.begin(), line.end(), ',') == 4;
        if (!row) return "line " + std::to_string(number) + ": " + line;
    }
    return {};
}

const std::vector<std::string> fields{"max_temp_millic", "battery_percent"};

}  // namespace

TEST_F(StorageFaultTest, screenshot_on_a_full_file_system_fails_and_keeps_the_old_file) {
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, 16 * 1024); !e.empty()) return e;
        const std::string path = mount_point + "/shot.png";
        std::FILE* old = std::fopen(path.c_str(), "w");
        std::fputs("old screenshot", old);
        std::fclose(old);
        std::vector<std::uint8_t> pixels(320 * 240 * 3, 0x5A);  // 230 KB: cannot fit
        std::string error;
        const bool written = write_png(path, 320, 240, pixels.data(), error);
        return std::string(written ? "written" : "failed") + "|" + error + "|" + read_file(path) + "|" +
               directory_listing(mount_point);
    });
    EXPECT_EQ(result, "failed|cannot write screenshot " + mount_point +
                          "/shot.png|old screenshot|shot.png");
}

// No inode left for a temporary file (ENOSPC at its creation, as when the
// disk is full): writing in place instead would tear the old picture, so the
// write fails and keeps it, whether or not the new picture would fit.
TEST_F(StorageFaultTest, screenshot_without_a_free_inode_fails_and_keeps_the_old_picture) {
    const std::string result = run_in_mount_namespace([&] {
        // Two inodes: the root directory and the old picture.
        if (std::string e = mount_tmpfs(mount_point, 64 * 1024, false, "nr_inodes=2"); !e.empty()) return e;
        const std::string path = mount_point + "/shot.png";
        const std::vector<std::uint8_t> small(20 * 20 * 3, 0x5A);
        const std::vector<std::uint8_t> old = encode_png(20, 20, small.data());
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return std::string("cannot create the old picture");
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
        std::string report;
        for (const int side : {30, 200}) {  // 3 KB fits in the space left, 120 KB does not
            const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3, 0x33);
            std::string error;
            const bool written = write_png(path, side, side, pixels.data(), error);
            const std::string file = read_file(path);
            report += std::to_string(side) + ":" + (written ? "written" : "failed") + "|" + error + "|" +
                      (file == std::string(old.begin(), old.end()) ? "old kept" : "old lost") + "|" +
                      directory_listing(mount_point) + "\n";
        }
        return report;
    });
    const std::string failed = "|cannot write screenshot " + mount_point + "/shot.png|old kept|shot.png\n";
    EXPECT_EQ(result, "30:failed" + failed + "200:failed" + failed);
}

// A file bind-mounted on its own, as a container's volume of one file is:
// renaming over it fails (EBUSY), so it is written in place, and the file
// behind the mount gets the picture.
TEST_F(StorageFaultTest, screenshot_onto_a_bind_mounted_file_is_written_in_place) {
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, 1 << 20); !e.empty()) return e;
        const std::string host = mount_point + "/host.png";
        const std::string inside = mount_point + "/volume/shot.png";
        for (const std::string& file : {host, inside}) {
            ::mkdir((mount_point + "/volume").c_str(), 0755);
            std::FILE* f = std::fopen(file.c_str(), "w");
            if (!f) return "cannot create " + file;
            std::fputs("old", f);
            std::fclose(f);
        }
        if (::mount(host.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("bind mount: ") + std::strerror(errno);
        }
        const std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x77);
        std::string error;
        const bool written = write_png(inside, 64, 48, pixels.data(), error);
        const std::vector<std::uint8_t> expected = encode_png(64, 48, pixels.data());
        return std::string(written ? "written" : "failed") + "|" + error + "|" +
               (read_file(host) == std::string(expected.begin(), expected.end()) ? "host has it" : "host differs") +
               "|" + directory_listing(mount_point + "/volume");
    });
    EXPECT_EQ(result, "written||host has it|shot.png");
}

TEST_F(StorageFaultTest, screenshot_that_just_fits_is_written_whole) {
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, 64 * 1024); !e.empty()) return e;
        const std::string path = mount_point + "/shot.png";
        std::vector<std::uint8_t> pixels(100 * 100 * 3, 0x33);  // 30 KB
        std::string error;
        if (!write_png(path, 100, 100, pixels.data(), error)) return "failed: " + error;
        const std::vector<std::uint8_t> expected = encode_png(100, 100, pixels.data());
        const std::string file = read_file(path);
        return std::string(file == std::string(expected.begin(), expected.end()) ? "same" : "differs") +
               "|" + directory_listing(mount_point);
    });
    EXPECT_EQ(result, "same|shot.png");
}

TEST_F(StorageFaultTest, log_on_a_full_file_system_keeps_whole_rows_and_reports_once) {
    const std::string result = run_in_mount_namespace([&] {
        // Two pages: one taken by a filler, one left for the log.
        if (std::string e = mount_tmpfs(mount_point, 8192); !e.empty()) return e;
        const std::string filler = mount_point + "/filler";
        const std::string path = mount_point + "/log.csv";
        std::FILE* f = std::fopen(filler.c_str(), "w");
        const std::string page(4096, 'f');
        std::fwrite(page.data(), 1, page.size(), f);
        std::fclose(f);

        std::string error;
        std::string full_log;
        const std::string messages = capture_stderr([&] {
            if (!open_log(path, "ohmcurve", fields, error)) return;
            std::lock_guard<std::mutex> lock(log_lock());
            for (int i = 0; i < 200; ++i) write_row("sample", {"41000", std::to_string(i)});
            full_log = read_file(path);
            // Space comes back: the next rows continue on a line of their own.
            ::unlink(filler.c_str());
            write_row("sample", {"after", "space"});
        });
        if (!error.empty()) return "open failed: " + error;
        write_shutdown();
        return messages + "|" + malformed_lines(full_log) + "|" +
               std::to_string(std::count(full_log.begin(), full_log.end(), '\n')) + "|" +
               read_file(path);
    });
    std::vector<std::string> parts;
    std::stringstream stream(result);
    for (std::string part; std::getline(stream, part, '|');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 4u) << result;
    EXPECT_EQ(parts[0], "error: cannot write logging file " + mount_point +
                            "/log.csv: No space left on device\n");
    EXPECT_EQ(parts[1], "") << "the log kept a torn row";
    const int lines_when_full = std::stoi(parts[2]);
    EXPECT_GT(lines_when_full, 10);   // a page holds dozens of rows
    EXPECT_LT(lines_when_full, 201);  // but not all of them
    const std::string& final_log = parts[3];
    EXPECT_EQ(malformed_lines(final_log), "");
    EXPECT_NE(final_log.find(",ohmcurve,sample,after,space\n"), std::string::npos);
    EXPECT_EQ(final_log.substr(final_log.rfind('\n', final_log.size() - 2) + 21), ",ohmcurve,shutdown,,\n");
}

TEST_F(StorageFaultTest, log_on_a_read_only_mount_is_refused_with_the_system_error) {
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, 65536); !e.empty()) return e;
        const std::string path = mount_point + "/log.csv";
        const std::string existing = log_header(fields) + "\n2026-03-01T12:00:05Z,ohmcurve,sample,1,2\n";
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(existing.c_str(), f);
        std::fclose(f);
        if (std::string e = remount_read_only(mount_point); !e.empty()) return e;

        std::string error_existing, error_new;
        const bool opened_existing = open_log(path, "ohmcurve", fields, error_existing);
        const bool opened_new = open_log(mount_point + "/new/run.csv", "ohmcurve", fields, error_new);
        return std::to_string(opened_existing) + std::to_string(opened_new) + "|" + error_existing + "|" +
               error_new + "|" + std::to_string(read_file(path) == existing) + "|" + directory_listing(mount_point);
    });
    EXPECT_EQ(result, "00|cannot open logging file " + mount_point +
                          "/log.csv: Read-only file system|cannot open logging file " + mount_point +
                          "/new/run.csv: No such file or directory|1|log.csv");
}

namespace {

// What the hook below appends, as a second process writing the same log
// without taking its lock would.
std::string other_writer_path;
const std::string other_row = "2026-03-01T12:00:05Z,other,sample,1,2\n";
int cuts_seen = 0;

void append_as_another_writer() {
    if (cuts_seen++ > 0) return;
    ::unlink((other_writer_path + ".filler").c_str());  // room again, for the other writer
    const int fd = ::open(other_writer_path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, other_row.data(), other_row.size());
    ::close(fd);
}

}  // namespace

// A row that fell short on a full disk, and another writer's row appended
// right after it: the torn bytes are no longer the end of the file, so
// nothing is cut, and the other writer's row stays whole.
TEST_F(StorageFaultTest, a_torn_row_is_cut_only_while_it_is_the_end_of_the_file) {
    const std::string result = run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, 8192); !e.empty()) return e;
        const std::string path = mount_point + "/log.csv";
        other_writer_path = path;
        std::FILE* f = std::fopen((path + ".filler").c_str(), "w");
        const std::string page(4096, 'f');
        std::fwrite(page.data(), 1, page.size(), f);
        std::fclose(f);

        std::string error;
        capture_stderr([&] {
            if (!open_log(path, "ohmcurve", fields, error)) return;
            row_cut_hook() = append_as_another_writer;
            std::lock_guard<std::mutex> lock(log_lock());
            // The 53-byte header and 46-byte rows leave 41 bytes of the
            // page for the row that no longer fits.
            for (int i = 0; i < 100 && !event_log().write_failed; ++i) write_row("sample", {"41000", "87"});
            write_row("sample", {"after", "space"});
            row_cut_hook() = nullptr;
        });
        if (!error.empty()) return "open failed: " + error;
        write_shutdown();
        return std::to_string(cuts_seen) + "|" + read_file(path);
    });
    const std::size_t bar = result.find('|');
    ASSERT_NE(bar, std::string::npos) << result;
    EXPECT_EQ(result.substr(0, bar), "1") << "no row fell short";
    const std::string log = result.substr(bar + 1);
    const std::size_t other = log.find(other_row);
    ASSERT_NE(other, std::string::npos) << "the other writer's row was cut: " << log.substr(log.size() - 200);
    // Everything after it is whole rows of ours.
    EXPECT_EQ(malformed_lines(log.substr(other + other_row.size())), "");
    EXPECT_NE(log.find(",ohmcurve,sample,after,space\n", other), std::string::npos);
}

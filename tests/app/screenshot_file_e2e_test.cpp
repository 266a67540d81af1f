// The real program writing its screenshot where users keep files: a private
// picture, a server lost mid-write, another user's file in a sticky
// directory, a bind-mounted file, a disk without inodes, and attributes.
#include "tests/support/child_process.h"  // gtest before Xlib

#include "framework/png_writer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string png_signature = "\x89PNG\r\n\x1a\n";

// The program with `args`, started through the shell so that `setup` (a
// umask) and `wrapper` (a change of user) apply to it alone.
std::vector<std::string> program_command(const std::string& setup, const std::string& wrapper,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", setup + " exec " + wrapper + " \"$0\" \"$@\"",
                                     OHM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Watches a directory for the program's temporary file (".NAME.PID.N.tmp").
class TemporaryWatch {
public:
    explicit TemporaryWatch(const std::string& directory) : directory_(directory) {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0) inotify_add_watch(fd_, directory.c_str(), IN_CREATE);
    }
    ~TemporaryWatch() {
        if (fd_ >= 0) close(fd_);
    }

    // The full path of the first temporary file created within `seconds`;
    // empty when none was.
    std::string wait(double seconds) {
        pollfd watch{fd_, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (poll(&watch, 1, 10) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                    return directory_ + "/" + name;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return {};
    }

private:
    std::string directory_;
    int fd_ = -1;
};

bool is_whole_png(const std::string& file) {
    return file.size() > 57 && file.compare(0, 8, png_signature) == 0 &&
           file.compare(file.size() - 8, 4, "IEND") == 0;
}

class ScreenshotFile : public ::testing::Test {
protected:
    // A server of `screen` for this test.
    void start_server(const std::string& screen) {
        server_ = std::make_unique<XvfbServer>(screen);
        if (!server_->running()) GTEST_SKIP() << "Xvfb could not be started";
    }

    std::vector<std::string> env() const { return {"DISPLAY=" + server_->name()}; }

    std::unique_ptr<XvfbServer> server_;
    ScratchDir scratch_;
};

// The largest window the program writes, about 100 MB of picture: long
// enough to be looked at, or interrupted, while it is written.
const std::vector<std::string> largest_window = {"--fullscreen", "--quiet"};
const char* const largest_screen = "7680x4320x24";

// Even with a umask that lets everyone read new files, the picture replacing
// a private one is never readable by others while it is written.
TEST_F(ScreenshotFile, a_private_picture_is_private_while_it_is_written) {
    start_server(largest_screen);
    const std::string path = scratch_.write("private.png", "old");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    TemporaryWatch watch(scratch_.path());
    std::vector<std::string> args = largest_window;
    args.insert(args.end(), {"--screenshot", path});
    ChildProcess child(program_command("umask 000;", "", args), env());
    const std::string temporary = watch.wait(30);
    ASSERT_FALSE(temporary.empty()) << "no temporary file: " << child.err();
    child.send(SIGSTOP);  // held while it is looked at
    struct stat status {};
    const int found = stat(temporary.c_str(), &status);
    child.send(SIGCONT);
    ASSERT_EQ(found, 0) << "gone before it could be looked at";
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_TRUE(child.wait(60)) << child.err();
    EXPECT_EQ(child.describe_end(), "exit status 0") << child.err();
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(is_whole_png(read_file(path)));
    EXPECT_EQ(directory_listing(scratch_.path()), "private.png");
}

// The X server goes away while the picture is written: Xlib's I/O error
// handler ends the program through exit on the main thread, and the
// half-written temporary file goes with it; the old picture stays. The
// program is held (SIGSTOP) from the temporary file's creation until the
// server is gone, which takes longer than writing 100 MB; so the main thread
// sees the loss at once when it resumes, with most of the picture unwritten.
TEST_F(ScreenshotFile, losing_the_x_server_while_the_picture_is_written_leaves_no_temporary_file) {
    start_server(largest_screen);
    const std::string path = scratch_.write("shot.png", "old picture");
    TemporaryWatch watch(scratch_.path());
    std::vector<std::string> args = largest_window;
    args.insert(args.end(), {"--screenshot", path});
    ChildProcess child(program_command("", "", args), env());
    const std::string temporary = watch.wait(30);
    ASSERT_FALSE(temporary.empty()) << "no temporary file: " << child.err();
    child.send(SIGSTOP);
    server_.reset();  // SIGTERM, and wait for it
    child.send(SIGCONT);
    ASSERT_TRUE(child.wait(30)) << "the program outlived its X server";
    EXPECT_EQ(child.describe_end(), "exit status 1") << "the picture was finished first: " << child.err();
    EXPECT_EQ(directory_listing(scratch_.path()), "shot.png");
    EXPECT_TRUE(read_file(path) == "old picture") << "the old picture was replaced";
}

// Another user's 0666 file in a sticky directory such as /tmp may be
// written but not renamed over: the program writes it in place.
TEST_F(ScreenshotFile, another_users_file_in_a_sticky_directory_is_written_in_place) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    start_server("1280x1024x24");
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    const std::string sticky = scratch_.mkdir("sticky");
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string path = scratch_.write("sticky/shot.png", "someone else's");
    ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ChildProcess child(
        program_command("cd /;", "setpriv --reuid=65534 --regid=65534 --clear-groups", {"--screenshot", path}),
        env());
    ASSERT_TRUE(child.wait(30)) << child.err();
    EXPECT_EQ(child.describe_end(), "exit status 0") << child.err();
    EXPECT_EQ(child.err(), "screenshot written to " + path + "\n");
    EXPECT_TRUE(is_whole_png(read_file(path)));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(directory_listing(sticky), "shot.png");
}

// The program run inside a private mount namespace, writing into a tmpfs of
// `bytes` at `mount_point` that `prepare(directory)` set up; how it ended,
// its standard error, and what `inspect(directory)` then says.
std::string run_on_own_mounts(const std::vector<std::string>& env, const std::string& mount_point,
                              std::size_t bytes, const std::string& more_options,
                              const std::function<std::string(const std::string&)>& prepare,
                              const std::function<std::string(const std::string&)>& inspect) {
    return run_in_mount_namespace([&] {
        if (std::string e = mount_tmpfs(mount_point, bytes, false, more_options); !e.empty()) return e;
        if (std::string e = prepare(mount_point); !e.empty()) return e;
        ChildProcess child(program_command("", "", {"--screenshot", mount_point + "/shot.png"}), env);
        if (!child.wait(30)) return "still running: " + child.err();
        return child.describe_end() + "|" + child.err() + "|" + inspect(mount_point);
    });
}

std::string put_file(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot create " + path + ": " + std::strerror(errno);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return {};
}

class ScreenshotFileMounts : public ScreenshotFile {
protected:
    void SetUp() override {
        std::string why;
        if (!mount_namespaces_available(why)) GTEST_SKIP() << "no private mounts here: " << why;
        start_server("1280x1024x24");
        mount_point_ = scratch_.mkdir("mnt");
    }

    std::string mount_point_;
};

// No inode left for the temporary file: the program fails and the old
// picture stays whole, instead of being torn by a write in place on a disk
// that cannot hold the new one.
TEST_F(ScreenshotFileMounts, a_disk_without_free_inodes_keeps_the_old_picture) {
    const std::vector<std::uint8_t> pixels(10 * 10 * 3, 0x42);
    const std::vector<std::uint8_t> png = encode_png(10, 10, pixels.data());
    const std::string old(png.begin(), png.end());
    const std::string result = run_on_own_mounts(
        env(), mount_point_, 256 * 1024, "nr_inodes=2",  // the root directory and the old picture
        [&](const std::string& directory) { return put_file(directory + "/shot.png", old); },
        [&](const std::string& directory) {
            return (read_file(directory + "/shot.png") == old ? "old kept|" : "old lost|") +
                   directory_listing(directory);
        });
    EXPECT_EQ(result, "exit status 1|error: cannot write screenshot " + mount_point_ +
                          "/shot.png\n|old kept|shot.png");
}

// A file bind-mounted on its own, as a container's one-file volume: the
// rename over it fails (EBUSY), so the program writes it in place and the
// file behind the mount gets the picture.
TEST_F(ScreenshotFileMounts, a_bind_mounted_file_is_written_in_place) {
    const std::string host = scratch_.write("host.png", "old");
    const std::string result = run_on_own_mounts(
        env(), mount_point_, 8 << 20, "",  // room for the default window's 1.9 MB
        [&](const std::string& directory) {
            const std::string inside = directory + "/shot.png";
            if (std::string e = put_file(inside, "old"); !e.empty()) return e;
            if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return std::string("bind mount: ") + std::strerror(errno);
            }
            return std::string();
        },
        [&](const std::string& directory) {
            return std::string(is_whole_png(read_file(host)) ? "host has it|" : "host lacks it|") +
                   directory_listing(directory);
        });
    EXPECT_EQ(result, "exit status 0|screenshot written to " + mount_point_ +
                          "/shot.png\n|host has it|shot.png");
}

// user::rw- user:1234:r-- group::r-- mask::r-- other::--- as the kernel
// keeps it in system.posix_acl_access (version 2; tag, permissions, id).
std::string reader_acl() {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    const std::uint32_t entries[][3] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 1234}, {0x04, 4, 0xFFFFFFFF},
                                        {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

std::string attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    return n < 0 ? std::string("(none)") : value.substr(0, static_cast<std::size_t>(n));
}

// The replaced picture keeps its user attribute and its ACL.
TEST_F(ScreenshotFile, a_replaced_picture_keeps_its_attributes_and_acl) {
    start_server("1280x1024x24");
    const std::string path = scratch_.write("tagged.png", "old");
    const std::string acl = reader_acl();
    if (setxattr(path.c_str(), "user.comment", "holiday", 7, 0) != 0 ||
        setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
    }
    ChildProcess child(program_command("", "", {"--screenshot", path}), env());
    ASSERT_TRUE(child.wait(30)) << child.err();
    EXPECT_EQ(child.describe_end(), "exit status 0") << child.err();
    EXPECT_TRUE(is_whole_png(read_file(path)));
    EXPECT_EQ(attribute(path, "user.comment"), "holiday");
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(directory_listing(scratch_.path()), "tagged.png");
}

}  // namespace

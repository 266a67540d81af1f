/*
 * Runs programs and pieces of test code in forked children and arranges the mounts they see. A
 * ChildProcess is forked and executed by its constructor, then reaped by running(), wait() or the
 * destructor, and the recorded status feeds its end reports. Code run through run_in_child sends
 * its text back over a pipe. For mounts the order is fixed: leave the mount namespace, call
 * make_mounts_private, then mount, because the mounting code checks its targets against the list
 * of private mount points which that call fills. The mount functions report failure as text and
 * success as an empty string.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The environment with `extra` entries added or replacing ones of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    // Names are compared whole, up to the first '=': an extra "PATH=/x" drops the inherited
    // "PATH=/bin" but leaves "PATH_INFO=y" alone. An entry without '=' counts as all name.
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers lead into the strings of `texts`, so that vector must outlive the result and stay
// unchanged. The closing null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

// The mount points below which make_mounts_private made every mount private.
std::vector<std::string>& private_mount_points() {
    // One list per process, filled by make_mounts_private and read by mount_stays_private. A
    // forked child works on its own copy, so what it records never reaches the parent.
    static std::vector<std::string> points;
    return points;
}

// A mount point as /proc/self/mountinfo writes it, with \ooo escapes undone.
std::string unescape_mount_point(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Turns "a\040b" into "a b": octal 040 is 32, a space. The three digits are skipped here
        // and the backslash by the loop's own step. A backslash without three octal digits after
        // it is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = merged_environment(env);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(environment);
    const std::string out_path = output_ / "stdout";
    const std::string err_path = output_ / "stderr";
    // When fork fails pid_ is -1, so started() is false and the destructor has nothing to kill.
    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // Failures in the child show up as exit statuses: 126 when its files can't be opened, 127
        // when execve fails. _exit skips the exit handlers and stdio buffers copied from the
        // parent.
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test runner may have blocked or ignored signals the child must see.
        sigset_t none;
        // The signal mask and ignored signals both survive execve, so they have to be reset before
        // it.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // No PATH search takes place, and execve returns only on failure.
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once the child is reaped its pid may belong to another process, so ended_ guards the kill.
    // SIGKILL can't be caught or blocked, and the waitpid keeps a zombie from staying behind.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

void ChildProcess::send(int signal) const {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
}

bool ChildProcess::running() {
    if (pid_ <= 0 || ended_) return false;
    // With WNOHANG waitpid gives 0 while the child runs. When it gives the pid, the child is
    // reaped and status_ is final, so ended_ must stop further waits on that pid.
    const pid_t got = waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) ended_ = true;
    return !ended_;
}

bool ChildProcess::wait(double seconds) {
    return wait_until([this] { return !running(); }, seconds);
}

std::string ChildProcess::describe_end() const {
    // Goes by what running() or wait() has reaped; call one of them first.
    if (!ended_) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
    return "ended oddly";
}

std::string ChildProcess::out() const { return read_file(output_ / "stdout"); }
std::string ChildProcess::err() const { return read_file(output_ / "stderr"); }

bool wait_until(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so even with 0 seconds it gets one try. The steady
    // clock keeps the limit independent of changes to the system time.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// Runs `body` in a forked child and returns its text result; "child failed:
// ..." when the child did not finish normally.
std::string run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "child failed: no pipe";
    // Flushed before the fork, or text still buffered here would be copied into the child and
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "child failed: no fork";
    if (pid == 0) {
        close(fds[0]);
        const std::string result = body();
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    // The parent's write end must go, or the read below would never see end of file.
    close(fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaped only after reading to the end: a child whose result overfills the pipe blocks until
    // it is read, so waiting first would deadlock.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + (WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                                        : "status " + std::to_string(WEXITSTATUS(status)));
    }
    return result;
}

// Writes `text` to the file at `path` (a /proc/self map); empty on success.
std::string write_map(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string(path) + ": " + std::strerror(errno);
    // The kernel takes an ID map in a single write, so a short write counts as failure. errno is
    // saved because close may change it.
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    close(fd);
    return whole ? std::string() : std::string(path) + ": " + std::strerror(saved);
}

}  // namespace

std::string run_in_mount_namespace(const std::function<std::string()>& body) {
    return run_in_child([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) return std::string("child failed: unshare: ") + std::strerror(errno);
        // Without this our mounts could propagate back to the host.
        if (const std::string error = make_mounts_private(); !error.empty()) return "child failed: " + error;
        return body();
    });
}

std::string enter_prepared_view(const std::vector<PreparedDirectory>& directories) {
    // Read before unshare: inside a new user namespace with no map yet, both calls would give the
    // overflow ID.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        // Not allowed to mount: a user namespace of our own, in which we are root.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("unshare: ") + std::strerror(errno);
        }
        // The order matters: without privilege the kernel refuses gid_map until setgroups is
        // denied. For uid 1000 the map reads "0 1000 1": ID 0 inside stands for 1000 outside, for
        // one ID.
        for (const auto& [path, text] :
             {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
              {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
              {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}}) {
            if (std::string error = write_map(path, text); !error.empty()) return error;
        }
    }
    if (std::string error = make_mounts_private(); !error.empty()) return error;
    for (const PreparedDirectory& d : directories) {
        if (!mount_stays_private(d.target)) return d.target + " lies in no private mount";
        if (mount(d.source.c_str(), d.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "bind " + d.source + " on " + d.target + ": " + std::strerror(errno);
        }
    }
    return {};
}

bool prepared_view_available(const std::vector<PreparedDirectory>& directories, std::string& why) {
    // Tried in a child so that the caller's own namespaces stay as they are.
    why = run_in_child([&] { return enter_prepared_view(directories); });
    return why.empty();
}

std::string make_mounts_private() {
    std::vector<std::string>& points = private_mount_points();
    points.clear();
    // The recursive flag covers the mounts below "/" too, so the single entry "/" stands for every
    // directory.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        points.emplace_back("/");
        return {};
    }
    if (errno != EINVAL) return std::string("private mounts: ") + std::strerror(errno);
    // "/" is no mount point: a chroot. The mount table lists every mount
    // below this root (and none outside it), each by its mount point.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // The mount point is the fifth field. Splitting at blanks works because blanks inside a
        // path are escaped, so unescaping must come after it.
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        point = unescape_mount_point(point);
        if (mount(nullptr, point.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
            return "private mounts: " + point + ": " + std::strerror(errno);
        }
        points.push_back(point);
    }
    if (points.empty()) return "private mounts: no mount table below the root";
    return {};
}

bool mount_stays_private(const std::string& directory) {
    // Every mount below the root was made private, so a directory inside any
    // of them lies in a private mount: the innermost one holding it is listed.
    for (const std::string& point : private_mount_points()) {
        // The added slash keeps "/srv" from claiming "/srvx" while "/srv/a" matches. "/" is tested
        // apart, since "//" would match no ordinary path.
        if (point == "/" || directory == point || directory.rfind(point + "/", 0) == 0) return true;
    }
    return false;
}

std::string mount_tmpfs(const std::string& directory, std::size_t bytes, bool read_only,
                        const std::string& more_options) {
    if (!mount_stays_private(directory)) {
        return "mount tmpfs: " + directory + " lies in no private mount";
    }
    // For 4096 bytes and "nr_inodes=2" this gives "size=4096,mode=0755,nr_inodes=2".
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (!more_options.empty()) options += "," + more_options;
    const unsigned long flags = read_only ? MS_RDONLY : 0;
    if (mount("tmpfs", directory.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    return {};
}

std::string remount_read_only(const std::string& directory) {
    // MS_REMOUNT changes the mount already there, so its files stay. It fails while a file on it
    // is open for writing.
    if (mount("tmpfs", directory.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string("remount read-only: ") + std::strerror(errno);
    }
    return {};
}

bool mount_namespaces_available(std::string& why) {
    ScratchDir probe;
    const std::string dir = probe.mkdir("mnt");
    // The mount vanishes with the child, leaving `probe` a plain directory to clean up.
    why = run_in_mount_namespace([&] { return mount_tmpfs(dir, 4096); });
    return why.empty();
}

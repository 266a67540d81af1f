// A program run in a child process with its output collected in files, and
// code run in a forked child inside a private mount namespace.
#pragma once

#include "tests/support/test_env.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

// Started by the constructor (fork and execve); killed and reaped by the
// destructor if it is still running. Standard output and standard error go
// to files, so a chatty child can never block on a full pipe.
class ChildProcess {
public:
    // argv[0] is the program's path. `env` holds NAME=VALUE entries that are
    // added to (or replace those of) this process's environment.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `signal` unless the child has already been reaped.
    void send(int signal) const;
    // Waits at most `seconds` for the child to end; true once it has ended.
    bool wait(double seconds);
    bool running();

    bool exited() const { return ended_ && WIFEXITED(status_); }
    int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool killed_by_signal() const { return ended_ && WIFSIGNALED(status_); }
    int term_signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // A readable account of how the child ended, for failure messages.
    std::string describe_end() const;

    std::string out() const;
    std::string err() const;

private:
    ScratchDir output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Polls `condition` every 10 ms for at most `seconds`; true once it holds.
bool wait_until(const std::function<bool()>& condition, double seconds);

// Whether this process may create a mount namespace and mount a tmpfs
// (root in a container that allows it); `why` says what failed.
bool mount_namespaces_available(std::string& why);

// Runs `body` in a forked child that first enters a private mount namespace,
// so mounts made there (see mount_tmpfs) vanish with it. The child's text
// result comes back; "child failed: ..." when it did not finish normally.
std::string run_in_mount_namespace(const std::function<std::string()>& body);

// In a process that has just left its mount namespace (unshare(CLONE_NEWNS)):
// makes the mounts it sees private, so mounts made after it never reach the
// namespace it came from. Where "/" is no mount point (a chroot), each mount
// below the root is made private instead, and only directories inside one of
// them may take a mount (mount_stays_private). Empty on success, else the error.
std::string make_mounts_private();

// Whether a mount on `directory` stays in this namespace after make_mounts_private.
bool mount_stays_private(const std::string& directory);

// Mounts a tmpfs of `bytes` at `directory` (inside run_in_mount_namespace),
// read-only when asked, with `more_options` (e.g. "nr_inodes=2") added to
// the mount's. Empty on success, else the error.
std::string mount_tmpfs(const std::string& directory, std::size_t bytes, bool read_only = false,
                        const std::string& more_options = {});

// Remounts the tmpfs at `directory` read-only; empty on success.
std::string remount_read_only(const std::string& directory);

// One directory of the system as a program under test sees it: `target`
// (e.g. "/sys/class/power_supply") shows the scratch tree `source` instead.
struct PreparedDirectory {
    std::string target;
    std::string source;
};

// In a forked child about to run a program: enters a mount namespace of its
// own and bind-mounts each source over its target there, so the program
// reads prepared files and nothing of the host's. As root this is a private
// mount namespace; otherwise a new user namespace maps this user to root in
// it (as `unshare --map-root-user` does). Empty on success, else the error.
std::string enter_prepared_view(const std::vector<PreparedDirectory>& directories);

// Whether enter_prepared_view works here (tried in a child); `why` says what failed.
bool prepared_view_available(const std::vector<PreparedDirectory>& directories, std::string& why);

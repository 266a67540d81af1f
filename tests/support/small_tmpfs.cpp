/*
 * Runs a test body in a forked child that has its own mount namespace and a size-limited tmpfs,
 * then sorts the outcome into ran, skipped or crashed. One pipe carries either the body's result
 * or the reason the mount could not be set up, and the child's exit status tells the parent which
 * of the two it got. A second pipe carries standard error. The parent drains both pipes before it
 * reaps the child.
 */
#include "tests/support/small_tmpfs.h"

#include "tests/support/child_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Child exit status meaning that the output pipe holds a reason for skipping, not a result.
constexpr int skip_status = 77;

// Reads both pipes to their ends, whichever the child fills first.
void read_both(int out, int err, std::string& out_text, std::string& err_text) {
    // Draining one pipe to its end first could deadlock: the child would block on the other once
    // that was full.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&out_text, &err_text};
    int open_count = 2;
    while (open_count > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // End of file or a read error; poll ignores entries whose descriptor is negative.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

TmpfsRun run_on_small_tmpfs(const std::string& size,
                            const std::function<std::string(const std::string& directory)>& body) {
    TmpfsRun run;
    char directory[] = "/tmp/ohm-tmpfs-XXXXXX";
    if (!mkdtemp(directory)) {
        run.skipped = "cannot create a mount point";
        return run;
    }
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        run.skipped = "cannot create pipes";
        rmdir(directory);
        return run;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        close(err[0]);
        dup2(err[1], 2);
        const std::string options = "size=" + size;
        if (unshare(CLONE_NEWNS) != 0) {
            write_all(out[1], std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
            _exit(skip_status);
        }
        if (const std::string error = make_mounts_private(); !error.empty()) {
            write_all(out[1], error);
            _exit(skip_status);
        }
        if (!mount_stays_private(directory)) {
            write_all(out[1], std::string("mount tmpfs: ") + directory + " lies in no private mount");
            _exit(skip_status);
        }
        if (mount("tmpfs", directory, "tmpfs", 0, options.c_str()) != 0) {
            write_all(out[1], std::string("mount tmpfs: ") + std::strerror(errno));
            _exit(skip_status);
        }
        write_all(out[1], body(directory));
        _exit(0);
    }
    // While the parent holds a write end open, its reads never reach end of file.
    close(out[1]);
    close(err[1]);
    read_both(out[0], err[0], run.output, run.err);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The tmpfs was mounted in the child's namespace only, so here the directory is still empty.
    rmdir(directory);
    if (WIFEXITED(status) && WEXITSTATUS(status) == skip_status) {
        run.skipped = run.output;
        run.output.clear();
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.ran = true;
    } else {
        run.crashed = true;
    }
    return run;
}

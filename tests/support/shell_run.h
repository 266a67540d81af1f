// The real program in a child process, started the way a shell starts it,
// for the tests of what it does with its descriptors and signals.
#pragma once

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

// The program in a child process on `display`. Standard input and output
// are /dev/null and standard error is `err_path` (created with `err_mode`),
// unless `prepare`, run in the child just before exec, sets them otherwise;
// signals start unblocked and at their defaults, as from a shell.
class ShellRun {
public:
    ShellRun(const std::string& display, std::vector<std::string> args, const std::string& err_path,
             const std::function<void()>& prepare = [] {}, mode_t err_mode = 0600) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        }
        env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), OHM_BINARY);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, err_mode);
            const int null_in = open("/dev/null", O_RDONLY);
            const int null_out = open("/dev/null", O_WRONLY);
            dup2(null_in, 0);
            dup2(null_out, 1);
            dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
            prepare();
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ShellRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    ShellRun(const ShellRun&) = delete;
    ShellRun& operator=(const ShellRun&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // True once the program has ended, within `seconds`.
    bool wait(double seconds) { return wait_until([this] { return !running(); }, seconds); }
    // The exit status, or 128 + the signal that ended it; -1 while it runs.
    int status() const {
        if (!ended_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Everything `fd` holds now, read without waiting (on our own end only).
inline std::string read_available(int fd) {
    std::string got;
    pollfd ready{fd, POLLIN, 0};
    char buffer[8192];
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

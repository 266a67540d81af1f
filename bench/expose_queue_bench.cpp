// A deep queue of Expose events: the real program on a private Xvfb, sent n
// Expose events at once by another client (n clears of the whole window with
// exposures, in one flush), in each render mode and look. The counter
// "cpu_ms_per_expose" is the program's CPU time (user and system, all its
// threads) spent serving them, divided by n; "stat_cpu_ms_per_expose" is
// the same from utime + stime in /proc/<pid>/stat, which counts in clock
// ticks. The time per iteration is the wall time from the flush until the
// program last used the CPU.
//
//   build/release/bench/expose_queue_bench [--benchmark_filter=rounded_retained/100]
//   OHM_BENCH_PROGRAM=OTHER/ohmcurve build/release/bench/expose_queue_bench
#include "bench/bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CPU time of a process, all threads, in nanoseconds (the scheduler's own
// account, the first field of each thread's schedstat); -1 when unreadable.
long long cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    long long total = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        total += std::atoll(read_text(tasks + "/" + entry->d_name + "/schedstat").c_str());
    }
    closedir(dir);
    return total;
}

// utime + stime of /proc/<pid>/stat in milliseconds; -1 when unreadable.
double stat_cpu_ms(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces; state is the first field after it.
    const std::size_t close = stat.rfind(')');
    unsigned long long utime = 0, stime = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program on `display`, its output discarded; ended by the destructor.
class Program {
public:
    Program(const std::string& display, const std::vector<std::string>& args) {
        const std::string path = bench_program_path();
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
        env_strings.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_strings{path};
        arg_strings.insert(arg_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : arg_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// The first child of the root window named `name`; 0 when there is none.
Window named_window(Display* display, const char* name) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (std::strcmp(window_name, name) == 0) found = children[i];
            XFree(window_name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Waits until the program has used no CPU for 300 ms; about the moment it
// last did (`since` when its CPU time is still `cpu_at_since`). The program
// wakes every two quiet seconds to sample, which costs next to nothing.
Clock::time_point wait_until_quiet(const Program& program, Clock::time_point since,
                                   long long cpu_at_since) {
    Clock::time_point last_busy = since;
    long long seen = cpu_at_since;
    while (program.running()) {
        std::this_thread::sleep_for(5ms);
        const long long now = cpu_ns(program.pid());
        if (now != seen) {
            seen = now;
            last_busy = Clock::now();
        } else if (Clock::now() - last_busy >= 300ms) {
            break;
        }
    }
    return last_busy;
}

// A button press and release at window point (x, y), as the pointer makes them.
void click(Display* display, Window window, int x, int y) {
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(display);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   &e);
    }
    XSync(display, False);
}

void expose_queue(benchmark::State& state, const char* mode, const char* theme) {
    const int n = static_cast<int>(state.range(0));
    BenchXvfb server("1280x1024x24");
    if (server.name().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<std::string> args{"--render-mode", mode};
    if (theme) args.insert(args.end(), {"--theme", theme});
    Program program(server.name(), args);
    Display* display = XOpenDisplay(server.name().c_str());
    Window window = 0;
    for (int waited = 0; display && !window && waited < 1000 && program.running(); ++waited) {
        window = named_window(display, "ohmcurve - util_tilework");
        if (!window) std::this_thread::sleep_for(10ms);
    }
    if (!window) {
        state.SkipWithError("the program's window did not appear");
        if (display) XCloseDisplay(display);
        return;
    }
    wait_until_quiet(program, Clock::now(), cpu_ns(program.pid()));
    // The example data stops live sampling, so no sample adds to the figures.
    click(display, window, 470, 537);
    wait_until_quiet(program, Clock::now(), cpu_ns(program.pid()));

    long long cpu_total = 0;
    double stat_total = 0;
    for (auto _ : state) {
        const long long cpu_before = cpu_ns(program.pid());
        const double stat_before = stat_cpu_ms(program.pid());
        const Clock::time_point sent = Clock::now();
        for (int i = 0; i < n; ++i) XClearArea(display, window, 0, 0, 0, 0, True);
        XFlush(display);
        XSync(display, False);
        const Clock::time_point served = wait_until_quiet(program, sent, cpu_before);
        cpu_total += cpu_ns(program.pid()) - cpu_before;
        stat_total += stat_cpu_ms(program.pid()) - stat_before;
        state.SetIterationTime(std::chrono::duration<double>(served - sent).count());
    }
    if (!program.running()) state.SkipWithError("the program ended");
    const double exposes = static_cast<double>(state.iterations()) * n;
    state.counters["cpu_ms_per_expose"] = static_cast<double>(cpu_total) / 1e6 / exposes;
    state.counters["stat_cpu_ms_per_expose"] = stat_total / exposes;
    XCloseDisplay(display);
}

// Every render mode and look at each depth; the deeper queues run fewer
// rounds, each of them long.
[[maybe_unused]] const int registered = [] {
    const struct {
        const char* name;
        const char* mode;
        const char* theme;
    } configurations[] = {{"plain_immediate", "immediate", nullptr},
                          {"plain_retained", "retained", nullptr},
                          {"rounded_immediate", "immediate", "nord"},
                          {"rounded_retained", "retained", "nord"}};
    for (const auto& c : configurations) {
        for (const int n : {10, 100, 1000}) {
            const std::string name = std::string("BM_expose_queue/") + c.name;
            benchmark::RegisterBenchmark(name.c_str(), expose_queue, c.mode, c.theme)
                ->Arg(n)
                ->Iterations(std::max(1, 200 / n))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}();

}  // namespace

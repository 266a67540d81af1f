// Round trips (waits for the server) of the first complete frame and of one
// steady-state full redraw, in the plain and the rounded look, counted by a
// proxy between the program and the server on $DISPLAY. The counter
// "round_trips" is per iteration.
#include "bench/app_window.h"
#include "bench/bench_support.h"
#include "tests/support/round_trip_proxy.h"
#include "tests/support/steady_redraw.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Runs the program through a fresh proxy until it has been quiet for half a
// second after its first frame (the first sample comes two quiet seconds
// later); the round trips it made until then, or -1.
long first_frame_round_trips(const char* theme) {
    RoundTripProxy proxy;
    const std::string program = bench_program_path();
    if (proxy.display_name().empty() || program.empty()) return -1;

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
    }
    env_strings.push_back("DISPLAY=" + proxy.display_name());
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    if (theme) arg_strings.insert(arg_strings.end(), {"--theme", theme});
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;

    for (int waited = 0; waited < 20000; waited += 10) {
        if (proxy.round_trips() > 0 && proxy.quiet_ms() >= 500) break;
        usleep(10000);
    }
    const long trips = proxy.round_trips();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return trips;
}

void first_frame(benchmark::State& state, const char* theme) {
    long total = 0;
    for (auto _ : state) {
        const long trips = first_frame_round_trips(theme);
        if (trips < 0) {
            state.SkipWithError("could not run the program through the proxy");
            return;
        }
        total += trips;
    }
    state.counters["round_trips"] = benchmark::Counter(static_cast<double>(total),
                                                       benchmark::Counter::kAvgIterations);
}

void BM_first_frame_round_trips_plain(benchmark::State& state) { first_frame(state, nullptr); }
BENCHMARK(BM_first_frame_round_trips_plain)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_first_frame_round_trips_rounded(benchmark::State& state) { first_frame(state, "nord"); }
BENCHMARK(BM_first_frame_round_trips_rounded)->Iterations(3)->Unit(benchmark::kMillisecond);

// One connection through one proxy for the in-process redraws.
RoundTripProxy& redraw_proxy() {
    static RoundTripProxy proxy;
    return proxy;
}

Display* proxied_display() {
    static Display* display = redraw_proxy().display_name().empty()
                                  ? nullptr
                                  : XOpenDisplay(redraw_proxy().display_name().c_str());
    return display;
}

void redraw(benchmark::State& state, const char* theme) {
    Display* display = proxied_display();
    if (!display) {
        state.SkipWithError("no X display through the proxy");
        return;
    }
    SteadyRedraw steady(redraw_proxy(), display, theme);
    for (auto _ : state) steady.redraw();
    state.counters["round_trips"] = steady.round_trips_per_redraw();
    XDestroyWindow(display, steady.window());
    XSync(display, True);
}

void BM_redraw_round_trips_plain(benchmark::State& state) { redraw(state, nullptr); }
BENCHMARK(BM_redraw_round_trips_plain)->Unit(benchmark::kMicrosecond);

void BM_redraw_round_trips_rounded(benchmark::State& state) { redraw(state, "nord"); }
BENCHMARK(BM_redraw_round_trips_rounded)->Unit(benchmark::kMicrosecond);

}  // namespace

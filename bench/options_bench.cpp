// One parse of a typical command line. The parse writes process-wide state
// (current theme, render mode, rounded look); repeating it is harmless.
#include "framework/options.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void parse_typical_command_line(benchmark::State& state) {
    const char* argv[] = {"ohmcurve", "--theme",  "nord", "--geometry", "800x600",
                          "--logging", "x.csv",   "--interval", "2"};
    const int argc = static_cast<int>(std::size(argv));
    const std::vector<std::string> app_options;
    const std::vector<std::string> log_fields{"max_temp_millic", "battery_percent"};
    CommonOptions options;
    for (auto _ : state) {
        const ParseResult result =
            parse_common_options(argc, argv, "ohmcurve", "1.0.0",
                                 "app options: none (GUI app; common options above)", app_options,
                                 log_fields, options);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(options.width);
    }
}
BENCHMARK(parse_typical_command_line);

}  // namespace

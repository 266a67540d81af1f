// The command-line parser every application of the family shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Theme;

// The parsed common options; one process-wide record, read-only after parsing.
struct CommonOptions {
    const Theme* theme = nullptr;   // --theme or PANEKIT_THEME; nullptr when none
    int width = 0;                  // --geometry width; 0 means not given
    int height = 0;                 // --geometry height; 0 means not given
    bool fullscreen = false;        // --fullscreen
    std::string screenshot_path;    // --screenshot; empty means none
    int verbosity = 0;              // -1 --quiet, 1 --verbose, last one wins
    std::string logging_path;       // --logging; empty means no CSV log
    double interval = 5.0;          // --interval, seconds, always > 0
    std::string render_mode;        // --render-mode value as given; empty if absent
    bool prerender = false;         // --prerender
    std::vector<std::string> app_args;  // words left for the application
};

// What the caller does after parsing.
enum class ParseResult : int {
    run = 0,         // start the application
    exit_ok = 1,     // help, version or theme list printed: exit 0
    exit_usage = 2,  // an error was printed on standard error: exit 2
    exit_failure = 3,  // help, version or theme list could not be written: exit 1
};

// Parses argv into `options`, applies PANEKIT_THEME, writes the render mode and
// the rounded look. Prints help, version, theme list and errors itself.
ParseResult parse_common_options(int argc, const char* const* argv, std::string_view app_name,
                                 std::string_view app_version, std::string_view app_usage,
                                 const std::vector<std::string>& app_options,
                                 const std::vector<std::string>& log_fields, CommonOptions& options);

// The complete usage text, each line ending in a newline.
std::string build_usage(std::string_view app_name, std::string_view app_usage,
                        const std::vector<std::string>& log_fields);

// Writes "error: MESSAGE\n" and the running application's usage text to
// standard error; always yields exit_usage.
ParseResult usage_error(std::string_view message);

// The value of an option: after the first "=" of `argument`, or else the next
// argument (advancing `index`). False when there is none.
bool take_option_value(std::string_view argument, int& index, int argc, const char* const* argv,
                       std::string& value);

// The process's options record.
CommonOptions& common_options();

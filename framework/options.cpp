// The shared command-line parser and usage text.
//
// Sections: parse state; row handlers; the option rows; final steps; the
// argument loop; usage text and errors.
#include "framework/options.h"

#include "framework/themes.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/rounded.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>

namespace {

// What usage_error needs to rebuild the running application's usage text.
struct UsageContext {
    std::string app_name;
    std::string app_usage;
    std::vector<std::string> log_fields;
};

UsageContext& usage_context() {
    static UsageContext context;
    return context;
}

// One parse in progress.
struct ParseState {
    int argc;
    const char* const* argv;
    int index;  // the argument being handled; handlers that consume a value advance it
    std::string_view app_name;
    std::string_view app_version;
    const std::vector<std::string>& app_options;
    const std::vector<std::string>& log_fields;
    CommonOptions& options;
};

// How the argument loop goes on after one argument.
enum class Step {
    next,        // take the next argument
    finish,      // stop looking at arguments and run the final steps
    exit_ok,     // help, version or theme list printed
    exit_failure,  // help, version or theme list could not be written
    exit_usage,  // an error printed
};

Step usage_failure(std::string_view message) {
    usage_error(message);
    return Step::exit_usage;
}

Step unknown_theme(std::string_view name) {
    std::fprintf(stderr, "error: unknown theme '%.*s'\n", static_cast<int>(name.size()),
                 name.data());
    list_themes(stderr);
    return Step::exit_usage;
}

// Selects `theme` both in the record and for the toolkit.
void select_theme(CommonOptions& options, const Theme* theme) {
    options.theme = theme;
    current_theme() = theme;
}

// Help, version and the theme list are the program's whole answer, so one
// that did not reach standard output (a full disk, a closed descriptor) is
// reported instead of passing for success. Called after printing into a
// clean stream with errno cleared.
Step answered() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return Step::exit_ok;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "error: cannot write to standard output: %s\n", std::strerror(error));
    return Step::exit_failure;
}

// --- row handlers ------------------------------------------------------------

Step take_rest_for_app(ParseState& s, std::string_view) {
    for (int i = s.index; i < s.argc; ++i) s.options.app_args.emplace_back(s.argv[i]);
    return Step::finish;
}

Step print_help(ParseState&, std::string_view) {
    const std::string text = build_usage(usage_context().app_name, usage_context().app_usage,
                                         usage_context().log_fields);
    errno = 0;
    std::fputs(text.c_str(), stdout);
    return answered();
}

Step print_version(ParseState& s, std::string_view) {
    errno = 0;
    std::printf("%.*s %.*s\n", static_cast<int>(s.app_name.size()), s.app_name.data(),
                static_cast<int>(s.app_version.size()), s.app_version.data());
    return answered();
}

Step choose_theme(ParseState& s, std::string_view arg) {
    constexpr std::string_view prefix = "--theme=";
    std::string_view name;
    if (arg.starts_with(prefix)) {
        name = arg.substr(prefix.size());
    } else {
        // A bare --theme with nothing usable after it asks for the list.
        const bool at_end = s.index + 1 >= s.argc;
        if (at_end || std::string_view(s.argv[s.index + 1]).starts_with("--")) {
            errno = 0;
            list_themes(stdout);
            return answered();
        }
        name = s.argv[++s.index];
    }
    const Theme* theme = find_theme(name);
    select_theme(s.options, theme);
    return theme ? Step::next : unknown_theme(name);
}

// Reads a decimal integer the way scanf's %d does (leading white space, an
// optional sign, at least one digit) from text[pos]. Values far beyond any
// window size saturate instead of wrapping, so they fail the range check.
std::optional<long long> scan_decimal(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
        return std::nullopt;
    }
    constexpr long long saturated = 1'000'000'000;
    long long value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = std::min(saturated, value * 10 + (text[pos] - '0'));
    }
    return negative ? -value : value;
}

// WxH exactly: "%dx%d%c" must stop after two conversions, so nothing may
// follow the height.
bool scan_geometry(std::string_view text, int& width, int& height) {
    std::size_t pos = 0;
    const std::optional<long long> w = scan_decimal(text, pos);
    if (!w || pos >= text.size() || text[pos] != 'x') return false;
    ++pos;
    const std::optional<long long> h = scan_decimal(text, pos);
    if (!h || pos != text.size()) return false;
    if (*w < 200 || *w > 7680 || *h < 150 || *h > 4320) return false;
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return true;
}

Step set_geometry(ParseState& s, std::string_view arg) {
    std::string value;
    if (!take_option_value(arg, s.index, s.argc, s.argv, value)) {
        return usage_failure("--geometry needs WxH");
    }
    if (!scan_geometry(value, s.options.width, s.options.height)) {
        return usage_failure("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    }
    return Step::next;
}

Step set_fullscreen(ParseState& s, std::string_view) {
    s.options.fullscreen = true;
    return Step::next;
}

Step set_screenshot(ParseState& s, std::string_view arg) {
    std::string value;
    if (!take_option_value(arg, s.index, s.argc, s.argv, value) || value.empty()) {
        return usage_failure("--screenshot needs a file");
    }
    s.options.screenshot_path = value;
    return Step::next;
}

Step set_verbose(ParseState& s, std::string_view) {
    s.options.verbosity = 1;
    return Step::next;
}

Step set_quiet(ParseState& s, std::string_view) {
    s.options.verbosity = -1;
    return Step::next;
}

Step set_logging(ParseState& s, std::string_view arg) {
    if (s.log_fields.empty()) return usage_failure("--logging not supported by this app");
    std::string value;
    if (!take_option_value(arg, s.index, s.argc, s.argv, value) || value.empty()) {
        return usage_failure("--logging needs a file");
    }
    s.options.logging_path = value;
    return Step::next;
}

Step set_interval(ParseState& s, std::string_view arg) {
    if (s.log_fields.empty()) {
        return usage_failure("--interval not supported by this app (logging is N/A, see README)");
    }
    std::string value;
    if (!take_option_value(arg, s.index, s.argc, s.argv, value)) {
        return usage_failure("--interval needs seconds");
    }
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // An infinite interval is refused with the rest: the worker turns it into
    // a timeout, where it has no meaning.
    const bool whole = end != value.c_str() && *end == '\0';
    if (!whole || !(seconds > 0) || !std::isfinite(seconds)) {
        return usage_failure("invalid --interval '" + value + "' (must be a number > 0)");
    }
    s.options.interval = seconds;
    return Step::next;
}

Step set_prerender(ParseState& s, std::string_view) {
    s.options.prerender = true;
    return Step::next;
}

Step set_render_mode(ParseState& s, std::string_view arg) {
    std::string value;
    if (!take_option_value(arg, s.index, s.argc, s.argv, value) || value.empty()) {
        return usage_failure("--render-mode needs immediate|dirty|retained");
    }
    if (value != "immediate" && value != "dirty" && value != "retained" && value != "prerender") {
        return usage_failure("invalid --render-mode '" + value +
                             "' (want immediate|dirty|retained)");
    }
    s.options.render_mode = value;
    return Step::next;
}

// An option the common rows do not know: the application's, or an error.
Step take_app_option(ParseState& s, std::string_view arg) {
    for (const std::string& spelling : s.app_options) {
        const bool open_ended = spelling.ends_with('=');
        if (open_ended ? arg.starts_with(spelling) : arg == spelling) {
            s.options.app_args.emplace_back(arg);
            return Step::next;
        }
    }
    return usage_failure("unknown option " + std::string(arg));
}

Step take_word(ParseState& s, std::string_view arg) {
    s.options.app_args.emplace_back(arg);
    return Step::next;
}

// --- the rows ------------------------------------------------------------------

enum class Match {
    exact,       // the whole argument
    with_value,  // the whole argument, or the spelling followed by "="
    long_option,  // anything that begins with "--"
    anything,
};

struct OptionRow {
    std::string_view spelling;
    Match match;
    Step (*handle)(ParseState&, std::string_view argument);
};

// Tried in order; the first row that matches handles the argument.
// Columns: spelling, how it matches, handler.
constexpr std::array<OptionRow, 16> option_rows{{
    {"--logic",       Match::exact,       take_rest_for_app},
    {"--help",        Match::exact,       print_help},
    {"-h",            Match::exact,       print_help},
    {"--version",     Match::exact,       print_version},
    {"--theme",       Match::with_value,  choose_theme},
    {"--geometry",    Match::with_value,  set_geometry},
    {"--fullscreen",  Match::exact,       set_fullscreen},
    {"--screenshot",  Match::with_value,  set_screenshot},
    {"--verbose",     Match::exact,       set_verbose},
    {"--quiet",       Match::exact,       set_quiet},
    {"--logging",     Match::with_value,  set_logging},
    {"--interval",    Match::with_value,  set_interval},
    {"--prerender",   Match::exact,       set_prerender},
    {"--render-mode", Match::with_value,  set_render_mode},
    {"--",            Match::long_option, take_app_option},
    {"",              Match::anything,    take_word},
}};

bool row_matches(const OptionRow& row, std::string_view arg) {
    switch (row.match) {
        case Match::exact: return arg == row.spelling;
        case Match::with_value:
            return arg.starts_with(row.spelling) &&
                   (arg.size() == row.spelling.size() || arg[row.spelling.size()] == '=');
        case Match::long_option: return arg.starts_with(row.spelling);
        case Match::anything: return true;
    }
    return false;
}

// --- final steps ---------------------------------------------------------------

Step apply_theme_fallback(CommonOptions& options) {
    if (options.theme) return Step::next;  // the command line wins
    const char* env = std::getenv("PANEKIT_THEME");
    if (!env || !*env) return Step::next;
    const Theme* theme = find_theme(env);
    if (!theme) return unknown_theme(env);
    select_theme(options, theme);
    return Step::next;
}

// Writes the command line's render mode over the environment's; leaves the
// environment's value alone when the command line chose nothing.
void apply_render_mode(const CommonOptions& options) {
    const std::string& mode = options.render_mode;
    if (options.prerender || mode == "prerender" || mode == "retained") {
        active_render_mode() = RenderMode::retained;
    } else if (mode == "immediate") {
        active_render_mode() = RenderMode::immediate;
    } else if (mode == "dirty") {
        active_render_mode() = RenderMode::dirty;
    }
}

}  // namespace

// --- the argument loop ---------------------------------------------------------

ParseResult parse_common_options(int argc, const char* const* argv, std::string_view app_name,
                                 std::string_view app_version, std::string_view app_usage,
                                 const std::vector<std::string>& app_options,
                                 const std::vector<std::string>& log_fields,
                                 CommonOptions& options) {
    usage_context() = UsageContext{std::string(app_name), std::string(app_usage), log_fields};
    options = CommonOptions{};

    ParseState state{argc, argv, 1, app_name, app_version, app_options, log_fields, options};
    bool finished = false;
    for (; !finished && state.index < argc; ++state.index) {
        const std::string_view arg(argv[state.index]);
        for (const OptionRow& row : option_rows) {
            if (!row_matches(row, arg)) continue;
            switch (row.handle(state, arg)) {
                case Step::next: break;
                case Step::finish: finished = true; break;
                case Step::exit_ok: return ParseResult::exit_ok;
                case Step::exit_failure: return ParseResult::exit_failure;
                case Step::exit_usage: return ParseResult::exit_usage;
            }
            break;
        }
    }

    if (apply_theme_fallback(options) == Step::exit_usage) return ParseResult::exit_usage;
    apply_render_mode(options);
    setup_rounded_look(options.theme);
    return ParseResult::run;
}

// --- usage text and errors -----------------------------------------------------

std::string build_usage(std::string_view app_name, std::string_view app_usage,
                        const std::vector<std::string>& log_fields) {
    std::string text = "usage: ";
    text += app_name;
    text += " [common options] [app options]\n";
    if (!app_usage.empty()) {
        text += app_usage;
        text += '\n';
    }
    text +=
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; PANEKIT_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         PANEKIT_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n";
    if (log_fields.empty()) {
        text +=
            "  --logging/--interval   not supported by this app: one-shot file/content\n"
            "operation, no sampled state (see README)\n";
    } else {
        text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
        for (const std::string& field : log_fields) {
            text += ',';
            text += field;
        }
        text += ")\n";
        text += "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    }
    return text;
}

ParseResult usage_error(std::string_view message) {
    const UsageContext& context = usage_context();
    std::string text = "error: ";
    text += message;
    text += '\n';
    text += build_usage(context.app_name, context.app_usage, context.log_fields);
    // One write, so the message and the usage text cannot be split apart.
    std::fwrite(text.data(), 1, text.size(), stderr);
    return ParseResult::exit_usage;
}

bool take_option_value(std::string_view argument, int& index, int argc, const char* const* argv,
                       std::string& value) {
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        value = std::string(argument.substr(equals + 1));
        return true;
    }
    if (index + 1 >= argc) return false;
    value = argv[++index];
    return true;
}

CommonOptions& common_options() {
    static CommonOptions options;
    return options;
}

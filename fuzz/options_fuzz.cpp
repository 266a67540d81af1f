// parse_common_options on arbitrary argument vectors and environment values,
// compared with a straightforward re-reading of the option rules: the result,
// everything printed, the record and the three settings the parser writes.
//
// Input: NUL-separated pieces. The first three are PANEKIT_THEME,
// PANEKIT_ROUNDED and PANEKIT_RENDER_MODE: "=VALUE" sets the variable, any
// other piece leaves it unset. The fourth picks the application: empty is
// ohmcurve; otherwise a first byte 'n' means no log columns and the rest is a
// comma-separated list of application option spellings. The remaining pieces
// are argv[1..].
#include "fuzz/fuzz_support.h"

#include "framework/options.h"
#include "framework/themes.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/rounded.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Pieces beyond the limit are dropped before the parser or the reference sees them, so both read
// the same list.
constexpr std::size_t max_arguments = 64;

struct AppConfig {
    std::vector<std::string> app_options;
    // Empty log fields are what make the reference refuse --logging and --interval.
    std::vector<std::string> log_fields{"max_temp_millic", "battery_percent"};
};

AppConfig app_config(const std::string& piece) {
    AppConfig config;
    if (piece.empty()) return config;
    // The first byte is used up whatever it is: "n--foo=,--bar" clears the log fields and gives
    // the options "--foo=" and "--bar", while "x--bar" keeps the fields.
    if (piece[0] == 'n') config.log_fields.clear();
    std::string spelling;
    // The loop runs one step past the last byte so that the final spelling is stored without a
    // closing comma. Empty spellings are skipped, which loop() relies on when it calls back() on
    // each one.
    for (std::size_t i = 1; i <= piece.size(); ++i) {
        if (i == piece.size() || piece[i] == ',') {
            if (!spelling.empty()) config.app_options.push_back(spelling);
            spelling.clear();
        } else {
            spelling += piece[i];
        }
    }
    return config;
}

// The listing comes from list_themes itself, so comparisons test when it is printed, not what it
// says. The buffer and size are final only after fclose, and the buffer is then the caller's to
// free.
std::string theme_list() {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    list_themes(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// What one parse should do, worked out independently of the parser.
struct Expected {
    // 0 means carry on, 1 that the requested text was printed and the program is done, 2 an error;
    // the number is compared with the parser's ParseResult.
    int result = 0;
    std::string out, err;
    CommonOptions options;
    RenderMode mode = RenderMode::retained;
    bool rounded = false;
};

class ReferenceParser {
public:
    ReferenceParser(const std::vector<std::string>& args, const AppConfig& config,
                    std::optional<std::string> env_theme, std::optional<std::string> env_rounded,
                    RenderMode env_mode)
        : args_(args), config_(config), env_theme_(std::move(env_theme)),
          env_rounded_(std::move(env_rounded)) {
        e_.mode = env_mode;
    }

    Expected run() {
        e_.result = loop();
        // The environment's theme is looked at only after a clean pass over the arguments, so
        // --help succeeds even with an unknown PANEKIT_THEME. finish() can still turn the result
        // into 2.
        if (e_.result == 0) finish();
        return e_;
    }

private:
    // The text comes from the real build_usage, so only its place in the output is tested here,
    // not its wording.
    std::string usage() const { return build_usage("ohmcurve", "app usage line", config_.log_fields); }

    int usage_failure(const std::string& message) {
        e_.err = "error: " + message + "\n" + usage();
        return 2;
    }

    int unknown_theme(const std::string& name) {
        e_.err = "error: unknown theme '" + name + "'\n" + theme_list();
        return 2;
    }

    // Matches the bare option or the option followed by '=': "--theme" and "--theme=x" pass,
    // "--themes" does not. The length test comes first so that arg[n] is a real character.
    static bool takes(const std::string& arg, const char* spelling) {
        const std::size_t n = std::strlen(spelling);
        return arg == spelling || (arg.size() > n && arg.compare(0, n, spelling) == 0 && arg[n] == '=');
    }

    // The cut is at the first '=', so "--logging=a=b" gives "a=b" and "--logging=" gives an empty
    // string, not nullopt. Without '=' the next argument is taken even if it starts with "--", and
    // i moves on so that loop() does not read it again.
    std::optional<std::string> value_of(const std::string& arg, std::size_t& i) const {
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos) return arg.substr(equals + 1);
        if (i + 1 >= args_.size()) return std::nullopt;
        return args_[++i];
    }

    // "%dx%d%c" with exactly two conversions; numbers too large for any
    // window fail the range check (the scan saturates).
    static bool geometry(const std::string& value, int& w, int& h) {
        long long lw = 0, lh = 0;
        char extra = 0;
        // The trailing %c detects leftovers: "800x600" converts two items and passes, "800x600px"
        // converts three and "800x" one. The width and height are written only when everything
        // fits.
        if (std::sscanf(value.c_str(), "%lldx%lld%c", &lw, &lh, &extra) != 2) return false;
        if (lw < 200 || lw > 7680 || lh < 150 || lh > 4320) return false;
        w = static_cast<int>(lw);
        h = static_cast<int>(lh);
        return true;
    }

    int loop() {
        CommonOptions& o = e_.options;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            const std::string& a = args_[i];
            // The marker itself and all that follows go to the application unread, so "--logic
            // --help" prints no help.
            if (a == "--logic") {
                o.app_args.insert(o.app_args.end(), args_.begin() + static_cast<long>(i), args_.end());
                return 0;
            }
            // The first deciding argument wins: "--help --bogus" returns 1, but "--bogus --help"
            // returns 2 unless the application knows --bogus. Options read earlier stay in the
            // record, which is still compared for result 1.
            if (a == "--help" || a == "-h") {
                e_.out = usage();
                return 1;
            }
            if (a == "--version") {
                e_.out = "ohmcurve 1.0.0\n";
                return 1;
            }
            if (takes(a, "--theme")) {
                std::string name;
                if (a != "--theme") {
                    // 8 is the length of "--theme=". An empty name after it is looked up like any
                    // other and does not bring up the list.
                    name = a.substr(8);
                } else if (i + 1 >= args_.size() || args_[i + 1].rfind("--", 0) == 0) {
                    // A bare --theme at the end or before another "--" argument asks for the list.
                    // The other options with values differ: value_of() would take that argument as
                    // the value.
                    e_.out = theme_list();
                    return 1;
                } else {
                    name = args_[++i];
                }
                o.theme = find_theme(name);
                if (!o.theme) return unknown_theme(name);
                continue;
            }
            if (takes(a, "--geometry")) {
                const auto v = value_of(a, i);
                // Only a missing value ends here; an empty one, as in "--geometry=", reaches the
                // scan and gets the other message.
                if (!v) return usage_failure("--geometry needs WxH");
                if (!geometry(*v, o.width, o.height))
                    return usage_failure("invalid --geometry '" + *v + "' (want WxH, 200x150..7680x4320)");
                continue;
            }
            if (a == "--fullscreen") {
                o.fullscreen = true;
                continue;
            }
            if (takes(a, "--screenshot")) {
                const auto v = value_of(a, i);
                if (!v || v->empty()) return usage_failure("--screenshot needs a file");
                o.screenshot_path = *v;
                continue;
            }
            if (a == "--verbose" || a == "--quiet") {
                o.verbosity = a == "--verbose" ? 1 : -1;
                continue;
            }
            if (takes(a, "--logging")) {
                // This comes before the value is read, so an application without log fields gets
                // this message even when the file is missing too.
                if (config_.log_fields.empty()) return usage_failure("--logging not supported by this app");
                const auto v = value_of(a, i);
                if (!v || v->empty()) return usage_failure("--logging needs a file");
                o.logging_path = *v;
                continue;
            }
            if (takes(a, "--interval")) {
                if (config_.log_fields.empty())
                    return usage_failure("--interval not supported by this app (logging is N/A, see README)");
                const auto v = value_of(a, i);
                if (!v) return usage_failure("--interval needs seconds");
                char* end = nullptr;
                // The test below needs a number that uses the whole text, so "5s" fails. Writing
                // !(seconds > 0) also catches NaN, which seconds <= 0 would let through, and
                // "1e999" overflows to infinity and is refused.
                const double seconds = std::strtod(v->c_str(), &end);
                // Infinite intervals are refused along with the rest.
                if (end == v->c_str() || *end != '\0' || !(seconds > 0) || !std::isfinite(seconds))
                    return usage_failure("invalid --interval '" + *v + "' (must be a number > 0)");
                o.interval = seconds;
                continue;
            }
            if (a == "--prerender") {
                o.prerender = true;
                continue;
            }
            if (takes(a, "--render-mode")) {
                const auto v = value_of(a, i);
                if (!v || v->empty()) return usage_failure("--render-mode needs immediate|dirty|retained");
                // "prerender" is accepted as well as the three modes the message names; finish()
                // turns it into retained.
                if (*v != "immediate" && *v != "dirty" && *v != "retained" && *v != "prerender")
                    return usage_failure("invalid --render-mode '" + *v + "' (want immediate|dirty|retained)");
                o.render_mode = *v;
                continue;
            }
            if (a.rfind("--", 0) == 0) {
                bool known = false;
                for (const std::string& s : config_.app_options) {
                    // A spelling ending in '=' matches as a prefix, so "--foo=" accepts "--foo=3"
                    // but not "--foo"; any other spelling must match whole.
                    known = known || (s.back() == '=' ? a.rfind(s, 0) == 0 : a == s);
                }
                if (!known) return usage_failure("unknown option " + a);
            }
            // Plain words, single-dash arguments such as "-x" and known application options all
            // land here in their original order.
            o.app_args.push_back(a);
        }
        return 0;
    }

    void finish() {
        CommonOptions& o = e_.options;
        // A theme from the command line wins, and the variable is then not even checked. An empty
        // variable counts as unset.
        if (!o.theme && env_theme_ && !env_theme_->empty()) {
            o.theme = find_theme(*env_theme_);
            if (!o.theme) {
                e_.result = unknown_theme(*env_theme_);
                return;
            }
        }
        // --prerender beats --render-mode in either order, so "--prerender --render-mode dirty"
        // gives retained. With neither option, the mode from the environment set in the
        // constructor stays.
        if (o.prerender || o.render_mode == "prerender" || o.render_mode == "retained") {
            e_.mode = RenderMode::retained;
        } else if (o.render_mode == "immediate") {
            e_.mode = RenderMode::immediate;
        } else if (o.render_mode == "dirty") {
            e_.mode = RenderMode::dirty;
        }
        // Rounding needs a theme and is then on by default; only the exact values "0" and "off"
        // turn it off, so "OFF" or an empty value leaves it on.
        e_.rounded = o.theme && !(env_rounded_ && (*env_rounded_ == "0" || *env_rounded_ == "off"));
    }

    // The arguments and configuration are held by reference and must outlive the parser.
    const std::vector<std::string>& args_;
    const AppConfig& config_;
    std::optional<std::string> env_theme_, env_rounded_;
    Expected e_;
};

std::optional<std::string> apply_env(const char* name, const std::string& piece) {
    if (piece.empty() || piece[0] != '=') {
        // The environment lasts from one input to the next, so a variable the input does not set
        // must be removed. A lone "=" is different: it sets the variable to an empty value.
        unsetenv(name);
        return std::nullopt;
    }
    const std::string value = piece.substr(1);
    setenv(name, value.c_str(), 1);
    return value;
}

std::string describe(const std::vector<std::string>& args) {
    std::string text = "argv:";
    for (const std::string& a : args) text += " " + quoted(a);
    return text;
}

void compare(const CommonOptions& got, const CommonOptions& want, const std::string& context) {
    FUZZ_CHECK(got.theme == want.theme, context);
    FUZZ_CHECK(got.width == want.width && got.height == want.height,
               context + " size " + std::to_string(got.width) + "x" + std::to_string(got.height));
    FUZZ_CHECK(got.fullscreen == want.fullscreen, context);
    FUZZ_CHECK(got.screenshot_path == want.screenshot_path, context + " " + quoted(got.screenshot_path));
    FUZZ_CHECK(got.verbosity == want.verbosity, context);
    FUZZ_CHECK(got.logging_path == want.logging_path, context + " " + quoted(got.logging_path));
    // NaN is not equal even to itself, so two NaN intervals need their own test to count as a
    // match.
    FUZZ_CHECK(got.interval == want.interval || (std::isnan(got.interval) && std::isnan(want.interval)),
               context + " interval " + std::to_string(got.interval));
    FUZZ_CHECK(got.render_mode == want.render_mode, context + " " + quoted(got.render_mode));
    FUZZ_CHECK(got.prerender == want.prerender, context);
    FUZZ_CHECK(got.app_args == want.app_args, context + " app_args " + describe(got.app_args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces = split_at_nul(data, size);
    // Missing pieces become empty, meaning unset variables and the default application, and the
    // argument range starting at piece 4 stays valid.
    pieces.resize(std::max<std::size_t>(pieces.size(), 4));
    const std::optional<std::string> env_theme = apply_env("PANEKIT_THEME", pieces[0]);
    const std::optional<std::string> env_rounded = apply_env("PANEKIT_ROUNDED", pieces[1]);
    const std::optional<std::string> env_mode = apply_env("PANEKIT_RENDER_MODE", pieces[2]);
    const AppConfig config = app_config(pieces[3]);
    std::vector<std::string> args(pieces.begin() + 4, pieces.end());
    if (args.size() > max_arguments) args.resize(max_arguments);

    // The state a fresh process starts with: the environment's render mode,
    // no theme, the plain look.
    const RenderMode env_render_mode = render_mode_from_env(env_mode ? env_mode->c_str() : nullptr);
    // These settings are shared by the whole process, so without a reset a theme or look chosen by
    // one input would leak into the next.
    active_render_mode() = env_render_mode;
    current_theme() = nullptr;
    rounded_look() = RoundedLook{};

    // The pointers refer to the strings in args, which must stay unchanged until the parser
    // returns. The closing null is not counted in argc: one argument makes three entries and an
    // argc of 2.
    std::vector<const char*> argv{"ohmcurve"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    CommonOptions options;
    options.width = 12345;  // the parser must start from a fresh record
    CapturedOutput captured;
    const ParseResult result =
        parse_common_options(static_cast<int>(argv.size() - 1), argv.data(), "ohmcurve", "1.0.0",
                             "app usage line", config.app_options, config.log_fields, options);
    // The streams must be back before any check runs, or a failure message would vanish into the
    // capture; out and err are also filled only here.
    captured.finish();

    const Expected want =
        ReferenceParser(args, config, env_theme, env_rounded, env_render_mode).run();
    const std::string context = describe(args);
    FUZZ_CHECK(static_cast<int>(result) == want.result,
               context + " result " + std::to_string(static_cast<int>(result)));
    FUZZ_CHECK(captured.out == want.out, context + " stdout " + quoted(captured.out));
    FUZZ_CHECK(captured.err == want.err, context + " stderr " + quoted(captured.err));
    // After an error the contents of the record are left open, so they are not compared.
    if (want.result != 2) compare(options, want.options, context);
    // The reference works out mode and rounding only in finish(), so the shared settings can be
    // compared only for result 0.
    if (want.result == 0) {
        FUZZ_CHECK(current_theme() == options.theme, context);
        FUZZ_CHECK(active_render_mode() == want.mode,
                   context + " mode " + std::to_string(static_cast<int>(active_render_mode())));
        FUZZ_CHECK(rounded_look().look_enabled == want.rounded, context);
        FUZZ_CHECK(rounded_active() == want.rounded, context);
    }
    return 0;
}

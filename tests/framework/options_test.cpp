/*
 * Checks a command-line parser from two sides. Most cases call it in-process through parse(),
 * which builds an argv, captures both output streams and returns them with the result and the
 * filled options; the last group runs the built program through a shell and reads its exit status
 * and one stream. Expected texts are spelled out once as constants and shared by both sides, so a
 * change of wording is made in one place. The parser also writes process-wide settings (theme,
 * rounded look, render mode), so the fixture resets state before each in-process case that uses
 * it.
 */
#include "framework/options.h"

// gtest comes before anything that pulls in Xlib, whose None and Bool macros
// break gtest's own headers.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

#include "framework/themes.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/rounded.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// What an application hands the parser.
struct App {
    std::string name;
    std::string version;
    std::string usage;
    // Matched whole, unless the entry ends in "=": then it matches by prefix, so "--level="
    // accepts "--level=3" but not a bare "--level".
    std::vector<std::string> options;
    // Column names appended to the fixed "timestamp,app,event" header in the usage text. An empty
    // list marks an application without logging, for which --logging and --interval become usage
    // errors.
    std::vector<std::string> log_fields;
};

const App ohmcurve{"ohmcurve", "1.0.0", "app options: none (GUI app; common options above)", {},
                   {"max_temp_millic", "battery_percent"}};
// An application without logging and with options of its own.
const App tiler{"tiler", "0.3", "", {"--fast", "--level="}, {}};

// The block every application's usage text shares.
const std::string common_block =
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

// Compared byte for byte, including line ends and column padding. It is built from common_block at
// start-up, so it has to stay below that constant: objects in one source file are initialised in
// order of definition.
const std::string ohmcurve_usage =
    "usage: ohmcurve [common options] [app options]\n"
    "app options: none (GUI app; common options above)\n" +
    common_block +
    "  --logging FILE.csv     CSV log (append; header "
    "timestamp,app,event,max_temp_millic,battery_percent)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";

// The empty usage line leaves no blank line behind; the text goes straight from the first line to
// the common block. Two closing lines on the lack of logging replace the --logging and --interval
// entries.
const std::string tiler_usage =
    "usage: tiler [common options] [app options]\n" + common_block +
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

struct Outcome {
    ParseResult result;
    std::string out;
    std::string err;
    // Checked after failed parses too: an unknown theme must leave the theme pointer here null.
    CommonOptions options;
};

// Arguments are given without the program name, which is put in front from the App. The pointers
// in argv borrow from args and app, which both outlive the call. Nothing is asserted here, so
// callers must check the result themselves.
Outcome parse(const std::vector<std::string>& args, const App& app = ohmcurve) {
    std::vector<const char*> argv{app.name.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Ends the array as main's argv does, and is left out of the count: for {"--version"} the
    // vector holds three pointers and argc is 2.
    argv.push_back(nullptr);
    Outcome outcome{};
    // stdout is buffered, so text printed earlier is pushed out before the capture starts and the
    // parser's own text before it ends. stderr is unbuffered and needs no such step.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.result = parse_common_options(static_cast<int>(argv.size() - 1), argv.data(), app.name,
                                          app.version, app.usage, app.options, app.log_fields,
                                          outcome.options);
    std::fflush(stdout);
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
    return outcome;
}

// Labels failed checks inside loops. The brackets keep word limits and blanks visible:
// {"--geometry=+800x 600"} becomes "[--geometry=+800x 600]", and an empty word shows as "[]".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += "[" + w + "]";
    return text;
}

// Every case starts from a process without the program's variables and with
// the process-wide settings the parser writes back at their initial state.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Variables set by a case are not removed at its end; clearing them here keeps them from
        // the next case in the same process. PANEKIT_RENDER_MODE is not touched here, so the cases
        // that depend on it set or unset it themselves.
        unsetenv("PANEKIT_THEME");
        unsetenv("PANEKIT_ROUNDED");
        current_theme() = nullptr;
        rounded_look() = RoundedLook{};
    }
};

TEST_F(OptionsTest, usage_text_for_an_app_with_logging) {
    EXPECT_EQ(build_usage(ohmcurve.name, ohmcurve.usage, ohmcurve.log_fields), ohmcurve_usage);
}

TEST_F(OptionsTest, usage_text_for_an_app_without_logging_or_usage_line) {
    EXPECT_EQ(build_usage(tiler.name, tiler.usage, tiler.log_fields), tiler_usage);
}

TEST_F(OptionsTest, no_arguments_leave_the_defaults) {
    const Outcome o = parse({});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.options.theme, nullptr);
    EXPECT_EQ(current_theme(), nullptr);
    // Zero lies below the accepted minimum of 200x150, so it can only mean that no size was given.
    EXPECT_EQ(o.options.width, 0);
    EXPECT_EQ(o.options.height, 0);
    EXPECT_FALSE(o.options.fullscreen);
    EXPECT_EQ(o.options.screenshot_path, "");
    EXPECT_EQ(o.options.verbosity, 0);
    EXPECT_EQ(o.options.logging_path, "");
    // Must agree with the default of 5 promised in the usage text.
    EXPECT_EQ(o.options.interval, 5.0);
    EXPECT_EQ(o.options.render_mode, "");
    EXPECT_FALSE(o.options.prerender);
    EXPECT_TRUE(o.options.app_args.empty());
    EXPECT_FALSE(rounded_look().look_enabled);
    EXPECT_FALSE(rounded_active());
}

TEST_F(OptionsTest, zero_arguments_at_all_still_run_the_final_steps) {
    setenv("PANEKIT_THEME", "nord", 1);
    CommonOptions options;
    // With a count of 0 and a null argv not even argv[0] may be read. The theme from the
    // environment is still looked up, since that step comes after the argument loop.
    EXPECT_EQ(parse_common_options(0, nullptr, "x", "1", "", {}, {}, options), ParseResult::run);
    EXPECT_EQ(options.theme, find_theme("nord"));
}

// ---- usage errors -----------------------------------------------------------

struct UsageErrorCase {
    std::vector<std::string> args;
    // Only the middle of the first line: the test adds "error: " in front and the line end and
    // usage text behind.
    std::string message;
    // Has to point at ohmcurve or tiler themselves, not at a copy, because the test picks the
    // expected usage text by comparing this address.
    const App* app = &ohmcurve;
};

class UsageErrors : public OptionsTest, public ::testing::WithParamInterface<UsageErrorCase> {};

TEST_P(UsageErrors, print_the_message_and_the_usage_text_on_stderr) {
    const UsageErrorCase& c = GetParam();
    const Outcome o = parse(c.args, *c.app);
    EXPECT_EQ(o.result, ParseResult::exit_usage);
    // Error text must stay off stdout, so that a caller who pipes the program's output does not
    // receive it as data.
    EXPECT_EQ(o.out, "");
    const std::string& usage = c.app == &ohmcurve ? ohmcurve_usage : tiler_usage;
    EXPECT_EQ(o.err, "error: " + c.message + "\n" + usage);
}

// These endings begin with the quote that closes the rejected value, so each table entry supplies
// the text up to and including that value: "invalid --geometry '800" + bad_size.
const std::string bad_size = "' (want WxH, 200x150..7680x4320)";
const std::string bad_interval = "' (must be a number > 0)";
const std::string bad_mode = "' (want immediate|dirty|retained)";

// Sizes just outside each limit fail, as does trailing text. A following option is taken as the
// value, so "--geometry --fullscreen" reports a bad size, not a missing one. Arguments are handled
// left to right and the first error ends the run: "--bogus" beats a later "--help", and 1x1 beats
// a later "--version". For tiler, a bare "--logging" is reported as unsupported, so that check
// comes before the one for a missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageErrorCase{{"--geometry"}, "--geometry needs WxH"},
        UsageErrorCase{{"--geometry", "199x150"}, "invalid --geometry '199x150" + bad_size},
        UsageErrorCase{{"--geometry", "200x149"}, "invalid --geometry '200x149" + bad_size},
        UsageErrorCase{{"--geometry", "200x4321"}, "invalid --geometry '200x4321" + bad_size},
        UsageErrorCase{{"--geometry=7681x150"}, "invalid --geometry '7681x150" + bad_size},
        UsageErrorCase{{"--geometry", "800x600x"}, "invalid --geometry '800x600x" + bad_size},
        UsageErrorCase{{"--geometry", "800x600 "}, "invalid --geometry '800x600 " + bad_size},
        UsageErrorCase{{"--geometry", "800"}, "invalid --geometry '800" + bad_size},
        UsageErrorCase{{"--geometry", "800X600"}, "invalid --geometry '800X600" + bad_size},
        UsageErrorCase{{"--geometry", "-800x600"}, "invalid --geometry '-800x600" + bad_size},
        // Would wrap to 200x600 if the width were narrowed to 32 bits.
        UsageErrorCase{{"--geometry", "4294967496x600"},
                       "invalid --geometry '4294967496x600" + bad_size},
        UsageErrorCase{{"--geometry="}, "invalid --geometry '" + bad_size},
        UsageErrorCase{{"--geometry", "--fullscreen"},
                       "invalid --geometry '--fullscreen" + bad_size},
        UsageErrorCase{{"--screenshot"}, "--screenshot needs a file"},
        UsageErrorCase{{"--screenshot="}, "--screenshot needs a file"},
        UsageErrorCase{{"--screenshot", ""}, "--screenshot needs a file"},
        UsageErrorCase{{"--logging"}, "--logging needs a file"},
        UsageErrorCase{{"--logging="}, "--logging needs a file"},
        UsageErrorCase{{"--interval"}, "--interval needs seconds"},
        UsageErrorCase{{"--interval", "0"}, "invalid --interval '0" + bad_interval},
        UsageErrorCase{{"--interval", "-1"}, "invalid --interval '-1" + bad_interval},
        UsageErrorCase{{"--interval", "5s"}, "invalid --interval '5s" + bad_interval},
        UsageErrorCase{{"--interval", "2 "}, "invalid --interval '2 " + bad_interval},
        UsageErrorCase{{"--interval", ""}, "invalid --interval '" + bad_interval},
        UsageErrorCase{{"--interval="}, "invalid --interval '" + bad_interval},
        UsageErrorCase{{"--interval", "nan"}, "invalid --interval 'nan" + bad_interval},
        UsageErrorCase{{"--interval", "inf"}, "invalid --interval 'inf" + bad_interval},
        UsageErrorCase{{"--interval", "1e999"}, "invalid --interval '1e999" + bad_interval},
        UsageErrorCase{{"--render-mode"}, "--render-mode needs immediate|dirty|retained"},
        UsageErrorCase{{"--render-mode="}, "--render-mode needs immediate|dirty|retained"},
        UsageErrorCase{{"--render-mode", "fast"}, "invalid --render-mode 'fast" + bad_mode},
        UsageErrorCase{{"--render-mode=Dirty"}, "invalid --render-mode 'Dirty" + bad_mode},
        UsageErrorCase{{"--bogus"}, "unknown option --bogus"},
        UsageErrorCase{{"--"}, "unknown option --"},
        UsageErrorCase{{"--themes"}, "unknown option --themes"},
        UsageErrorCase{{"--HELP"}, "unknown option --HELP"},
        UsageErrorCase{{"--bogus", "--help"}, "unknown option --bogus"},
        UsageErrorCase{{"--fullscreen", "--geometry", "1x1", "--version"},
                       "invalid --geometry '1x1" + bad_size},
        UsageErrorCase{{"--logging", "x.csv"}, "--logging not supported by this app", &tiler},
        UsageErrorCase{{"--logging"}, "--logging not supported by this app", &tiler},
        UsageErrorCase{{"--interval", "2"},
                       "--interval not supported by this app (logging is N/A, see README)",
                       &tiler},
        UsageErrorCase{{"--fastx"}, "unknown option --fastx", &tiler},
        UsageErrorCase{{"--level"}, "unknown option --level", &tiler}));

TEST_F(OptionsTest, usage_error_uses_the_running_apps_usage_text) {
    // Run only for its side effect: usage_error() takes no application, so it prints the usage
    // text remembered from the latest parse. Without this call the text would depend on whichever
    // case ran before.
    parse({}, tiler);
    testing::internal::CaptureStderr();
    EXPECT_EQ(usage_error("boom"), ParseResult::exit_usage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: boom\n" + tiler_usage);
}

// ---- help, version and the theme list ----------------------------------------

struct ExitOkCase {
    std::vector<std::string> args;
    std::string out;
};

class ExitOk : public OptionsTest, public ::testing::WithParamInterface<ExitOkCase> {};

TEST_P(ExitOk, prints_on_stdout_and_asks_for_exit_0) {
    const Outcome o = parse(GetParam().args);
    EXPECT_EQ(o.result, ParseResult::exit_ok);
    EXPECT_EQ(o.out, GetParam().out);
    EXPECT_EQ(o.err, "");
}

// The first request for an answer ends the parse, so later words are not looked at: "--help
// --bogus" succeeds, the missing value in "-h --geometry" goes unnoticed, and "--version --help"
// prints the version alone. "--theme" counts as bare at the end of the line and also before a word
// starting with two dashes, where other options would take that word as their value.
INSTANTIATE_TEST_SUITE_P(Table, ExitOk,
                         ::testing::Values(ExitOkCase{{"--help"}, ohmcurve_usage},
                                           ExitOkCase{{"-h"}, ohmcurve_usage},
                                           ExitOkCase{{"--help", "--bogus"}, ohmcurve_usage},
                                           ExitOkCase{{"word", "-h", "--geometry"}, ohmcurve_usage},
                                           ExitOkCase{{"--version"}, "ohmcurve 1.0.0\n"},
                                           ExitOkCase{{"--version", "--help"}, "ohmcurve 1.0.0\n"},
                                           ExitOkCase{{"--theme"}, theme_listing()},
                                           ExitOkCase{{"--theme", "--verbose"}, theme_listing()},
                                           ExitOkCase{{"--theme", "--"}, theme_listing()}));

TEST_F(OptionsTest, version_of_another_app) {
    const Outcome o = parse({"--version"}, tiler);
    EXPECT_EQ(o.result, ParseResult::exit_ok);
    EXPECT_EQ(o.out, "tiler 0.3\n");
}

// ---- themes -------------------------------------------------------------------

TEST_F(OptionsTest, theme_in_both_forms_selects_the_entry) {
    for (const auto& args : {std::vector<std::string>{"--theme", "nord"},
                             std::vector<std::string>{"--theme=nord"}}) {
        // Without this reset the second form could pass on the theme selected by the first.
        current_theme() = nullptr;
        const Outcome o = parse(args);
        EXPECT_EQ(o.result, ParseResult::run) << joined(args);
        EXPECT_EQ(o.options.theme, find_theme("nord"));
        EXPECT_EQ(current_theme(), find_theme("nord"));
        EXPECT_TRUE(o.options.app_args.empty());
    }
}

TEST_F(OptionsTest, the_last_theme_wins) {
    const Outcome o = parse({"--theme", "nord", "--theme=dracula"});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.options.theme, find_theme("dracula"));
    EXPECT_EQ(current_theme(), find_theme("dracula"));
}

struct UnknownThemeCase {
    std::vector<std::string> args;
    const char* env;  // PANEKIT_THEME, nullptr: unset
    // The name expected in the message, whether it came from the command line or from the
    // environment.
    std::string name;
};

class UnknownTheme : public OptionsTest, public ::testing::WithParamInterface<UnknownThemeCase> {};

TEST_P(UnknownTheme, reports_the_name_and_lists_on_stderr_without_usage) {
    const UnknownThemeCase& c = GetParam();
    if (c.env) setenv("PANEKIT_THEME", c.env, 1);
    const Outcome o = parse(c.args);
    EXPECT_EQ(o.result, ParseResult::exit_usage);
    EXPECT_EQ(o.out, "");
    // The listing stands where other errors print the usage text, so the reader sees the names
    // that would have worked.
    EXPECT_EQ(o.err, "error: unknown theme '" + c.name + "'\n" + theme_listing());
    EXPECT_EQ(o.options.theme, nullptr);
}

// Names are case sensitive, and a single-dash word such as "-x" is taken as a name. "--theme=" is
// an error with an empty name, not a request for the list. A bad name on the command line does not
// fall back to a valid variable. The last entry shows that the variable is checked even after
// --logic, although the words behind it are left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, UnknownTheme,
    ::testing::Values(UnknownThemeCase{{"--theme", "Nord"}, nullptr, "Nord"},
                      UnknownThemeCase{{"--theme="}, nullptr, ""},
                      UnknownThemeCase{{"--theme", "-x"}, nullptr, "-x"},
                      UnknownThemeCase{{"--theme=dark"}, nullptr, "dark"},
                      UnknownThemeCase{{"--theme", "nope"}, "nord", "nope"},
                      UnknownThemeCase{{}, "bogus", "bogus"},
                      UnknownThemeCase{{"--fullscreen"}, "Nord", "Nord"},
                      UnknownThemeCase{{"--logic", "--help"}, "light", "light"}));

TEST_F(OptionsTest, panekit_theme_is_the_fallback) {
    setenv("PANEKIT_THEME", "dracula", 1);
    const Outcome o = parse({"--fullscreen"});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.options.theme, find_theme("dracula"));
    EXPECT_EQ(current_theme(), find_theme("dracula"));
    // Choosing a theme through the variable switches the rounded look on just as the option does.
    EXPECT_TRUE(rounded_active());
}

TEST_F(OptionsTest, command_line_theme_wins_over_panekit_theme) {
    setenv("PANEKIT_THEME", "dracula", 1);
    EXPECT_EQ(parse({"--theme=nord"}).options.theme, find_theme("nord"));
    // Even an unknown variable is not consulted once the command line chose.
    setenv("PANEKIT_THEME", "bogus", 1);
    const Outcome o = parse({"--theme", "github-light"});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.options.theme, find_theme("github-light"));
}

// An empty variable counts as unset, unlike an empty "--theme=", which is an unknown theme.
TEST_F(OptionsTest, empty_panekit_theme_is_ignored) {
    setenv("PANEKIT_THEME", "", 1);
    const Outcome o = parse({});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.options.theme, nullptr);
}

// ---- values -------------------------------------------------------------------

TEST_F(OptionsTest, geometry_bounds_are_inclusive_in_both_forms) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
    };
    // A plus sign or a blank is accepted in front of a number, while a blank at the end is refused
    // in the usage error table. Leading zeros do not mean octal: 0800 is read as 800. When the
    // option is repeated, the later size replaces both numbers.
    const Case cases[] = {
        {{"--geometry", "200x150"}, 200, 150},   {{"--geometry=200x150"}, 200, 150},
        {{"--geometry", "7680x4320"}, 7680, 4320}, {{"--geometry=7680x4320"}, 7680, 4320},
        {{"--geometry", "800x600"}, 800, 600},   {{"--geometry=+800x 600"}, 800, 600},
        {{"--geometry", "0800x0600"}, 800, 600},
        {{"--geometry", "300x200", "--geometry=1024x768"}, 1024, 768},
    };
    for (const Case& c : cases) {
        const Outcome o = parse(c.args);
        // The captured stderr is added to the failure text, so a refused value shows the parser's
        // own reason.
        EXPECT_EQ(o.result, ParseResult::run) << joined(c.args) << o.err;
        EXPECT_EQ(o.options.width, c.width) << joined(c.args);
        EXPECT_EQ(o.options.height, c.height) << joined(c.args);
    }
}

TEST_F(OptionsTest, interval_accepts_positive_numbers) {
    struct Case {
        std::vector<std::string> args;
        double seconds;
    };
    // Exponents and a missing leading digit are accepted, so "1e1" gives 10 and "+.25" gives 0.25;
    // a repeated option keeps its last value, here 7. Zero, negative, infinite and not-a-number
    // values are covered by the usage error table.
    const Case cases[] = {
        {{"--interval", "0.5"}, 0.5}, {{"--interval=2"}, 2.0},    {{"--interval", " 3"}, 3.0},
        {{"--interval", "1e1"}, 10.0}, {{"--interval", "+.25"}, 0.25},
        {{"--interval=1", "--interval=7"}, 7.0},
    };
    for (const Case& c : cases) {
        const Outcome o = parse(c.args);
        EXPECT_EQ(o.result, ParseResult::run) << joined(c.args) << o.err;
        EXPECT_DOUBLE_EQ(o.options.interval, c.seconds) << joined(c.args);
    }
}

TEST_F(OptionsTest, flags_and_paths_are_recorded) {
    // "--logging=a=b.csv" is split at its first equals sign only, so file names may contain the
    // character.
    const Outcome o = parse({"--fullscreen", "--screenshot", "shot.png", "--logging=a=b.csv",
                             "--verbose", "--prerender", "--render-mode", "dirty"});
    // Fatal on purpose: after a refused command line the recorded values below would say nothing.
    ASSERT_EQ(o.result, ParseResult::run) << o.err;
    EXPECT_TRUE(o.options.fullscreen);
    EXPECT_EQ(o.options.screenshot_path, "shot.png");
    EXPECT_EQ(o.options.logging_path, "a=b.csv");
    EXPECT_EQ(o.options.verbosity, 1);
    EXPECT_TRUE(o.options.prerender);
    EXPECT_EQ(o.options.render_mode, "dirty");
    EXPECT_TRUE(o.options.app_args.empty());
}

TEST_F(OptionsTest, the_last_of_verbose_and_quiet_wins) {
    // The level is assigned, not added up: -1 is quiet, 0 the default and 1 verbose. Summing the
    // two flags would give 0 in both orders.
    EXPECT_EQ(parse({"--verbose", "--quiet"}).options.verbosity, -1);
    EXPECT_EQ(parse({"--quiet", "--verbose"}).options.verbosity, 1);
}

TEST_F(OptionsTest, a_value_may_look_like_an_option) {
    // The word after such an option is consumed without being looked at. Here "--fullscreen"
    // becomes a file name and the flag stays off, and "--help" prints nothing and does not end the
    // parse.
    const Outcome o = parse({"--screenshot", "--fullscreen", "--logging", "--help"});
    ASSERT_EQ(o.result, ParseResult::run) << o.err;
    EXPECT_EQ(o.options.screenshot_path, "--fullscreen");
    EXPECT_EQ(o.options.logging_path, "--help");
    EXPECT_FALSE(o.options.fullscreen);
}

TEST_F(OptionsTest, render_mode_words_are_kept_as_given) {
    // "prerender" is accepted as a mode although the usage text and the error message name three
    // words. The string is stored unchanged; what it selects is tested with the render mode cases
    // below.
    for (const char* mode : {"immediate", "dirty", "retained", "prerender"}) {
        const Outcome o = parse({std::string("--render-mode=") + mode});
        EXPECT_EQ(o.result, ParseResult::run) << mode;
        EXPECT_EQ(o.options.render_mode, mode);
    }
}

// ---- words left for the application ---------------------------------------------

TEST_F(OptionsTest, words_and_single_dash_words_go_to_the_app) {
    // Only words starting with two dashes, and "-h" itself, belong to the parser. "-help" is
    // therefore an ordinary word. Options may stand between the words, which keep their order.
    const Outcome o = parse({"file.txt", "-x", "-", "-help", "--fullscreen", "more"});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.options.app_args, (std::vector<std::string>{"file.txt", "-x", "-", "-help", "more"}));
    EXPECT_TRUE(o.options.fullscreen);
}

TEST_F(OptionsTest, logic_hands_everything_after_it_to_the_app) {
    setenv("PANEKIT_THEME", "nord", 1);
    // "--logic" is passed on as well, so the application can see where its part starts. Options in
    // front of it still take effect and are removed: "--quiet" sets the level and does not appear
    // in app_args.
    const Outcome o = parse({"a", "--quiet", "--logic", "--help", "--bogus", "--geometry"});
    EXPECT_EQ(o.result, ParseResult::run);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.options.app_args,
              (std::vector<std::string>{"a", "--logic", "--help", "--bogus", "--geometry"}));
    EXPECT_EQ(o.options.verbosity, -1);
    // The final steps still run after --logic.
    EXPECT_EQ(o.options.theme, find_theme("nord"));
}

TEST_F(OptionsTest, app_options_match_whole_or_by_prefix_when_ending_in_equals) {
    // Matching words are handed over whole, with their values, and "--level=" matches even with
    // nothing behind the sign. Common options in between are still taken by the parser.
    const Outcome o = parse({"--fast", "--level=3", "--level=", "x", "--theme=nord"}, tiler);
    EXPECT_EQ(o.result, ParseResult::run) << o.err;
    EXPECT_EQ(o.options.app_args,
              (std::vector<std::string>{"--fast", "--level=3", "--level=", "x"}));
    EXPECT_EQ(o.options.theme, find_theme("nord"));
}

// ---- take_option_value ----------------------------------------------------------

TEST(TakeOptionValue, takes_after_the_first_equals_or_the_next_argument) {
    // Unlike an argv from main this array has no closing null pointer, so the count is the only
    // limit the function may rely on.
    const char* argv[] = {"app", "--x=a=b", "--x=", "--x", "--fullscreen", "--x"};
    const int argc = 6;
    std::string value = "unset";
    int index = 1;
    EXPECT_TRUE(take_option_value(argv[1], index, argc, argv, value));
    EXPECT_EQ(value, "a=b");
    EXPECT_EQ(index, 1);
    // An equals sign with nothing behind it is a value, the empty string; refusing it is up to the
    // caller, as "--screenshot=" shows in the usage error table.
    index = 2;
    EXPECT_TRUE(take_option_value(argv[2], index, argc, argv, value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(index, 2);
    // The value comes from the next word, and the index moves from 3 to 4 to stand on it. A
    // caller's loop that then adds one goes on at 5 and does not read the value as an option.
    index = 3;
    EXPECT_TRUE(take_option_value(argv[3], index, argc, argv, value));
    EXPECT_EQ(value, "--fullscreen");
    EXPECT_EQ(index, 4);
    // Nothing follows the last word, so the function returns false and leaves the index alone.
    index = 5;
    value = "unset";
    EXPECT_FALSE(take_option_value(argv[5], index, argc, argv, value));
    EXPECT_EQ(index, 5);
}

// ---- settings written for the toolkit --------------------------------------------
// The render mode is initialised once per process from the environment; ctest
// runs each case in a process of its own.

struct RenderModeCase {
    const char* env;  // PANEKIT_RENDER_MODE, nullptr: unset
    std::vector<std::string> args;
    RenderMode expected;
};

class RenderModePrecedence : public OptionsTest,
                             public ::testing::WithParamInterface<RenderModeCase> {};

TEST_P(RenderModePrecedence, command_line_wins_over_the_environment) {
    const RenderModeCase& c = GetParam();
    // Both branches are needed: the fixture does not clear this variable, so a value from the
    // surrounding shell would otherwise reach the cases that expect it to be unset. It must be
    // settled before the first use of the render mode.
    if (c.env) {
        setenv("PANEKIT_RENDER_MODE", c.env, 1);
    } else {
        unsetenv("PANEKIT_RENDER_MODE");
    }
    ASSERT_EQ(parse(c.args).result, ParseResult::run);
    EXPECT_EQ(active_render_mode(), c.expected);
}

// With neither source the mode is retained; the variable replaces that default, and the option
// replaces the variable. Asking for prerendering gives retained in both spellings and also beats
// an explicit mode, whether it stands before or after it: "--prerender --render-mode dirty" ends
// as retained.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderModePrecedence,
    ::testing::Values(RenderModeCase{nullptr, {}, RenderMode::retained},
                      RenderModeCase{"dirty", {}, RenderMode::dirty},
                      RenderModeCase{"immediate", {"--fullscreen"}, RenderMode::immediate},
                      RenderModeCase{"dirty", {"--render-mode", "immediate"}, RenderMode::immediate},
                      RenderModeCase{"immediate", {"--render-mode=retained"}, RenderMode::retained},
                      RenderModeCase{nullptr, {"--render-mode=dirty"}, RenderMode::dirty},
                      RenderModeCase{"immediate", {"--render-mode", "prerender"},
                                     RenderMode::retained},
                      RenderModeCase{"dirty", {"--prerender"}, RenderMode::retained},
                      RenderModeCase{nullptr, {"--prerender", "--render-mode", "dirty"},
                                     RenderMode::retained},
                      RenderModeCase{nullptr, {"--render-mode=immediate", "--prerender"},
                                     RenderMode::retained}));

struct RoundedCase {
    const char* env;  // PANEKIT_ROUNDED, nullptr: unset
    // Null passes no --theme at all, which leaves the application without a theme.
    const char* theme;
    bool on;
};

class RoundedLookSwitch : public OptionsTest, public ::testing::WithParamInterface<RoundedCase> {};

TEST_P(RoundedLookSwitch, follows_theme_and_panekit_rounded) {
    const RoundedCase& c = GetParam();
    if (c.env) setenv("PANEKIT_ROUNDED", c.env, 1);
    std::vector<std::string> args;
    if (c.theme) args.push_back(std::string("--theme=") + c.theme);
    ASSERT_EQ(parse(args).result, ParseResult::run);
    // The stored switch and the function that reports the effective state are checked separately,
    // since callers may use either one.
    EXPECT_EQ(rounded_look().look_enabled, c.on);
    EXPECT_EQ(rounded_active(), c.on);
}

// A theme turns the look on, and only the exact values "0" and "off" turn it off again; "OFF",
// "off " and an empty value do not. The variable cannot turn the look on by itself: with "1" and
// no theme it stays off.
INSTANTIATE_TEST_SUITE_P(Table, RoundedLookSwitch,
                         ::testing::Values(RoundedCase{nullptr, "nord", true},
                                           RoundedCase{"0", "nord", false},
                                           RoundedCase{"off", "nord", false},
                                           RoundedCase{"OFF", "nord", true},
                                           RoundedCase{"1", "nord", true},
                                           RoundedCase{"", "nord", true},
                                           RoundedCase{"off ", "nord", true},
                                           RoundedCase{nullptr, nullptr, false},
                                           RoundedCase{"1", nullptr, false}));

// ---- the real program --------------------------------------------------------------

struct ProgramRun {
    // Stays -1 when the shell could not be started or did not exit normally, a value that matches
    // no expected status.
    int status = -1;
    std::string output;
};

// Runs the program with no display and none of its variables; `redirect`
// picks which stream is read.
ProgramRun run_binary(const std::string& args, const std::string& redirect) {
    // The path is quoted, but args goes to the shell as it stands, so "--geometry 1x1" arrives as
    // two words and characters special to the shell must be avoided. The time limit of 20 seconds
    // turns a hanging program into a failed check, as timeout then exits with 124.
    const std::string command =
        "env -u DISPLAY -u PANEKIT_THEME -u PANEKIT_RENDER_MODE -u PANEKIT_ROUNDED timeout 20 '" +
        std::string(OHM_BINARY) + "' " + args + " " + redirect;
    ProgramRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads until the stream ends before pclose is called, so that long output is kept complete
    // and the program does not lose its reader while writing. The byte count is passed on because
    // the buffer has no terminating zero.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    // pclose returns a wait status, not the exit code, which has to be extracted and is only
    // meaningful after a normal exit.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Program, answers_help_version_and_theme_list_without_a_display) {
    struct Case {
        const char* args;
        std::string out;
    };
    const Case cases[] = {
        {"--help", ohmcurve_usage},
        {"-h", ohmcurve_usage},
        {"--version", "ohmcurve 1.0.0\n"},
        {"--theme", theme_listing()},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_binary(c.args, "2>/dev/null");
        EXPECT_EQ(run.status, 0) << c.args;
        EXPECT_EQ(run.output, c.out) << c.args;
    }
}

// An answer that cannot be written is not a success: a full disk, or no
// standard output at all.
TEST(Program, exits_1_when_help_version_or_theme_list_cannot_be_written) {
    struct Case {
        const char* redirect;
        std::string reason;
    };
    // On Linux, writes to /dev/full fail as on a full disk, and ">&-" starts the program with
    // stdout closed. The reasons are the system's texts for those two errors.
    const Case redirects[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const Case& r : redirects) {
        for (const char* args : {"--help", "--version", "--theme"}) {
            // The order matters: stderr is first joined to the pipe, then stdout alone is sent
            // elsewhere. The other way round, the error message would follow stdout into the full
            // device or the closed descriptor and nothing would be read.
            const ProgramRun run = run_binary(args, std::string("2>&1 ") + r.redirect);
            // Status 1 keeps a failed write apart from the 2 used for a wrong command line.
            EXPECT_EQ(run.status, 1) << args << " " << r.redirect;
            EXPECT_EQ(run.output, "error: cannot write to standard output: " + r.reason + "\n")
                << args << " " << r.redirect;
        }
    }
}

TEST(Program, exits_2_on_usage_errors_without_a_display) {
    struct Case {
        const char* args;
        std::string err;
    };
    const Case cases[] = {
        {"--bogus", "error: unknown option --bogus\n" + ohmcurve_usage},
        {"--geometry 1x1", "error: invalid --geometry '1x1" + bad_size + "\n" + ohmcurve_usage},
        {"--interval 0", "error: invalid --interval '0" + bad_interval + "\n" + ohmcurve_usage},
        {"--theme=nope", "error: unknown theme 'nope'\n" + theme_listing()},
    };
    for (const Case& c : cases) {
        // Same order of redirections: the pipe receives stderr only, and anything on stdout is
        // dropped.
        const ProgramRun run = run_binary(c.args, "2>&1 >/dev/null");
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.output, c.err) << c.args;
    }
}

}  // namespace

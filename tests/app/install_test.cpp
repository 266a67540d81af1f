// The installed layout, the desktop entry, the manual page and the package.
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace {

// Asks the shell itself, so a tool counts as present exactly when the later run_shell commands
// could find it on the same PATH. Callers use the answer to skip a check rather than fail it on a
// machine without the tool.
bool have(const char* tool) {
    return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// Merges both output streams into one text, since validators may report on either. Each call
// overwrites out.txt in the scratch directory, but the text comes back by value, so earlier
// results stay usable.
std::string command_output(const std::string& command, const ScratchDir& scratch) {
    const std::string out = scratch / "out.txt";
    run_shell(command + " >" + out + " 2>&1");
    return read_file(out);
}

TEST(Install, puts_every_file_under_the_prefix) {
    ScratchDir dest;
    // DESTDIR is put in front of the prefix, so /usr/bin/ohmcurve lands in dest/usr/bin/ohmcurve
    // and the real /usr is untouched. The install step does not compile anything: the build tree
    // must be built beforehand.
    ASSERT_EQ(run_shell("DESTDIR=" + dest.path() + " cmake --install " OHM_BUILD_DIR
                        " --prefix /usr >/dev/null"),
              0);
    for (const char* file :
         {"usr/bin/ohmcurve", "usr/share/man/man1/ohmcurve.1.gz",
          "usr/share/applications/ohmcurve.desktop",
          "usr/share/metainfo/org.ohmcurve.ohmcurve.metainfo.xml",
          "usr/share/icons/hicolor/scalable/apps/ohmcurve.svg",
          "usr/share/icons/hicolor/48x48/apps/ohmcurve.png", "usr/share/doc/ohmcurve/copyright",
          "usr/share/doc/ohmcurve/changelog.gz"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dest / file)) << file;
    }
}

TEST(Install, desktop_entry_validates) {
    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate not installed";
    ScratchDir scratch;
    const std::string out = command_output(
        "desktop-file-validate " OHM_SOURCE_DIR "/data/ohmcurve.desktop", scratch);
    // The validator prints nothing for a valid entry, so even a hint or warning fails here.
    EXPECT_EQ(out, "");
    const std::string entry = read_file(OHM_SOURCE_DIR "/data/ohmcurve.desktop");
    for (const char* key : {"Name=", "Comment=", "Exec=ohmcurve", "Icon=ohmcurve",
                            "Terminal=false", "Categories=System;Monitor;"}) {
        EXPECT_NE(entry.find(key), std::string::npos) << key;
    }
}

// The AppStream metadata as installed, with the desktop entry it launches.
TEST(Install, metainfo_validates_with_its_desktop_entry) {
    if (!have("appstreamcli")) GTEST_SKIP() << "appstreamcli not installed";
    ScratchDir dest;
    ASSERT_EQ(run_shell("DESTDIR=" + dest.path() + " cmake --install " OHM_BUILD_DIR
                        " --prefix /usr >/dev/null"),
              0);
    // A second directory keeps out.txt outside the tree that appstreamcli walks.
    ScratchDir scratch;
    const std::string out =
        command_output("appstreamcli validate-tree --no-net --pedantic " + dest.path(), scratch);
    EXPECT_NE(out.find("Validation was successful"), std::string::npos) << out;
    EXPECT_EQ(out.find(": "), std::string::npos) << out;  // no issue of any severity
    const std::string metainfo =
        read_file(dest / "usr/share/metainfo/org.ohmcurve.ohmcurve.metainfo.xml");
    for (const char* part : {"<launchable type=\"desktop-id\">ohmcurve.desktop</launchable>",
                             "<release version=\"1.0.0\""}) {
        EXPECT_NE(metainfo.find(part), std::string::npos) << part;
    }
    // No web address: a software centre would fetch whatever answers there.
    EXPECT_EQ(metainfo.find("://"), std::string::npos) << metainfo;
}

// The installed binary is stripped and hardened as Debian builds it (a Debug
// tree installs unstripped; sanitizer builds go without the hardening).
TEST(Install, binary_is_stripped_and_hardened) {
    // Both macros are read as values, so the build must define them even when they are off.
    if (!OHM_INSTALL_STRIPPED || !OHM_HARDENED) GTEST_SKIP() << "an unstripped or unhardened tree";
    if (!have("readelf")) GTEST_SKIP() << "readelf not installed";
    ScratchDir dest;
    ASSERT_EQ(run_shell("DESTDIR=" + dest.path() + " cmake --install " OHM_BUILD_DIR
                        " --prefix /usr >/dev/null"),
              0);
    ScratchDir scratch;
    const std::string binary = dest / "usr/bin/ohmcurve";
    // The spaces around the names below match whole section names; .dynsym and .shstrtab remain in
    // a stripped binary and must not count.
    const std::string sections = command_output("readelf -SW " + binary, scratch);
    EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << "not stripped";
    EXPECT_EQ(sections.find(" .comment "), std::string::npos) << ".comment left";
    const std::string dynamic = command_output("readelf -dW " + binary, scratch);
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    // A position-independent executable has the same ELF type as a shared library; this dynamic
    // flag tells them apart.
    EXPECT_NE(dynamic.find("PIE"), std::string::npos) << dynamic;
    const std::string headers = command_output("readelf -lW " + binary, scratch);
    // Together with BIND_NOW this makes the relocated tables read-only once loading is done.
    EXPECT_NE(headers.find("GNU_RELRO"), std::string::npos);
    // The dynamic symbols survive stripping, so the imported C library functions can still be
    // listed.
    const std::string symbols = command_output("readelf --dyn-syms -W " + binary, scratch);
    EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "no stack protector";
    // The @ starts the symbol version, so __printf_chk@GLIBC matches while __stack_chk_fail@GLIBC
    // does not.
    EXPECT_NE(symbols.find("_chk@"), std::string::npos) << "no fortified function";
}

TEST(Manual, lints_clean) {
    ScratchDir scratch;
    // A missing mandoc drops only this half; the groff check below still runs.
    if (have("mandoc")) {
        EXPECT_EQ(command_output("mandoc -Tlint -Wwarning " OHM_SOURCE_DIR "/data/ohmcurve.1",
                                 scratch),
                  "");
    }
    if (!have("groff")) GTEST_SKIP() << "groff not installed";
    // With -z groff formats the page but prints none of it, leaving only warnings in the output.
    EXPECT_EQ(command_output("groff -man -ww -z " OHM_SOURCE_DIR "/data/ohmcurve.1", scratch), "");
}

// Every option the program's help lists is documented in the manual page.
TEST(Manual, documents_every_option_of_the_help) {
    if (!have("groff")) GTEST_SKIP() << "groff not installed";
    ScratchDir scratch;
    const std::string help = command_output(std::string(OHM_BINARY) + " --help", scratch);
    // The -P options go to the terminal driver and turn off escape sequences and overstriking,
    // which would otherwise split option names and defeat the plain search.
    const std::string page = command_output(
        "groff -man -Tascii -P-cbou " OHM_SOURCE_DIR "/data/ohmcurve.1", scratch);
    // Matching stops at the first character outside the set, so "--interval=X" gives "--interval".
    const std::regex option("--[a-z][a-z-]*");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    // Without a minimum, a help run that failed or printed nothing would leave the loop below with
    // nothing to check, and the test would pass.
    ASSERT_GE(options.size(), 10u) << help;
    for (const std::string& o : options) EXPECT_NE(page.find(o), std::string::npos) << o;
}

}  // namespace

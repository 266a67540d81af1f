#include "framework/file_system.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each path in a fresh scratch directory, relative paths taken from there.
TEST(FileSystem, make_parent_dirs_creates_the_directories_of_a_path) {
    struct Case {
        const char* path;       // "<scratch>/" stands for the scratch directory
        const char* directory;  // what must exist afterwards; "" when nothing is created
    };
    const Case cases[] = {
        {"logs/2026/run.csv", "logs/2026"},
        {"./out/run.csv", "out"},
        {"a//b/run.csv", "a/b"},
        {"<scratch>/abs/x/run.csv", "abs/x"},
        {"plain.csv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScratchDir scratch;
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        std::string path = c.path;
        if (path.rfind("<scratch>/", 0) == 0) path = scratch / path.substr(10);
        make_parent_dirs(path);
        if (*c.directory) {
            EXPECT_TRUE(fs::is_directory(scratch / c.directory));
        } else {
            EXPECT_EQ(directory_listing(scratch.path()), "");
        }
        ASSERT_EQ(chdir("/"), 0);
    }
}

}  // namespace

/*
 * Checks how the text of an environment variable becomes a render mode, first through the plain
 * mapping function, then through the stored mode behind active_render_mode(). The first call fixes
 * that mode for the process: later changes to the variable do not reach it, while writes through
 * the returned reference do. Each test therefore prepares the variable before its first call.
 */
#include "toolkit/render/render_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(RenderModeFromEnv, maps_the_exact_words_and_defaults_to_retained) {
    struct Case {
        const char* value;  // nullptr: unset
        RenderMode mode;
    };
    const Case cases[] = {
        {nullptr, RenderMode::retained},     {"", RenderMode::retained},
        {"immediate", RenderMode::immediate}, {"dirty", RenderMode::dirty},
        {"retained", RenderMode::retained},  {"prerender", RenderMode::retained},
        {"Dirty", RenderMode::retained},     {"IMMEDIATE", RenderMode::retained},
        {"dirty ", RenderMode::retained},    {"0", RenderMode::retained},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_mode_from_env(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

// ctest runs every case in a process of its own, so each sees a fresh mode.
TEST(ActiveRenderMode, reads_the_environment_once) {
    setenv("PANEKIT_RENDER_MODE", "dirty", 1);
    RenderMode& mode = active_render_mode();
    EXPECT_EQ(mode, RenderMode::dirty);
    setenv("PANEKIT_RENDER_MODE", "immediate", 1);
    EXPECT_EQ(active_render_mode(), RenderMode::dirty);
    EXPECT_EQ(&active_render_mode(), &mode);
}

TEST(ActiveRenderMode, defaults_to_retained_without_the_variable) {
    unsetenv("PANEKIT_RENDER_MODE");
    EXPECT_EQ(active_render_mode(), RenderMode::retained);
}

TEST(ActiveRenderMode, keeps_what_is_written_through_it) {
    setenv("PANEKIT_RENDER_MODE", "dirty", 1);
    // The call on the left reads dirty from the variable before the assignment replaces it, so the
    // next call must return the written value.
    active_render_mode() = RenderMode::immediate;
    EXPECT_EQ(active_render_mode(), RenderMode::immediate);
}

}  // namespace

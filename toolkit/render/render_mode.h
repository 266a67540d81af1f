// How a window is restored after an Expose: the process-wide render mode.
#pragma once

#include <string_view>

// The three render modes; retained is the default.
enum class RenderMode : int {
    immediate = 0,  // no snapshot; every Expose redraws in full
    dirty = 1,      // snapshot; an Expose copies back only its rectangle
    retained = 2,   // snapshot; an Expose copies back the whole snapshot
};

// The mode a PANEKIT_RENDER_MODE value selects (nullptr: unset).
RenderMode render_mode_from_env(const char* value);

// The process-wide mode. The first call initialises it once from
// PANEKIT_RENDER_MODE; the option parser may then overwrite it. Main thread.
RenderMode& active_render_mode();

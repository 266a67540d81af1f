// The process-wide render mode and its environment default.
#include "toolkit/render/render_mode.h"

#include <cstdlib>

RenderMode render_mode_from_env(const char* value) {
    if (!value) return RenderMode::retained;
    const std::string_view text(value);
    if (text == "immediate") return RenderMode::immediate;
    if (text == "dirty") return RenderMode::dirty;
    // "retained", "prerender" and every unrecognised spelling keep the default.
    return RenderMode::retained;
}

RenderMode& active_render_mode() {
    // Whoever asks first fixes the environment's value; the option parser
    // writes over it afterwards, so the command line wins.
    static RenderMode mode = render_mode_from_env(std::getenv("PANEKIT_RENDER_MODE"));
    return mode;
}

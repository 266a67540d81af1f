// The rounded-look settings: filled from the theme once, after option parsing.
#include "toolkit/render/rounded.h"

#include "framework/themes.h"

#include <cstdlib>
#include <string_view>

namespace {

// PANEKIT_ROUNDED "0" or "off" (exactly) asks for the plain look.
bool rounded_vetoed_by_env() {
    const char* value = std::getenv("PANEKIT_ROUNDED");
    if (!value) return false;
    const std::string_view text(value);
    return text == "0" || text == "off";
}

}  // namespace

RoundedLook& rounded_look() {
    static RoundedLook look;
    return look;
}

void setup_rounded_look(const Theme* theme) {
    if (!theme || rounded_vetoed_by_env()) return;
    RoundedLook look;  // the fixed settings; only two depend on the theme
    look.look_enabled = true;
    look.shadow_opacity = theme->dark ? 0.45 : 0.18;
    look.behind_rgb = RgbTriple{theme->bg.r, theme->bg.g, theme->bg.b};
    rounded_look() = look;
}

bool rounded_active() {
    // The variable is read again here, not remembered from setup.
    return rounded_look().look_enabled && !rounded_vetoed_by_env();
}

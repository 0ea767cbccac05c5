#pragma once
// The pages' raised surface ("--bg-raised") as the followed theme makes it, worked out before
// any page runs: the quick-note page fills its window with it (so the window shows it from its
// first frame instead of a colour the page then paints over), and the pill's bar wears it (so a
// pill that cannot be see-through is painted with it).
#include <optional>

#include "core/json.hpp"
#include "shell/window.hpp"

namespace plasketon_tray::page_colour {

// theme: the desktop app's theme value (what the pages follow), none when there is none.
// prefers_dark: the desktop's colour-scheme preference, which picks the built-in theme the
// pages wear when the theme value is not a valid theme.
plasketon_shell::Rgba raised(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark);

}  // namespace plasketon_tray::page_colour

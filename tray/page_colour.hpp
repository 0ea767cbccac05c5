#pragma once
// The colour the quick-note page fills its window with (its frame's raised surface), worked out
// before the page runs, so that the window shows it from its first frame instead of a colour
// the page then paints over.
#include <optional>

#include "core/json.hpp"
#include "shell/window.hpp"

namespace plasketon_tray::page_colour {

// theme: the desktop app's theme value (what the pages follow), none when there is none.
// prefers_dark: the desktop's colour-scheme preference, which picks the built-in theme the
// pages wear when the theme value is not a valid theme.
plasketon_shell::Rgba quick(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark);

}  // namespace plasketon_tray::page_colour

#pragma once
// What the tray's own windows wear under their pages (the quick window's background, the fill
// and outline of a pill that cannot be see-through) follows what the pages wear: the desktop
// app's theme, as the status refresh last read it, and, where that is no valid theme, the
// built-in look that the desktop's dark or light preference picks. Both may change at any time.
#include <optional>

#include "core/json.hpp"

namespace plasketon_tray::look {

// Starts following the desktop's dark or light preference: on each change the windows that
// exist take their look anew. On the main thread, once.
void start();

// The theme value last followed: none when there is none, or before the status refresh has
// read it.
std::optional<plasketon_core::json::Value> theme();

// Follows a new theme value (the status refresh, when the desktop app's theme changes): the
// windows that exist take their look from it.
void follow(std::optional<plasketon_core::json::Value> theme);

}  // namespace plasketon_tray::look

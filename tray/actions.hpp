#pragma once
// What the tray menu's entries do when chosen.
#include <string_view>

#include "shell/app.hpp"

namespace plasketon_tray {

// Carries out the menu entry with this id: "quick", "open", "overlay" or "quit"; any other id
// does nothing. Runs on the main thread.
void act(plasketon_shell::App& app, std::string_view id);

}  // namespace plasketon_tray

#pragma once
// The setup hook: runs once on the main thread when the event loop is ready, before any window.
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace plasketon_tray {

std::expected<void, std::string> setup(plasketon_shell::App& app);

}  // namespace plasketon_tray

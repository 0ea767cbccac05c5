#pragma once
// The tray icon with its native menu: four information lines, then the actions.
#include <expected>
#include <string>

#include "shell/app.hpp"
#include "shell/tray_icon.hpp"

namespace plasketon_tray {

// Handles to the menu entries that change after start-up, registered as managed state: the
// information lines (set by the status refresh) and the overlay check item (set by its action).
struct Lines {
  plasketon_shell::EntryHandle shown;
  plasketon_shell::EntryHandle cortex;
  plasketon_shell::EntryHandle serving;
  plasketon_shell::EntryHandle sessions;
  plasketon_shell::EntryHandle overlay;
};

// Puts the tray icon and its menu into the status area, registers `Lines` and starts the status
// refresh thread. Runs once, on the main thread, from the setup hook.
std::expected<void, std::string> build_tray(plasketon_shell::App& app);

}  // namespace plasketon_tray

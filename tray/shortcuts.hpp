#pragma once
// The tray's global shortcuts: "Ctrl+Alt+N" toggles the quick note, "Ctrl+Alt+M" dictates into
// it. Only presses act.
#include <memory>

#include "shell/app.hpp"
#include "shell/shortcuts.hpp"

namespace plasketon_tray {

// The shortcut service with the tray's handler attached and no shortcut taken yet.
std::shared_ptr<plasketon_shell::GlobalShortcuts> shortcut_service();

// Chooses between dictation and the quick-note toggle; ignores releases.
void on_shortcut(plasketon_shell::App& app, const plasketon_shell::Shortcut& shortcut, plasketon_shell::KeyState state);

// Takes "Ctrl+Alt+N" then "Ctrl+Alt+M" with the application's shortcut service. One that
// cannot be taken is reported as "plasketon-tray: couldn't take {}: {}" and skipped.
void take_shortcuts(plasketon_shell::App& app);

}  // namespace plasketon_tray

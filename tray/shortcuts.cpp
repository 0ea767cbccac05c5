#include "tray/shortcuts.hpp"

#include <chrono>

#include "tray/quick.hpp"

namespace plasketon_tray {
namespace {

constexpr const char* kQuickNote = "Ctrl+Alt+N";
constexpr const char* kDictate = "Ctrl+Alt+M";
// Longer than the quick window takes to come up and have the focus, cold, on a loaded machine;
// short enough that a window that never comes up leaves the keyboard frozen only briefly.
constexpr std::chrono::seconds kHoldBound{5};

}  // namespace

std::shared_ptr<plasketon_shell::GlobalShortcuts> shortcut_service() {
  return std::make_shared<plasketon_shell::GlobalShortcuts>(
      [](const plasketon_shell::Shortcut& shortcut, plasketon_shell::KeyState state) {
        on_shortcut(plasketon_shell::app(), shortcut, state);
      });
}

void on_shortcut(plasketon_shell::App& app, const plasketon_shell::Shortcut& shortcut,
                 plasketon_shell::KeyState state) {
  if (state != plasketon_shell::KeyState::Pressed) return;
  static const auto dictate = plasketon_shell::parse_shortcut(kDictate);
  // Keys typed right after the press are the quick note's: held back until its window has the
  // focus (or is hidden), not sent to the program that has it meanwhile.
  auto held = app.state<plasketon_shell::GlobalShortcuts>().hold_keys(kHoldBound);
  if (dictate && shortcut == *dictate) {
    quick::dictate(app, std::move(held));
  } else {
    quick::toggle(app, std::move(held));
  }
}

void take_shortcuts(plasketon_shell::App& app) {
  auto& service = app.state<plasketon_shell::GlobalShortcuts>();
  for (const char* text : {kQuickNote, kDictate}) {
    if (auto taken = service.add(text); !taken) {
      plasketon_shell::say_not_taken(text, taken.error());
    }
  }
}

}  // namespace plasketon_tray

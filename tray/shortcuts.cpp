#include "tray/shortcuts.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/core.h>

#include "core/say.hpp"
#include "shell/window.hpp"
#include "tray/pill.hpp"
#include "tray/quick.hpp"

namespace plasketon_tray {
namespace {

constexpr const char* kQuickNote = "Ctrl+Alt+N";
constexpr const char* kDictate = "Ctrl+Alt+M";
// Longer than the quick window takes to come up and have the focus on a loaded machine; short
// enough that a window that never comes up holds nobody's keyboard for long.
constexpr std::chrono::seconds kCatchBound{2};

// Keys typed right after the shortcut, before the quick window has the focus, are caught for
// it: they would go to the program that has the focus. Not when the window has the focus (the
// press hides it), and not in a Wayland session, where other programs' keys never come to us.
std::shared_ptr<plasketon_shell::KeyCatch> catch_for_quick(plasketon_shell::App& app) {
  if (pill::wayland()) return nullptr;
  std::uint32_t focused_if_here = 0;
  if (auto window = plasketon_shell::find_window(quick::kLabel)) focused_if_here = window->x11_id();
  return app.state<plasketon_shell::GlobalShortcuts>().catch_keys(kCatchBound, focused_if_here);
}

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
  if (dictate && shortcut == *dictate) {
    quick::dictate(app);
  } else {
    quick::toggle(app, catch_for_quick(app));
  }
}

void take_shortcuts(plasketon_shell::App& app) {
  auto& service = app.state<plasketon_shell::GlobalShortcuts>();
  for (const char* text : {kQuickNote, kDictate}) {
    if (auto taken = service.add(text); !taken) {
      plasketon_core::say("plasketon-tray: couldn't take {}: {}", text, taken.error().text());
    }
  }
}

}  // namespace plasketon_tray

#include "tray/look.hpp"

#include <mutex>

#include "shell/appearance.hpp"
#include "shell/main_thread.hpp"
#include "shell/window.hpp"
#include "tray/pill.hpp"
#include "tray/quick.hpp"

namespace plasketon_tray::look {
namespace {

std::mutex followed_mutex;
std::optional<plasketon_core::json::Value> followed;

// On the main thread, where the preference is read: whatever order the changes of the theme and
// of the preference come in, the last restyle wears both as they are by then.
void restyle(bool dark) {
  auto worn = theme();
  pill::restyle(worn, dark);
  quick::recolour(worn, dark);
}

}  // namespace

void start() { plasketon_shell::watch_dark_preference(&restyle); }

std::optional<plasketon_core::json::Value> theme() {
  std::lock_guard lock(followed_mutex);
  return followed;
}

void follow(std::optional<plasketon_core::json::Value> theme) {
  {
    std::lock_guard lock(followed_mutex);
    followed = std::move(theme);
  }
  if (plasketon_shell::windows().empty()) return;
  plasketon_shell::post([] { restyle(plasketon_shell::prefers_dark()); });
}

}  // namespace plasketon_tray::look

#include "tray/setup.hpp"

#include "tray/menu.hpp"
#include "tray/pill.hpp"
#include "tray/prefs.hpp"
#include "tray/shortcuts.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {

std::expected<void, std::string> setup(plasketon_shell::App& app) {
  // The tray icon and menu, the overlay pill, the dictation engine and the global shortcuts
  // are set up here as each of them exists.
  if (auto built = build_tray(app); !built) return std::unexpected(built.error());
  pill::set(app, prefs::Prefs::load(app.state<Tray>().config_dir));
  take_shortcuts(app);
  return {};
}

}  // namespace plasketon_tray

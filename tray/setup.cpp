/*
 * Builds the tray, stopping with its error when that fails; then starts the look, sets the pill
 * from the preferences in the configuration folder, adds dictation and takes the shortcuts.
 */
#include "tray/setup.hpp"

#include "tray/dictation.hpp"
#include "tray/look.hpp"
#include "tray/menu.hpp"
#include "tray/pill.hpp"
#include "tray/prefs.hpp"
#include "tray/shortcuts.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {

std::expected<void, std::string> setup(plasketon_shell::App& app) {
  if (auto built = build_tray(app); !built) return std::unexpected(built.error());
  look::start();
  pill::set(app, prefs::Prefs::load(app.state<Tray>().config_dir));
  app.manage(dictation::create());
  take_shortcuts(app);
  return {};
}

}  // namespace plasketon_tray

/*
 * Builds the tray icon and its menu: four disabled information lines, the quick note and open
 * actions, the overlay check item and quit, split into groups by three separators. Entries are
 * made one at a time, and the first failure ends the build with its error text. Menu events go to
 * act with the app. The changeable entries are then kept as Lines state, and the status refresh
 * starts with the icon, the configuration folder and the data folder.
 */
#include "tray/menu.hpp"

#include <memory>
#include <vector>

#include "core/paths.hpp"
#include "tray/actions.hpp"
#include "tray/menu_icon.hpp"
#include "tray/prefs.hpp"
#include "tray/status.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {

std::expected<void, std::string> build_tray(plasketon_shell::App& app) {
  using namespace plasketon_shell;
  const Tray& tray = app.state<Tray>();

  // The information lines start blank and disabled; the status refresh fills in their text later
  // through Lines.
  auto shown = menu_item("shown", "", false);
  if (!shown) return std::unexpected(shown.error());
  auto cortex = menu_item("cortex", "", false);
  if (!cortex) return std::unexpected(cortex.error());
  auto serving = menu_item("serving", "", false);
  if (!serving) return std::unexpected(serving.error());
  auto sessions = menu_item("sessions", "", false);
  if (!sessions) return std::unexpected(sessions.error());

  // The check starts in the overlay state saved in the configuration folder.
  auto overlay = check_item("overlay", "Show overlay", true, prefs::Prefs::load(tray.config_dir));
  if (!overlay) return std::unexpected(overlay.error());

  auto quick = menu_item("quick", "Quick note", true, "Ctrl+Alt+N");
  if (!quick) return std::unexpected(quick.error());
  auto open = menu_item("open", "Open Plasketon", true);
  if (!open) return std::unexpected(open.error());
  auto quit = menu_item("quit", "Quit Plasketon", true);
  if (!quit) return std::unexpected(quit.error());

  auto image = decode_png(kTrayIconPng);
  if (!image) return std::unexpected(image.error());

  std::vector<EntryHandle> separators;
  for (int i = 0; i < 3; ++i) {
    auto made = separator();
    if (!made) return std::unexpected(made.error());
    separators.push_back(*made);
  }

  auto menu = Menu::with_entries({*shown, *cortex, *serving, *sessions, separators[0], *quick, *open, separators[1],
                                  *overlay, separators[2], *quit});
  if (!menu) return std::unexpected(menu.error());

  // The menu callback keeps only a pointer to the app, so the app has to outlive the icon.
  App* handle = &app;
  auto icon = TrayIcon::build({
      .id = "plasketon",
      .icon = std::move(*image),
      .tooltip = "Plasketon",
      .menu = *menu,
      .on_menu_event = [handle](const std::string& id) { act(*handle, id); },
  });
  if (!icon) return std::unexpected(icon.error());

  // Lines is registered before status::start, so the refresh and the overlay action can find their
  // entries.
  app.manage(std::make_shared<Lines>(Lines{
      .shown = *shown,
      .cortex = *cortex,
      .serving = *serving,
      .sessions = *sessions,
      .overlay = *overlay,
  }));

  status::start(app, *icon, tray.config_dir, plasketon_core::paths::data_dir());
  return {};
}

}  // namespace plasketon_tray

#include "tray/setup.hpp"

#include "tray/menu.hpp"

namespace plasketon_tray {

std::expected<void, std::string> setup(plasketon_shell::App& app) {
  // The tray icon and menu, the overlay pill, the dictation engine and the global shortcuts
  // are set up here as each of them exists.
  if (auto built = build_tray(app); !built) return std::unexpected(built.error());
  return {};
}

}  // namespace plasketon_tray

#include "tray/setup.hpp"

namespace plasketon_tray {

std::expected<void, std::string> setup(plasketon_shell::App&) {
  // The tray icon and menu, the overlay pill, the dictation engine and the global shortcuts
  // are set up here as each of them exists.
  return {};
}

}  // namespace plasketon_tray

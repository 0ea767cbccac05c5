#pragma once
// The tray's managed state: what start-up found, and the status the menu shows.
#include <filesystem>
#include <mutex>
#include <optional>

namespace plasketon_tray {

struct Tray {
  std::filesystem::path config_dir;
  // The desktop app's program, from "--app".
  std::optional<std::filesystem::path> app;
};

}  // namespace plasketon_tray

#pragma once
// The tray's managed state: what start-up found.
#include <filesystem>
#include <optional>

namespace plasketon_tray {

struct Tray {
  std::filesystem::path config_dir;
  // The desktop app's program, from "--app".
  std::optional<std::filesystem::path> app;
};

}  // namespace plasketon_tray

/*
 * Reads the theme file through the size-bounded JSON reader and turns any failure into no theme.
 */
#include "core/theme.hpp"

#include "core/fsx.hpp"

namespace plasketon_core::theme {

std::optional<json::Value> current(const std::filesystem::path& config_dir) {
  auto value = fsx::JsonFile<json::Value>{.file_path = config_dir / "theme.json", .limit = kThemeLimit}.read();
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace plasketon_core::theme

#include "tray/cortex.hpp"

#include "core/fsx.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace plasketon_tray::quick {

std::expected<std::filesystem::path, std::string> cortex() {
  if (auto config = plasketon_core::paths::config_dir()) {
    plasketon_core::fsx::JsonFile<plasketon_core::json::Value> settings{.file_path = *config / "settings.json"};
    auto value = settings.read();
    if (value && *value && (*value)->is_object()) {
      auto found = (*value)->find("cortex");
      if (found != (*value)->end() && found->is_string()) {
        return std::filesystem::path(found->get_ref<const std::string&>());
      }
    }
  }
  auto fallback = plasketon_core::paths::default_cortex();
  if (!fallback) return std::unexpected(fallback.error().text());
  return *fallback;
}

}  // namespace plasketon_tray::quick

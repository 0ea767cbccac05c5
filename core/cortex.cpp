/*
 * Resolves paths to their canonical form through the C library's realpath, and picks the notes
 * folder the desktop app uses. chosen reads the size-capped settings file on each call and falls
 * back to the default cortex whenever that file is missing, unreadable, over the limit, not a JSON
 * object, or has no string member "cortex".
 */
#include "core/cortex.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/fsx.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace plasketon_core::cortex {

std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result itself, so the unique_ptr hands it back to
  // free on every path out of this function.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  // errno is read straight after the failed call, before anything else can overwrite it.
  if (!resolved) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::filesystem::path(resolved.get());
}

std::expected<std::filesystem::path, std::string> chosen() {
  if (auto config = paths::config_dir()) {
    fsx::JsonFile<json::Value> settings{.file_path = *config / "settings.json", .limit = kSettingsLimit};
    auto value = settings.read();
    // The read must succeed, hold a value, and that value must be an object; each other outcome
    // falls through to the default.
    if (value && *value && (*value)->is_object()) {
      auto found = (*value)->find("cortex");
      if (found != (*value)->end() && found->is_string()) {
        return std::filesystem::path(found->get_ref<const std::string&>());
      }
    }
  }
  auto fallback = paths::default_cortex();
  if (!fallback) return std::unexpected(fallback.error().text());
  return *fallback;
}

}  // namespace plasketon_core::cortex

/*
 * Keeps the tray preferences in tray-settings.json in the configuration folder, within
 * kPrefsLimit; load gives the overlay flag or its default.
 */
#include "tray/prefs.hpp"

namespace plasketon_tray::prefs {

plasketon_core::fsx::JsonFile<Prefs> file(const std::filesystem::path& config_dir) {
  return {.file_path = config_dir / "tray-settings.json", .newline = false, .limit = kPrefsLimit};
}

bool Prefs::load(const std::filesystem::path& config_dir) { return file(config_dir).load_or_default().overlay; }

}  // namespace plasketon_tray::prefs

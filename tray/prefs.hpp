#pragma once
// The tray's own preferences: whether the overlay pill is shown, in "tray-settings.json".
#include <cstdint>
#include <filesystem>

#include "core/fsx.hpp"
#include "core/json.hpp"

namespace plasketon_tray::prefs {

// The largest "tray-settings.json" read: the tray writes three lines, some twenty bytes. A larger
// file counts as unreadable (the default preferences).
inline constexpr std::uint64_t kPrefsLimit = 64 << 10;

struct Prefs {
  bool overlay = true;

  // The overlay preference of the configuration folder; true when the file is missing, blank,
  // unreadable or invalid. Read anew on every call.
  static bool load(const std::filesystem::path& config_dir);
};

constexpr auto json_record(plasketon_core::json::tag<Prefs>) {
  namespace json = plasketon_core::json;
  return json::record<Prefs>("Prefs", json::defaulted("overlay", &Prefs::overlay));
}

// "tray-settings.json" in the configuration folder, written without a final line feed.
plasketon_core::fsx::JsonFile<Prefs> file(const std::filesystem::path& config_dir);

}  // namespace plasketon_tray::prefs

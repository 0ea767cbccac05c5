/*
 * Resolves the app's configuration and data folders and the home folder from environment
 * variables, falling back to the user database through a replaceable lookup. config_dir and
 * data_dir go through folder: an app-specific override variable wins outright, else the XDG base
 * folder from xdg gets the app's folder name appended. home_dir feeds xdg, expand_home and
 * default_cortex. The one shared state is home_lookup, which set_home_lookup swaps while other
 * threads may be reading it.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace plasketon_core::paths {
namespace {

constexpr const char* kAppFolder = "app.plasketon.desktop";

// Atomic so that set_home_lookup can replace the function while another thread is inside home_dir.
std::atomic<HomeLookup> home_lookup{&user_database_home};

std::optional<std::filesystem::path> folder(const char* override_variable, const char* xdg_variable,
                                            std::string_view fallback) {
  // The override is returned as it stands (even empty or relative), with no app folder appended;
  // only the XDG route adds kAppFolder, e.g. with XDG_CONFIG_HOME unset and HOME=/home/u,
  // /home/u/.config/app.plasketon.desktop.
  if (const char* value = std::getenv(override_variable)) {
    return std::filesystem::path(value);
  }
  auto base = xdg(xdg_variable, fallback);
  if (!base) return std::nullopt;
  return *base / kAppFolder;
}

}  // namespace

std::optional<std::filesystem::path> user_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes is then only the first try.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles and retries; any other error, or no entry
  // for the user, leaves found null.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// A null lookup restores the default instead of leaving a null function for home_dir to call.
void set_home_lookup(HomeLookup lookup) { home_lookup.store(lookup ? lookup : &user_database_home); }

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME falls through to the lookup just like an unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  auto home = home_lookup.load()();
  if (!home || home->empty()) return std::nullopt;
  return home;
}

std::optional<std::filesystem::path> xdg(const char* variable, std::string_view fallback) {
  // A relative or empty value is passed over in favour of the home folder and the fallback.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<std::filesystem::path> config_dir() {
  return folder("PLASKETON_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_dir() {
  return folder("PLASKETON_DATA_DIR", "XDG_DATA_HOME", ".local/share");
}

error::Error no_home_error() {
  return error::Io{
      io::Error::custom(std::errc::no_such_file_or_directory, "no home folder: set HOME (USERPROFILE on Windows)")};
}

std::expected<std::filesystem::path, error::Error> expand_home(std::filesystem::path path) {
  const std::string& text = path.native();
  if (text != "~" && !text.starts_with("~/")) return path;
  // Skips the "~" and every slash after it, so "~//notes" gives home/notes; for "~" alone the rest
  // is empty and joining it adds the trailing separator.
  std::size_t rest = 1;
  while (rest < text.size() && text[rest] == '/') ++rest;
  auto home = home_dir();
  if (!home) return std::unexpected(no_home_error());
  return *home / text.substr(rest);
}

std::expected<std::filesystem::path, error::Error> default_cortex() {
  if (const char* value = std::getenv("PLASKETON_CORTEX")) return expand_home(std::filesystem::path(value));
  auto home = home_dir();
  if (!home) return std::unexpected(no_home_error());
  return *home / "Plasketon";
}

}  // namespace plasketon_core::paths

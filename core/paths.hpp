#pragma once
// The desktop app's configuration and data folders, resolved from the environment and the
// home folder. Nothing here creates or checks a folder; every call reads the environment anew.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace plasketon_core::paths {

// The desktop app's configuration folder, or none.
std::optional<std::filesystem::path> config_dir();
// The desktop app's data folder, or none.
std::optional<std::filesystem::path> data_dir();
// An XDG base folder: the variable's value when it is an absolute path, else the home folder
// joined with the fallback, else none.
std::optional<std::filesystem::path> xdg(const char* variable, std::string_view fallback);
// The home folder: HOME when set and not empty, else the user database's entry for the real
// user id. An empty result counts as none.
std::optional<std::filesystem::path> home_dir();

// The default cortex: PLASKETON_CORTEX when set (any value, the empty one included) with a
// leading "~" expanded, else the home folder joined with "Plasketon", else the no-home error.
std::expected<std::filesystem::path, error::Error> default_cortex();
// The path with a leading "~" component (~, ~/ or ~/notes; not ~bob or /~) replaced by the home
// folder; "~" alone gives the home folder with a separator at the end. The no-home error when a
// "~" needs a home folder and there is none.
std::expected<std::filesystem::path, error::Error> expand_home(std::filesystem::path path);
// The error when a home folder is needed and there is none: the I/O kind "not found" with the
// text "no home folder: set HOME (USERPROFILE on Windows)".
error::Error no_home_error();

// Where the home folder comes from when HOME does not serve. Tests replace it; the default
// asks the user database (getpwuid_r for the real user id).
using HomeLookup = std::optional<std::filesystem::path> (*)();
std::optional<std::filesystem::path> user_database_home();
void set_home_lookup(HomeLookup lookup);

}  // namespace plasketon_core::paths

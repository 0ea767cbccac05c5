#pragma once
// The desktop app's theme file, passed on to the pages without being interpreted.
#include <filesystem>
#include <optional>

#include "core/json.hpp"

namespace plasketon_core::theme {

// The JSON value of "theme.json" in the configuration folder, with its objects' members in the
// file's order, whatever JSON it is (null included); none when the file is missing, blank,
// unreadable or not valid JSON. Nothing is reported.
std::optional<json::Value> current(const std::filesystem::path& config_dir);

}  // namespace plasketon_core::theme

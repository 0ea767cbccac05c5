#pragma once
// The desktop app's theme file, passed on to the pages without being interpreted.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json.hpp"

namespace plasketon_core::theme {

// The largest "theme.json" read: a theme as the desktop app writes it (a name, a few fields and
// some dozens of design tokens, each under 200 characters) takes a few KB. A larger file counts
// as unreadable (no theme). The theme last read is kept, so this bounds what it holds too.
inline constexpr std::uint64_t kThemeLimit = 64 << 10;

// The JSON value of "theme.json" in the configuration folder, with its objects' members in the
// file's order, whatever JSON it is (null included); none when the file is missing, blank,
// unreadable or not valid JSON. Nothing is reported.
std::optional<json::Value> current(const std::filesystem::path& config_dir);

}  // namespace plasketon_core::theme

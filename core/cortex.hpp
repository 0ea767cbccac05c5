#pragma once
// Canonical form of a cortex (notes folder) path, so two spellings of one folder compare equal.
#include <expected>
#include <filesystem>
#include <system_error>

namespace plasketon_core::cortex {

// The absolute path with every symbolic link, "." and ".." resolved; the operating system's
// error unchanged when the path cannot be resolved.
std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path);

}  // namespace plasketon_core::cortex

#pragma once
// The cortex (notes folder): the one the desktop app uses, and the canonical form of a cortex path
// so that two spellings of one folder compare equal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace plasketon_core::cortex {

// The largest "settings.json" read: the desktop app's settings take a few KB, and room is left
// for many more, as a file past it means the default cortex. A larger file counts as unreadable.
inline constexpr std::uint64_t kSettingsLimit = 128 << 10;

// The absolute path with every symbolic link, "." and ".." resolved; the operating system's
// error unchanged when the path cannot be resolved.
std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path);

// The cortex the desktop app uses: the member "cortex" of "settings.json" in the configuration
// folder when it is a JSON string, taken exactly as written; otherwise the default cortex. Fails
// only when the default cortex needs a home folder and there is none, with that error's text.
// Reads the file on every call.
std::expected<std::filesystem::path, std::string> chosen();

}  // namespace plasketon_core::cortex

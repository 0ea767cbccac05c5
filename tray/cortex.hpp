#pragma once
// The cortex the desktop app uses: the "cortex" of its settings file, else the default cortex.
#include <expected>
#include <filesystem>
#include <string>

namespace plasketon_tray {

// The member "cortex" of "settings.json" in the configuration folder when it is a JSON string,
// taken exactly as written; otherwise the default cortex. Fails only when the default cortex
// needs a home folder and there is none, with that error's text. Reads the file on every call.
std::expected<std::filesystem::path, std::string> cortex();

}  // namespace plasketon_tray

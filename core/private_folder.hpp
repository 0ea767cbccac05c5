#pragma once
// Folders that hold what is this user's alone (the engine's token, agent sessions, models).
#include <filesystem>
#include <system_error>

namespace plasketon_core {

// Creates the folder and every missing folder above it with mode 0700 (before the process's
// file-creation mask), so that nobody else can enter what gets made here; a folder that already
// exists keeps its mode. An empty path is nothing to make. The error of the first failure.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace plasketon_core

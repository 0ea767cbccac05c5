#pragma once
// The program's start-up: one tray per configuration folder, then the event loop.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace plasketon_tray {

// The argument right after the first exact "--app", if there is one.
std::optional<std::filesystem::path> app_argument(std::span<char* const> args);

// Returns 0 on the orderly early ends (no configuration folder, lock error, lock held by
// another tray); otherwise the process ends inside the event loop.
int main(int argc, char** argv);

}  // namespace plasketon_tray

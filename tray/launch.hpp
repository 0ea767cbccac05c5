#pragma once
// Starting another program detached from the tray: no arguments, the standard streams on the
// null device, a process group of its own, none of the tray's descriptors, never waited for.
#include <expected>
#include <filesystem>
#include <system_error>

namespace plasketon_tray::launch {

// Starts program (looked up on PATH when it has no folder separator) and returns once it is
// running, or with the operating system's error when it could not be started. The program is
// adopted by init (or the session's subreaper), so no zombie is left behind and it keeps running
// after the tray ends.
std::expected<void, std::error_code> detached(const std::filesystem::path& program);

}  // namespace plasketon_tray::launch

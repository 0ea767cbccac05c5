#pragma once
// Starting a program detached from the tray: its own process group, standard input and output
// on the null device, default signal handling, none of the tray's descriptors, and never our
// child (an intermediate process ends at once, so init or the session's subreaper reaps it).
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plasketon_agents::detach {

// Starts program (looked up on PATH when it has no folder separator) with the given arguments
// and returns once it runs, or with the operating system's error when it could not be started.
// Its standard error goes to stderr_fd, or to the null device when that is negative.
std::expected<void, std::error_code> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           int stderr_fd = -1);

}  // namespace plasketon_agents::detach

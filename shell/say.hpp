#pragma once
// The tray's messages on standard error: one line, one write. A message that cannot be written
// (a full disk, a file-size limit, a closed stream) is dropped; the tray carries on.
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace plasketon_shell {

// Writes line and a line feed.
void say(std::string_view line);

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  say(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace plasketon_shell

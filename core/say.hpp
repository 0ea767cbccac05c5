#pragma once
// Messages on standard error: one line, one write, so that lines of several threads never mix.
// A message that cannot be written (a full disk, a file-size limit, a closed stream) is dropped
// and the program carries on. The caller gives the whole line, its program's prefix included.
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace plasketon_core {

// Writes line and a line feed.
void say(std::string_view line);

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  say(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace plasketon_core

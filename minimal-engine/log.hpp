#pragma once
// The engine's lines on standard error (host.log when the tray started it): one write per line,
// and nothing a request carries can end a line early or reach a terminal as a control sequence.
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace plasketon_minimal_engine {

// The prefix of every line the engine prints.
inline constexpr const char* kName = "plasketon-minimal-engine";

// The text with every control character (C0, DEL and C1) and every byte that is not part of
// well-formed UTF-8 written as \xNN; the rest as it is.
std::string escaped(std::string_view text);

// Prints "plasketon-minimal-engine: ", the line escaped, and a line feed, in one write.
void say_line(std::string_view line);

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  say_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace plasketon_minimal_engine

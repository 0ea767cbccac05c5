#pragma once
// Threads of our own: named, and run so that an exception that escapes them is a fatal end.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace plasketon_shell {

// Starts a detached thread named `name` whose body runs under guard(). When the system cannot
// start it, the body never runs and the reason comes back; each caller decides what that means.
[[nodiscard]] std::expected<void, std::string> spawn(std::string_view name, std::function<void()> body);

}  // namespace plasketon_shell

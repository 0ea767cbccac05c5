#pragma once
// Events from the host to the pages: every open page receives it; pages subscribe with
// window.__plasketonHost.listen(name, handler). Callable from any thread; delivery happens on
// the main thread, in order with channel messages to the same page.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace plasketon_shell {

class Window;

std::expected<void, ShellError> emit(std::string_view event, const nlohmann::ordered_json& payload);

// The same for one window's page only; fails when the window is gone.
std::expected<void, ShellError> emit_to(const Window& window, std::string_view event,
                                        const nlohmann::ordered_json& payload);

}  // namespace plasketon_shell

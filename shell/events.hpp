#pragma once
// Events from the host to the pages: every open page receives it; pages subscribe with
// window.__plasketonHost.listen(name, handler). Callable from any thread; delivery happens on
// the main thread, in order with channel messages to the same page.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace plasketon_shell {

std::expected<void, ShellError> emit(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace plasketon_shell

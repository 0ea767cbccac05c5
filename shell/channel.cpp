/*
 * Delivers a message by evaluating __plasketonHost.__message(id, json) in the window's page;
 * invalid UTF-8 becomes replacement characters.
 */
#include "shell/channel.hpp"

#include <fmt/core.h>

namespace plasketon_shell {

std::expected<void, ShellError> Channel::send(const nlohmann::ordered_json& message) const {
  auto text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return window_.eval(fmt::format("window.__plasketonHost && window.__plasketonHost.__message({},{})", id_, text));
}

}  // namespace plasketon_shell

#include "shell/channel.hpp"

#include <fmt/core.h>

namespace plasketon_shell {

std::expected<void, ShellError> Channel::send(const nlohmann::json& message) const {
  return window_.eval(fmt::format("window.__plasketonHost.__message({},{})", id_, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace plasketon_shell

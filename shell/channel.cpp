#include "shell/channel.hpp"

namespace plasketon_shell {

std::expected<void, ShellError> Channel::send(const nlohmann::json& message) const {
  return window_.eval("window.__plasketonHost.__message(" + std::to_string(id_) + "," + message.dump() + ")");
}

}  // namespace plasketon_shell

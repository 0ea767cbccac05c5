#include "shell/events.hpp"

#include "shell/window.hpp"

namespace plasketon_shell {

std::expected<void, ShellError> emit(std::string_view event, const nlohmann::json& payload) {
  auto script = "window.__plasketonHost.__emit(" + nlohmann::json(event).dump() + "," + payload.dump() + ")";
  for (const auto& window : windows()) (void)window.eval(script);
  return {};
}

}  // namespace plasketon_shell

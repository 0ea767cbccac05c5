#include "shell/events.hpp"

#include <fmt/core.h>

#include "shell/window.hpp"

namespace plasketon_shell {

std::expected<void, ShellError> emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // A page that has not loaded its bridge yet (a window just built) misses the event.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  auto script = fmt::format("window.__plasketonHost && window.__plasketonHost.__emit({},{})",
                            nlohmann::json(event).dump(-1, ' ', false, replace), payload.dump(-1, ' ', false, replace));
  // A window closing meanwhile simply misses the event.
  for (const auto& window : windows()) (void)window.eval(script);
  return {};
}

}  // namespace plasketon_shell

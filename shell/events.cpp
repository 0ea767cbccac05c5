#include "shell/events.hpp"

#include <fmt/core.h>

#include "shell/window.hpp"

namespace plasketon_shell {

namespace {

// A page that has not loaded its bridge yet (a window just built) misses the event.
std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  return fmt::format("window.__plasketonHost && window.__plasketonHost.__emit({},{})",
                     nlohmann::json(event).dump(-1, ' ', false, replace), payload.dump(-1, ' ', false, replace));
}

}  // namespace

std::expected<void, ShellError> emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto script = emit_script(event, payload);
  // A window closing meanwhile simply misses the event.
  for (const auto& window : windows()) (void)window.eval(script);
  return {};
}

std::expected<void, ShellError> emit_to(const Window& window, std::string_view event,
                                        const nlohmann::ordered_json& payload) {
  return window.eval(emit_script(event, payload));
}

}  // namespace plasketon_shell

/*
 * Starts a program detached, through the agents' detach start, with no arguments.
 */
#include "tray/launch.hpp"

#include "agents/detach.hpp"

namespace plasketon_tray::launch {

std::expected<void, std::error_code> detached(const std::filesystem::path& program) {
  return plasketon_agents::detach::start(program, {});
}

}  // namespace plasketon_tray::launch

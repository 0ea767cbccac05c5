/*
 * Reads "agents.json" through the size-limited JSON file reader. A missing or blank file passes
 * through as none, and any read or parse error becomes a core error.
 */
#include "agents/settings.hpp"

#include "core/fsx.hpp"

namespace plasketon_agents::settings {

std::expected<std::optional<AgentSettings>, plasketon_core::error::Error> AgentSettings::load(
    const std::filesystem::path& config_dir) {
  const plasketon_core::fsx::JsonFile<AgentSettings> file{.file_path = config_dir / "agents.json",
                                                          .limit = kAgentSettingsLimit};
  auto settings = file.read();
  if (!settings) return std::unexpected(plasketon_core::error::Error::from(settings.error()));
  return std::move(*settings);
}

}  // namespace plasketon_agents::settings

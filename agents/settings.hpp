#pragma once
// The agent settings "agents.json" in the desktop app's configuration folder: whether agents are
// on and which cortex they are pinned to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace plasketon_agents::settings {

// The largest "agents.json" read: three short values, well under a hundred bytes as the desktop
// app writes them. A larger file counts as unreadable (the agents' cortex is then unset).
inline constexpr std::uint64_t kAgentSettingsLimit = 64 << 10;

struct AgentSettings {
  std::uint32_t version = 1;
  bool enabled = true;
  std::optional<std::string> cortex;

  // "agents.json" in the configuration folder: none when it is missing or blank; an unreadable
  // file gives the core error Io, an invalid one InvalidInput, each around the file error's text.
  static std::expected<std::optional<AgentSettings>, plasketon_core::error::Error> load(
      const std::filesystem::path& config_dir);

  bool operator==(const AgentSettings&) const = default;
};

// Every key may be left out (object form) or off the end (array form of up to three values).
constexpr auto json_record(plasketon_core::json::tag<AgentSettings>) {
  namespace json = plasketon_core::json;
  return json::record<AgentSettings>("AgentSettings", json::defaulted("version", &AgentSettings::version),
                                     json::defaulted("enabled", &AgentSettings::enabled),
                                     json::defaulted("cortex", &AgentSettings::cortex));
}

}  // namespace plasketon_agents::settings

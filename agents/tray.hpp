#pragma once
// What the tray shows about agents and needs to know of the desktop app: the activity summary
// (agent settings, the engine's reachability, the live agent sessions) and the launch record
// "tray.json" in which the desktop app announces its program and the tray build that goes with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/presence.hpp"
#include "core/json.hpp"
#include "core/version.hpp"

namespace plasketon_agents::tray {

// This tray build's own version, compared with the version that "tray.json" announces.
inline constexpr std::string_view kTrayVersion = plasketon_core::kVersion;

// The largest "tray.json" read: three short texts, a few hundred bytes as the desktop app writes
// them. A larger file counts as unreadable (no launch record).
inline constexpr std::uint64_t kLaunchLimit = 64 << 10;

// The launch record "tray.json" in the configuration folder.
struct Launch {
  std::string version;  // the announced tray build's version
  std::string app;      // the desktop app's program
  std::string tray;     // the announced tray build's program

  // None when the file is missing, blank, unreadable or invalid (nothing is reported).
  static std::optional<Launch> read(const std::filesystem::path& config_dir);

  bool operator==(const Launch&) const = default;
};

constexpr auto json_record(plasketon_core::json::tag<Launch>) {
  namespace json = plasketon_core::json;
  return json::record<Launch>("Launch", json::field("version", &Launch::version), json::field("app", &Launch::app),
                              json::field("tray", &Launch::tray));
}

// The agents' cortex: off, on without a cortex (or unknown), or pinned to `cortex` as the agent
// settings write it (not trimmed, not resolved).
struct AgentCortex {
  enum class State { Off, Unset, Pinned };
  State state = State::Unset;
  std::string cortex;  // Pinned only

  static AgentCortex off() { return {State::Off, {}}; }
  static AgentCortex unset() { return {State::Unset, {}}; }
  static AgentCortex pinned(std::string cortex) { return {State::Pinned, std::move(cortex)}; }
  bool operator==(const AgentCortex&) const = default;
};

// The activity summary, built afresh on each call.
struct Activity {
  std::vector<presence::Presence> presences;  // live sessions, ordered by pid
  std::optional<std::string> address;         // "localhost:PORT" when the engine's port answered
  bool down = true;                           // true unless the engine's port answered
  AgentCortex agent_cortex;

  // Reads the agent settings from the configuration folder, probes the engine named by the
  // endpoint file (1 second connect time-out; its version is not checked) and lists the live
  // sessions of the data folder's "run" folder. Never fails; blocks up to about 1 second.
  static Activity read(const std::optional<std::filesystem::path>& data_dir,
                       const std::optional<std::filesystem::path>& config_dir);

  // (client identifier, number of live sessions), in order of first appearance.
  std::vector<std::pair<std::string, std::uint64_t>> clients() const;
};

// The agents' cortex state from the configuration folder alone.
AgentCortex agent_cortex(const std::optional<std::filesystem::path>& config_dir);

}  // namespace plasketon_agents::tray

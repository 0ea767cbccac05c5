#include "agents/tray.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "agents/host.hpp"
#include "agents/settings.hpp"
#include "core/fsx.hpp"
#include "core/utf8.hpp"

namespace plasketon_agents::tray {

std::optional<Launch> Launch::read(const std::filesystem::path& config_dir) {
  const plasketon_core::fsx::JsonFile<Launch> file{.file_path = config_dir / "tray.json", .limit = kLaunchLimit};
  auto launch = file.read();
  // Every read error gives none, and its text is dropped.
  if (!launch) return std::nullopt;
  return std::move(*launch);
}

AgentCortex agent_cortex(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return AgentCortex::unset();
  auto settings = settings::AgentSettings::load(*config_dir);
  // A settings file that fails to load counts the same as a missing one: unset, never off.
  if (!settings || !*settings) return AgentCortex::unset();
  if (!(*settings)->enabled) return AgentCortex::off();
  const auto& cortex = (*settings)->cortex;
  // A cortex that is only whitespace is unset; a cortex is kept untrimmed.
  if (cortex && !plasketon_core::utf8::blank(*cortex)) return AgentCortex::pinned(*cortex);
  return AgentCortex::unset();
}

Activity Activity::read(const std::optional<std::filesystem::path>& data_dir,
                        const std::optional<std::filesystem::path>& config_dir) {
  Activity activity;
  activity.agent_cortex = tray::agent_cortex(config_dir);
  if (!data_dir) return activity;

  if (auto endpoint = host::Endpoint::read(*data_dir)) {
    // The address is set and down is cleared only when the port parses and answers within one
    // second.
    if (auto port = endpoint->port(); port && host::probe(*port, std::chrono::seconds(1))) {
      activity.address = fmt::format("localhost:{}", *port);
      activity.down = false;
    }
  }
  activity.presences = presence::live(*data_dir / "run");
  // presence::live sorted by started, then by pid. This stable sort by pid alone keeps the started
  // order among equal pids.
  presence::stable_sort(activity.presences,
                        [](const presence::Presence& a, const presence::Presence& b) { return a.pid < b.pid; });
  return activity;
}

// Counts in first-seen order with a linear search. Clients A, B, A give (A,2), (B,1).
std::vector<std::pair<std::string, std::uint64_t>> Activity::clients() const {
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  for (const auto& session : presences) {
    auto found =
        std::find_if(counts.begin(), counts.end(), [&](const auto& pair) { return pair.first == session.client; });
    if (found != counts.end()) {
      ++found->second;
    } else {
      counts.emplace_back(session.client, 1);
    }
  }
  return counts;
}

}  // namespace plasketon_agents::tray

#pragma once
// Agent presence files: one JSON file per agent session in the data folder's "run" folder,
// refreshed by the session while it lives. Listing the live sessions deletes the files of
// sessions that are gone and files that cannot be used.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace plasketon_agents::presence {

// One agent session's record.
struct Presence {
  std::uint32_t pid = 0;
  std::string client;
  std::optional<std::string> client_info;
  std::string version;
  std::string exe;
  std::string cortex;
  std::optional<std::string> cwd;
  std::string started;  // compared as bytes, never parsed
  std::string seen;     // RFC 3339: the session's last sign of life
  std::optional<std::string> last_call;
  std::optional<std::string> via;

  bool operator==(const Presence&) const = default;
};

// Object form: the four optional texts may be missing or null. Array form: all eleven values,
// except that `via` may be left off.
constexpr auto json_record(plasketon_core::json::tag<Presence>) {
  namespace json = plasketon_core::json;
  return json::record<Presence>(
      "Presence", json::field("pid", &Presence::pid), json::field("client", &Presence::client),
      json::field("client_info", &Presence::client_info), json::field("version", &Presence::version),
      json::field("exe", &Presence::exe), json::field("cortex", &Presence::cortex), json::field("cwd", &Presence::cwd),
      json::field("started", &Presence::started), json::field("seen", &Presence::seen),
      json::field("last_call", &Presence::last_call), json::defaulted("via", &Presence::via));
}

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The largest presence file read: a record of eleven short texts is a few hundred bytes. A larger
// file (or anything but a regular file) counts as unreadable and is deleted.
inline constexpr std::uint64_t kPresenceLimit = 64 << 10;

// Sorts the sessions stably by `less`, moving each record only once: the order is worked out on
// their positions.
template <class Less>
void stable_sort(std::vector<Presence>& sessions, Less less) {
  std::vector<std::size_t> order(sessions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(sessions[a], sessions[b]); });
  std::vector<Presence> sorted;
  sorted.reserve(sessions.size());
  for (std::size_t at : order) sorted.push_back(std::move(sessions[at]));
  sessions = std::move(sorted);
}

// The live sessions whose files are in `folder` (not recursive), judged against the current time:
// a session is live when its `seen` is at most 60 seconds before now, or after now. Files named
// "*.json" that are blank, unreadable (not a regular file, larger than kPresenceLimit), invalid,
// stale or whose `seen` does not parse are deleted (a failed deletion is ignored); an entry that
// the listing reports as an error is skipped. Ordered by `started` (bytes), then `pid`. Never fails: a folder
// that cannot be listed gives an empty list.
std::vector<Presence> live(const std::filesystem::path& folder);
// The same, judged against the given instant.
std::vector<Presence> live(const std::filesystem::path& folder, Instant now);

// An RFC 3339 date-time with an offset ("Z" or "+hh:mm"/"-hh:mm"), as an instant; none when the
// text is not one. Lower-case "t" and "z" are accepted, and a leap second counts as the next one.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace plasketon_agents::presence

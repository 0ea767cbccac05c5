#include "agents/presence.hpp"

#include <unistd.h>

#include <algorithm>

#include "core/fsx.hpp"

namespace plasketon_agents::presence {
namespace {

constexpr auto kFresh = std::chrono::seconds(60);

// Exactly `count` ASCII digits from `at`, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Only files whose extension (the text after the last dot, when that dot is not the first
// character) is exactly "json".
bool presence_name(const std::filesystem::path& path) { return path.extension() == ".json"; }

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t at = 19;
  nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    long long scaled = 0;
    int kept = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (kept < 9) {
        scaled = scaled * 10 + (text[at] - '0');
        ++kept;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    for (; kept < 9; ++kept) scaled *= 10;
    fraction = nanoseconds(scaled);
  }
  if (at >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const auto offset_hours = digits(text, at + 1, 2), offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || at + 3 >= text.size() || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = hours(*offset_hours) + minutes(*offset_minutes);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // Whole seconds first: years far from today do not fit in nanoseconds and are clamped.
  const sys_seconds whole = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
  const auto limit = duration_cast<seconds>(Instant::duration::max()).count() - 1;
  if (whole.time_since_epoch().count() > limit) return Instant::max();
  if (whole.time_since_epoch().count() < -limit) return Instant::min();
  return Instant(whole) + fraction;
}

std::vector<Presence> live(const std::filesystem::path& folder) {
  return live(folder, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::vector<Presence> live(const std::filesystem::path& folder, Instant now) {
  std::vector<Presence> sessions;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return sessions;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& path = entries->path();
    if (!presence_name(path)) continue;
    const plasketon_core::fsx::JsonFile<Presence> file{path};
    std::error_code type_error;
    const bool regular = entries->is_regular_file(type_error);
    auto record = file.read(regular ? plasketon_core::fsx::Known::listed_regular : plasketon_core::fsx::Known::nothing);
    if (record && *record) {
      const auto seen = parse_rfc3339((*record)->seen);
      if (seen && *seen >= now - kFresh) {
        sessions.push_back(std::move(**record));
        continue;
      }
    }
    // Absent, unreadable, invalid, unparsable or stale: remove the file. unlink never removes a
    // folder, so a folder named like a presence file stays.
    ::unlink(path.c_str());
  }
  stable_sort(sessions, [](const Presence& a, const Presence& b) {
    if (a.started != b.started) return a.started < b.started;
    return a.pid < b.pid;
  });
  return sessions;
}

}  // namespace plasketon_agents::presence

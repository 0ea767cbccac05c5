#include "agents/presence.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fsx.hpp"

namespace plasketon_agents::presence {
namespace {

constexpr auto kFresh = std::chrono::seconds(60);
// Listing errors in a row after which the folder is given up for this call.
constexpr int kMaxListingErrors = 16;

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
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return sessions;
  int errors_in_a_row = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno == 0) break;
      // An entry the listing could not give is skipped and the walk goes on; a folder that keeps
      // failing at the same place ends it.
      if (++errors_in_a_row == kMaxListingErrors) break;
      continue;
    }
    errors_in_a_row = 0;
    const std::filesystem::path path = folder / entry->d_name;
    if (!presence_name(path)) continue;
    const plasketon_core::fsx::JsonFile<Presence> file{.file_path = path, .limit = kPresenceLimit};
    auto record = file.read(entry->d_type == DT_REG ? plasketon_core::fsx::Known::listed_regular
                                                    : plasketon_core::fsx::Known::nothing);
    if (record && *record) {
      const auto seen = parse_rfc3339((*record)->seen);
      if (seen && *seen >= now - kFresh) {
        sessions.push_back(std::move(**record));
        continue;
      }
    }
    // Absent, unreadable (a FIFO, a device, a file over the limit too), invalid, unparsable or
    // stale: remove the file, or the link in its place. unlink never removes a folder, so a
    // folder named like a presence file stays.
    ::unlink(path.c_str());
  }
  ::closedir(listing);
  stable_sort(sessions, [](const Presence& a, const Presence& b) {
    if (a.started != b.started) return a.started < b.started;
    return a.pid < b.pid;
  });
  return sessions;
}

}  // namespace plasketon_agents::presence

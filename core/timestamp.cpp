/*
 * Formats a system clock time as RFC 3339 by splitting it into a civil date and a time of day.
 */
#include "core/timestamp.hpp"

#include <fmt/format.h>

namespace plasketon_core::timestamp {

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(time);
  // floor rounds toward earlier days, so times before 1970 keep a non-negative time of day: one
  // second before the epoch gives 1969-12-31T23:59:59Z.
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss clock{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace plasketon_core::timestamp

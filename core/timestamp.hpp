#pragma once
// Time stamps as RFC 3339 text in UTC with whole seconds and "Z", e.g. 2025-03-14T09:26:53Z.
#include <chrono>
#include <string>

namespace plasketon_core::timestamp {

// The time, rounded down to the second, as RFC 3339 text in UTC.
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace plasketon_core::timestamp

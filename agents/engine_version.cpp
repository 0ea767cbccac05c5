/*
 * Turns each version text into a list of numbers and compares the two lists from the left.
 */
#include "agents/engine_version.hpp"

#include <cstdint>
#include <vector>

namespace plasketon_agents::engine_version {
namespace {

std::uint64_t part_value(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass UINT64_MAX, so "18446744073709551616" counts as
    // 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> parts(std::string_view version) {
  // "1.2.3-rc1+b5" becomes "1.2.3". When there is no "-" or "+", npos keeps the whole text.
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const auto dot = version.find('.');
    numbers.push_back(part_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool older(std::string_view first, std::string_view second) {
  const auto a = parts(first);
  const auto b = parts(second);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  // All shared parts are equal, so the shorter list is older: "1.2" is older than "1.2.0".
  return a.size() < b.size();
}

}  // namespace plasketon_agents::engine_version

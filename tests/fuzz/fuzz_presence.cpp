// Agent presence files: the walk over the "run" folder that keeps the live sessions and deletes
// every other file, and the RFC 3339 reader of their time stamps.
#include <unistd.h>

#include <cstring>

#include "agents/presence.hpp"
#include "core/timestamp.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace json = plasketon_core::json;
namespace presence = plasketon_agents::presence;
using presence::Instant;

namespace {

// A fixed "now" so that a run can be repeated: 2025-03-14T09:26:53Z.
const Instant kNow = Instant(std::chrono::seconds(1741944413));

// Any instant that parses (and isn't clamped) is written back, to the second, as the same text.
void check_time(std::string_view text) {
  auto instant = presence::parse_rfc3339(text);
  if (!instant || *instant == Instant::max() || *instant == Instant::min()) return;
  const auto second = std::chrono::floor<std::chrono::seconds>(*instant);
  const std::string written = plasketon_core::timestamp::rfc3339(std::chrono::system_clock::time_point(second));
  auto again = presence::parse_rfc3339(written);
  FUZZ_REQUIRE(again && *again == second, "%s", written.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto run = fuzz::scratch() / "run";
  const auto file = run / "session.json";
  fuzz::put(file, text);

  const auto sessions = presence::live(run, kNow);
  const bool kept = ::access(file.c_str(), F_OK) == 0;
  std::optional<presence::Presence> expected;
  if (plasketon_core::utf8::valid(text) && !plasketon_core::utf8::blank(text)) {
    if (auto record = json::read<presence::Presence>(text)) {
      auto seen = presence::parse_rfc3339(record->seen);
      if (seen && *seen >= kNow - std::chrono::seconds(60)) expected = std::move(*record);
    }
  }
  if (expected) {
    FUZZ_REQUIRE(sessions.size() == 1 && sessions.front() == *expected);
    FUZZ_REQUIRE(kept, "a live session's file was deleted");
  } else {
    FUZZ_REQUIRE(sessions.empty());
    FUZZ_REQUIRE(!kept, "an unusable presence file was left behind");
  }

  check_time(text);
  if (expected) check_time(expected->seen);
  // An instant within nanoseconds' range (about 1824 to 2116), written and read back.
  if (size >= 8) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    count /= 2;  // room to round down to the second without leaving the range
    const auto second = std::chrono::floor<std::chrono::seconds>(Instant(std::chrono::nanoseconds(count)));
    const std::string written = plasketon_core::timestamp::rfc3339(std::chrono::system_clock::time_point(second));
    auto back = presence::parse_rfc3339(written);
    FUZZ_REQUIRE(back && *back == second, "%s", written.c_str());
  }
  return 0;
}

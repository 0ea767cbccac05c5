// Every record read from a file or an engine reply: read under the record rules, written, and
// read back equal; the record read agrees with the plain JSON value of the same text.
#include "agents/api.hpp"
#include "agents/host.hpp"
#include "agents/presence.hpp"
#include "agents/settings.hpp"
#include "agents/tray.hpp"
#include "core/index.hpp"
#include "core/note_view.hpp"
#include "tests/fuzz/support.hpp"
#include "tray/prefs.hpp"

namespace json = plasketon_core::json;

namespace {

// Records without their own == (the tray's preferences) compare by their members as written.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return json::to_value(a) == json::to_value(b);
  }
}

template <class T>
void check(std::string_view text, const std::expected<json::Value, json::Error>& value) {
  auto record = json::read<T>(text);
  if (!record) {
    FUZZ_REQUIRE(!record.error().message.empty());
    // Read from the plain value, where a repeated key has been folded into one, a record can
    // only be valid when the text repeats a key (the record's error may be another fault that
    // comes first, such as the wrong type in the earlier of the two values).
    if (value && json::from_value<T>(*value)) {
      auto members = json::detail::parse(text, true);
      FUZZ_REQUIRE(members && json::detail::convert<json::Value>(*members) != *members, "%s",
                   record.error().message.c_str());
    }
    return;
  }
  FUZZ_REQUIRE(value.has_value(), "a record was read from a text that isn't JSON");
  auto again = json::from_value<T>(*value);
  FUZZ_REQUIRE(again && same(*again, *record));
  for (auto written : {json::compact(*record), json::pretty(*record)}) {
    FUZZ_REQUIRE(written.has_value(), "%s", written.error().message.c_str());
    auto back = json::read<T>(*written);
    FUZZ_REQUIRE(back.has_value(), "%s\n%s", written->c_str(), back.error().message.c_str());
    FUZZ_REQUIRE(same(*back, *record), "%s", written->c_str());
  }
  // The array form: the members' values in declaration order read as the same record.
  json::Value members = json::Value::array();
  const json::Value object = json::to_value(*record);
  for (const auto& member : object) members.push_back(member);
  auto from_array = json::from_value<T>(members);
  FUZZ_REQUIRE(from_array && same(*from_array, *record), "%s", members.dump().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto value = json::parse(text);
  check<plasketon_agents::host::Endpoint>(text, value);
  check<plasketon_agents::presence::Presence>(text, value);
  check<plasketon_agents::tray::Launch>(text, value);
  check<plasketon_agents::settings::AgentSettings>(text, value);
  check<plasketon_tray::prefs::Prefs>(text, value);
  check<plasketon_agents::api::ApiError>(text, value);
  check<plasketon_core::index::NoteSummary>(text, value);
  check<plasketon_core::index::SearchQuery>(text, value);
  check<plasketon_core::NoteView>(text, value);
  check<plasketon_core::NewMemory>(text, value);

  auto error = plasketon_agents::api::read_error(text);
  auto direct = json::read<plasketon_agents::api::ApiError>(text);
  FUZZ_REQUIRE(error.has_value() == direct.has_value());
  return 0;
}

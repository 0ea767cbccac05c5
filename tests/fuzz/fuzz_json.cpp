// The strict JSON reader in both its modes: as a JSON value (a repeated key keeps its last value)
// and as the tree a record is read from (every member kept as written).
#include <cstring>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace json = plasketon_core::json;

namespace {

std::size_t depth(const json::Value& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depth(element));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto value = json::detail::parse(text, false);
  auto members = json::detail::parse(text, true);

  // Both modes accept the same documents; only the tree they build differs.
  FUZZ_REQUIRE(value.has_value() == members.has_value());
  if (!value) {
    FUZZ_REQUIRE(!value.error().message.empty());
    FUZZ_REQUIRE(value.error() == members.error());
    return 0;
  }
  // No JSON document holds a NUL byte: outside strings only white space may stand between
  // tokens, and inside them control characters must be escaped.
  FUZZ_REQUIRE(std::memchr(data, 0, size) == nullptr, "a document with a NUL byte was accepted");
  FUZZ_REQUIRE(depth(*value) <= 128);
  // The member-keeping tree, with repeated keys folded, is the value.
  FUZZ_REQUIRE(json::detail::convert<json::Value>(*members) == *value);

  // What is read can be written, and what is written reads back as the same value.
  for (int indent : {-1, 2}) {
    auto written = json::detail::dump(*value, indent);
    FUZZ_REQUIRE(written.has_value(), "%s", written.error().message.c_str());
    FUZZ_REQUIRE(plasketon_core::utf8::valid(*written));
    auto again = json::parse(*written);
    FUZZ_REQUIRE(again.has_value(), "%s", again.error().message.c_str());
    FUZZ_REQUIRE(*again == *value);
    auto rewritten = json::detail::dump(*again, indent);
    FUZZ_REQUIRE(rewritten && *rewritten == *written);
  }
  return 0;
}

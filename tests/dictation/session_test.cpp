// The session messages as the page receives them: compact JSON, "kind" first.
#include "dictation/session.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace de = plasketon_dictation::engine;

// Each case pairs an event with the exact compact text its json().dump() must give, and then
// checks that this text parses back to the same value.
TEST(SessionMessages, JsonTable) {
  // The NaN and infinity cases expect a value of 0, because JSON has no way to write either
  // number.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    de::Event event;
    const char* json;
  } cases[] = {
      {de::Event::level(0.25f), R"({"kind":"level","value":0.25})"},
      {de::Event::level(0.1f), R"({"kind":"level","value":0.1})"},
      {de::Event::level(1.0f / 3.0f), R"({"kind":"level","value":0.33333334})"},
      {de::Event::level(0.0f), R"({"kind":"level","value":0})"},
      {de::Event::level(1.0f), R"({"kind":"level","value":1})"},
      {de::Event::level(nan), R"({"kind":"level","value":0})"},
      {de::Event::level(infinity), R"({"kind":"level","value":0})"},
      {de::Event::text("Hello \"there\"", "and\nmore"),
       R"({"kind":"text","committed":"Hello \"there\"","partial":"and\nmore"})"},
      {de::Event::text("", ""), R"({"kind":"text","committed":"","partial":""})"},
      {de::Event::text("caf\xC3\xA9 \xFF", ""),
       "{\"kind\":\"text\",\"committed\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"partial\":\"\"}"},
      {de::Event::error("microphone error: No such device"),
       R"({"kind":"error","message":"microphone error: No such device"})"},
      {de::Event::end(), R"({"kind":"end"})"},
  };
  for (const auto& c : cases) {
    const auto json = c.event.json();
    // Comparing the whole string also fixes the key order, with "kind" first, and checks that
    // quotes and newlines come out escaped.
    EXPECT_EQ(json.dump(), c.json);
    // What the page reads back is the same value.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.dump()), json) << c.json;
  }
  // The level reads back as the same 32-bit float.
  for (float value : {0.25f, 0.1f, 1.0f / 3.0f, 0.87654321f, 1e-5f}) {
    // Floats are written with only as many digits as they need: 0.1f gives 0.1, and 1/3 gives
    // 0.33333334 rather than the longer digits of a double.
    const auto text = de::Event::level(value).json().dump();
    // Reading the value back as a float must give the exact bits of the original, so the digits
    // written must be enough to round-trip.
    EXPECT_EQ(nlohmann::json::parse(text)["value"].get<float>(), value) << text;
  }
}

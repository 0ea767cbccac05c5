// The pill's corner radius as the pages take it from the followed theme, for cutting the pill
// where it cannot be see-through.
#include <gtest/gtest.h>

#include <string>

#include "tray/page_radius.hpp"

namespace {

using plasketon_core::json::Value;

TEST(PagePillRadius, PlainLengthsOfAThemeThePagesFollow) {
  struct Case {
    const char* theme;  // JSON, or nullptr for no theme file
    std::optional<double> radius;
  };
  const std::string long_value = "   " + std::string(190, ' ') + "4px";  // 196 units: kept, trimmed
  const std::string too_long = std::string(197, ' ') + "4px";            // 200 units: dropped
  const std::string with_long = R"j({"base":"light","vars":{"radius-pill":")j" + long_value + "\"}}";
  const std::string with_too_long = R"j({"base":"light","vars":{"radius-pill":")j" + too_long + "\"}}";
  for (const auto& c : {
           // No theme, one the pages ignore, or none of its own: the pages' fully round ends.
           Case{nullptr, std::nullopt},
           Case{"null", std::nullopt},
           Case{R"j({"vars":{"radius-pill":"4px"}})j", std::nullopt},
           Case{R"j({"base":"sepia","vars":{"radius-pill":"4px"}})j", std::nullopt},
           Case{R"j({"base":"dark"})j", std::nullopt},
           Case{R"j({"base":"dark","vars":{"radius":"4px"}})j", std::nullopt},
           Case{R"j({"base":"dark","vars":{"radius-pill":4}})j", std::nullopt},
           // Plain lengths, as the pages trim them.
           Case{R"j({"base":"dark","vars":{"radius-pill":"4px"}})j", 4.0},
           Case{R"j({"base":"light","vars":{"radius-pill":" 6.5PX\t"}})j", 6.5},
           Case{R"j({"base":"light","vars":{"radius-pill":"+.5px"}})j", 0.5},
           Case{R"j({"base":"light","vars":{"radius-pill":"0"}})j", 0.0},
           Case{R"j({"base":"light","vars":{"radius-pill":"0px"}})j", 0.0},
           Case{R"j({"base":"light","vars":{"radius-pill":"999px"}})j", 999.0},
           Case{with_long.c_str(), 4.0},
           // A negative length leaves the corners square.
           Case{R"j({"base":"light","vars":{"radius-pill":"-3px"}})j", 0.0},
           // Values the pages drop keep their own.
           Case{with_too_long.c_str(), std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"4px;"}})j", std::nullopt},
           // Other values are not worked out here: the ends stay fully round.
           Case{R"j({"base":"light","vars":{"radius-pill":"calc(2px * 3)"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"var(--radius-lg)"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"1em"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"50%"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"4"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"4.px"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"4px 2px"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"1e1px"}})j", std::nullopt},
           Case{R"j({"base":"light","vars":{"radius-pill":"px"}})j", std::nullopt},
       }) {
    std::optional<Value> theme;
    if (c.theme != nullptr) theme = Value::parse(c.theme);
    EXPECT_EQ(plasketon_tray::page_radius::pill(theme), c.radius) << (c.theme ? c.theme : "no theme");
  }
}

}  // namespace

// The quick window's colour before its page paints: the colour the page will fill it with.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "tray/page_colour.hpp"

namespace {

using plasketon_core::json::Value;

std::string hex(const plasketon_shell::Rgba& c) {
  return fmt::format("#{:02x}{:02x}{:02x}/{}", c.red, c.green, c.blue, c.alpha);
}

TEST(QuickPageColour, FollowsTheThemeTheDesktopPreferenceOtherwise) {
  struct Case {
    const char* theme;  // JSON, or nullptr for no theme file
    bool prefers_dark;
    const char* colour;
  };
  for (const auto& c : {
           // No theme, or one the pages ignore: the built-in look of the desktop's preference.
           Case{nullptr, true, "#111111/255"},
           Case{nullptr, false, "#f4f4f2/255"},
           Case{"null", true, "#111111/255"},
           Case{R"j({"base":"sepia"})j", false, "#f4f4f2/255"},
           Case{R"j({"base":1})j", true, "#111111/255"},
           // A followed theme wins over the preference.
           Case{R"j({"base":"dark"})j", false, "#111111/255"},
           Case{R"j({"base":"light"})j", true, "#f4f4f2/255"},
           // Its own colours, the frame's first, then what it is made of.
           Case{R"j({"base":"dark","vars":{"gray-1":"#0c0d24"}})j", false, "#0c0d24/255"},
           Case{R"j({"base":"light","vars":{"gray-1":"#F4F2EC","surface":" #abc "}})j", false, "#aabbcc/255"},
           Case{R"j({"base":"dark","vars":{"surface":"#222222","bg-raised":"#123456"}})j", false, "#123456/255"},
           // Values that are not plain colours are passed over.
           Case{R"j({"base":"dark","vars":{"bg-raised":"var(--gray-2)","gray-1":"#101712"}})j", false, "#101712/255"},
           Case{R"j({"base":"light","vars":{"gray-1":"rgba(1,2,3,0.5)"}})j", true, "#f4f4f2/255"},
           Case{R"j({"base":"light","vars":{"gray-1":"#12345"}})j", true, "#f4f4f2/255"},
           Case{R"j({"base":"light","vars":["#000000"]})j", true, "#f4f4f2/255"},
       }) {
    std::optional<Value> theme;
    if (c.theme != nullptr) theme = Value::parse(c.theme);
    EXPECT_EQ(hex(plasketon_tray::page_colour::raised(theme, c.prefers_dark)), c.colour)
        << (c.theme ? c.theme : "no theme") << " prefers dark " << c.prefers_dark;
  }
}

}  // namespace

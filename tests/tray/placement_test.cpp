// Where the quick window and the overlay pill go on a monitor.
#include <gtest/gtest.h>

#include "testkit.hpp"
#include "tray/pill.hpp"
#include "tray/quick.hpp"

#include <fmt/core.h>

namespace {

using plasketon_shell::Monitor;
using plasketon_shell::Rect;

Monitor monitor(Rect work_area, double scale) {
  Monitor m;
  m.work_area = work_area;
  m.scale_factor = scale;
  return m;
}

// A monitor's work area and scale, the window's size and where it goes.
struct Case {
  Rect area;
  double scale;
  std::uint32_t width, height;
  std::int32_t x, y;
};

TEST(QuickPlacement, WorkedPlacements) {
  for (const auto& c :
       {Case{{0, 27, 1920, 1053}, 1, 600, 900, 660, 84}, Case{{0, 0, 1366, 768}, 1, 600, 736, 383, 16},
        Case{{0, 0, 3840, 2160}, 2, 1200, 1800, 1320, 168}, Case{{1920, 0, 1280, 1024}, 1.25, 750, 984, 2185, 20},
        // Too small for any window: the size is held at zero, never wrapped.
        Case{{-100, -50, 20, 20}, 1, 0, 0, -84, -34}}) {
    auto place = plasketon_tray::quick::placement(monitor(c.area, c.scale));
    EXPECT_EQ(place.size.width, c.width) << c.area.width;
    EXPECT_EQ(place.size.height, c.height) << c.area.width;
    EXPECT_EQ(place.position.x, c.x) << c.area.width;
    EXPECT_EQ(place.position.y, c.y) << c.area.width;
  }
}

TEST(PillPlacement, WorkedPlacements) {
  for (const auto& c :
       {Case{{0, 27, 1920, 1053}, 1, 160, 48, 880, 1022}, Case{{0, 0, 3840, 2160}, 2, 320, 96, 1760, 2044},
        Case{{0, 0, 1366, 768}, 1.25, 201, 61, 582, 694},
        // Wider than the work area: centred all the same, the division toward zero.
        Case{{0, 0, 100, 100}, 1, 301, 10, -100, 80}}) {
    auto at = plasketon_tray::pill::position(monitor(c.area, c.scale), c.width, c.height);
    ASSERT_TRUE(at.has_value()) << at.error();
    EXPECT_EQ(at->x, c.x) << c.width;
    EXPECT_EQ(at->y, c.y) << c.width;
  }
}

TEST(PillPlacement, SizesThatWouldWrapOrVanishAreRefused) {
  struct Case {
    std::uint32_t width, height;
  };
  auto screen = monitor({0, 0, 1920, 1080}, 1);
  for (const auto& [width, height] : {Case{0, 48}, Case{160, 0}, Case{4294967295u, 48}, Case{160, 4294967295u},
                                      Case{160, 2147483647u}, Case{2147483648u, 48}}) {
    auto at = plasketon_tray::pill::position(screen, width, height);
    ASSERT_FALSE(at.has_value()) << width << "x" << height;
    EXPECT_EQ(at.error(), fmt::format("the overlay can't be {} by {} pixels", width, height));
  }
  // The largest that still fits the arithmetic.
  EXPECT_TRUE(plasketon_tray::pill::position(screen, 2147483647u, 48).has_value());
}

TEST(PillSession, WaylandByEitherVariable) {
  struct Case {
    std::optional<std::string> wayland_display, session_type;
    bool wayland;
  };
  for (const auto& c :
       {Case{std::nullopt, std::nullopt, false}, Case{"", std::nullopt, true}, Case{"wayland-0", "x11", true},
        Case{std::nullopt, "wayland", true}, Case{std::nullopt, "Wayland", false}, Case{std::nullopt, "x11", false}}) {
    testkit::ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
    testkit::ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(plasketon_tray::pill::wayland(), c.wayland)
        << c.wayland_display.value_or("(unset)") << " " << c.session_type.value_or("(unset)");
  }
}

}  // namespace

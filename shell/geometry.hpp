#pragma once
// Sizes and positions of windows and monitors.
#include <cstdint>

namespace plasketon_shell {

struct LogicalSize {
  double width = 0, height = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};

struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

}  // namespace plasketon_shell

#pragma once
// Desktop queries: monitors and the pointer. Callable from any thread; the main thread answers.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/geometry.hpp"

namespace plasketon_shell {

struct CursorPosition {
  double x = 0, y = 0;  // physical pixels
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // physical pixels
  PhysicalSize size;          // physical pixels
  Rect work_area;             // the part panels and docks leave free, physical pixels
  double scale_factor = 1.0;  // physical pixels per logical pixel
};

std::expected<CursorPosition, ShellError> cursor_position();
std::expected<std::optional<Monitor>, ShellError> monitor_from_point(double x, double y);
std::expected<std::optional<Monitor>, ShellError> primary_monitor();
std::expected<std::vector<Monitor>, ShellError> available_monitors();

}  // namespace plasketon_shell

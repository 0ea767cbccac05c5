/*
 * Answers monitor and pointer queries by running GDK calls on the main thread through call. Each
 * result is converted from GDK's logical coordinates to physical pixels by multiplying with the
 * scale factor. describe turns one GdkMonitor into a Monitor. The query functions either walk the
 * default display's monitors or ask for the primary one, and none of them returns the error side.
 */
#include "shell/monitor.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "shell/main_thread.hpp"

namespace plasketon_shell {

namespace {

// Pointer coordinates span the whole screen, so they are scaled with the first monitor's factor,
// or with 1 when there is no monitor.
int display_scale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return first != nullptr ? std::max(1, gdk_monitor_get_scale_factor(first)) : 1;
}

Monitor describe(GdkMonitor* monitor) {
  // At least 1, so a zero factor can't collapse every size to 0.
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  // Clamps negative products to 0 before the unsigned cast, so -1 doesn't wrap to 4294967295.
  auto u = [](int v) { return static_cast<std::uint32_t>(std::max(0, v)); };
  // For example, a monitor at logical (1920, 0) of 1280x720 with scale 2 gives position (3840, 0)
  // and size 2560x1440.
  return Monitor{
      .name = model != nullptr ? model : "",
      .position = {geometry.x * scale, geometry.y * scale},
      .size = {u(geometry.width * scale), u(geometry.height * scale)},
      .work_area = {work.x * scale, work.y * scale, u(work.width * scale), u(work.height * scale)},
      .scale_factor = static_cast<double>(scale),
  };
}

}  // namespace

std::expected<CursorPosition, ShellError> cursor_position() {
  return call([]() -> std::expected<CursorPosition, ShellError> {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    int scale = display_scale();
    return CursorPosition{x * scale, y * scale};
  });
}

std::expected<std::optional<Monitor>, ShellError> monitor_from_point(double x, double y) {
  return call([x, y]() -> std::expected<std::optional<Monitor>, ShellError> {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      Monitor monitor = describe(gdk_display_get_monitor(display, i));
      double left = monitor.position.x, top = monitor.position.y;
      // A half-open test on physical coordinates: with a monitor at x 0 and width 1920, x = 1920
      // falls outside it and into the next monitor.
      if (x >= left && y >= top && x < left + monitor.size.width && y < top + monitor.size.height) return monitor;
    }
    return std::nullopt;
  });
}

std::expected<std::optional<Monitor>, ShellError> primary_monitor() {
  return call([]() -> std::expected<std::optional<Monitor>, ShellError> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    // No primary monitor gives an empty optional, not an error.
    if (monitor == nullptr) return std::nullopt;
    return describe(monitor);
  });
}

std::expected<std::vector<Monitor>, ShellError> available_monitors() {
  return call([]() -> std::expected<std::vector<Monitor>, ShellError> {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(describe(gdk_display_get_monitor(display, i)));
    return all;
  });
}

}  // namespace plasketon_shell

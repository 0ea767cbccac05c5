#include "shell/window.hpp"

namespace plasketon_shell {
namespace detail {
struct WindowCore {
  std::string label;
};
}  // namespace detail

namespace {
std::unexpected<ShellError> closed(const Window& w) {
  return std::unexpected(ShellError(ShellError::Kind::WindowClosed, w.label()));
}
}  // namespace

const std::string& Window::label() const { return core_->label; }
bool Window::alive() const { return false; }
std::expected<void, ShellError> Window::show() const { return closed(*this); }
std::expected<void, ShellError> Window::hide() const { return closed(*this); }
std::expected<void, ShellError> Window::unminimise() const { return closed(*this); }
std::expected<void, ShellError> Window::focus() const { return closed(*this); }
std::expected<void, ShellError> Window::centre() const { return closed(*this); }
std::expected<void, ShellError> Window::set_size(PhysicalSize) const { return closed(*this); }
std::expected<void, ShellError> Window::set_position(PhysicalPosition) const { return closed(*this); }
std::expected<bool, ShellError> Window::is_visible() const { return closed(*this); }
std::expected<bool, ShellError> Window::is_focused() const { return closed(*this); }
std::expected<bool, ShellError> Window::is_minimised() const { return closed(*this); }
std::expected<PhysicalSize, ShellError> Window::outer_size() const { return closed(*this); }
std::expected<PhysicalSize, ShellError> Window::inner_size() const { return closed(*this); }
std::expected<PhysicalPosition, ShellError> Window::outer_position() const { return closed(*this); }
std::expected<double, ShellError> Window::scale_factor() const { return closed(*this); }
std::expected<void, ShellError> Window::eval(std::string) const { return closed(*this); }

std::expected<Window, ShellError> create_window(const WindowOptions&) {
  return std::unexpected(ShellError(ShellError::Kind::WebEngine, "not yet available"));
}
std::optional<Window> find_window(std::string_view) { return std::nullopt; }
std::vector<Window> windows() { return {}; }
std::expected<CursorPosition, ShellError> cursor_position() { return CursorPosition{}; }
std::expected<std::optional<Monitor>, ShellError> monitor_from_point(double, double) { return std::nullopt; }
std::expected<std::optional<Monitor>, ShellError> primary_monitor() { return std::nullopt; }
std::expected<std::vector<Monitor>, ShellError> available_monitors() { return std::vector<Monitor>{}; }

}  // namespace plasketon_shell

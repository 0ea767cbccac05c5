#pragma once
// Windows: a GTK window holding one webview that shows a page of the application's own assets.
// Windows are found by label. Every operation may be called from any thread: queries and
// building wait for the main thread's answer, requests (show, hide, focus, size, position...)
// are posted to it and return at once.
//
// When the window manager closes a window it is destroyed, unless the window has a close handler:
// its label is free again, find_window no longer finds it, and operations on old handles fail with
// ShellError::Kind::WindowClosed. Closing the last window makes an exit request without a status
// (see App).
//
// A page whose web process ends (it crashed, or was killed) is loaded again at once in a new one;
// when that process has already ended kMaxRestarts times within kRestartSpan, the page is left
// unloaded instead, until revive(), so that a process that dies as it starts is not restarted in
// a tight loop. The window's owner hears of each through its page-end handler.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"
#include "shell/geometry.hpp"

namespace plasketon_shell {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

class Window;

inline constexpr int kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartSpan{60};

// What became of the page a window showed.
enum class PageEnd {
  Reloaded,      // it is being loaded afresh: a reload or a navigation of its own, or a new view
  ProcessEnded,  // its web process ended; it is being loaded again in a new one
  Renewed,       // its web process was ended on purpose (renew_process); it is being loaded again in a new one
  GivenUp,       // its web process ended once more than kMaxRestarts allow: it is left unloaded
  Destroyed,     // the window is destroyed
};

struct WindowOptions {
  std::string label;
  std::string page;  // a path of the application's assets, e.g. "quick.html"
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  bool resizable = true;
  bool visible = true;         // shown as soon as it is built
  bool decorations = true;     // title bar and border from the window manager
  bool always_on_top = false;  // kept above other windows, and above a dock (panel) that comes over it
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool transparent = false;        // window and webview draw on a transparent background
  bool focus_on_show = true;       // takes the focus when it appears
  bool accept_focus = true;        // can take the focus at all (a click on it included)
  std::optional<Rgba> background;  // window and webview background colour
  // A transparent window on a screen that nothing composites cannot show what lies behind it
  // (the X server shows its transparent pixels as black): there it is painted with this opaque
  // colour under the page instead, and cut to the shape given by set_shape. It switches back and
  // forth as a compositing manager starts or stops, each switch loading its page afresh.
  std::optional<Rgba> uncomposited_background;
  // Called on the main thread when the window manager asks to close the window (and by close()).
  // With a handler the window stays as it is and the handler decides; without one it is destroyed.
  std::function<void(const Window&)> on_close_request;
  // Called on the main thread when the page the window shows goes away.
  std::function<void(const Window&, PageEnd)> on_page_end;
};

namespace detail {
struct WindowCore;
}

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  // Whether the window still exists (the window manager has not closed it).
  bool alive() const;

  // Requests, posted to the main thread.
  std::expected<void, ShellError> show() const;
  std::expected<void, ShellError> hide() const;
  std::expected<void, ShellError> unminimise() const;
  std::expected<void, ShellError> focus() const;
  std::expected<void, ShellError> centre() const;
  // Inner size (the page's area) in physical pixels. Works for non-resizable windows too.
  std::expected<void, ShellError> set_size(PhysicalSize size) const;
  // Outer position (the frame's top-left corner) in physical pixels.
  std::expected<void, ShellError> set_position(PhysicalPosition position) const;

  // The rounded rectangle (physical pixels, inside the window, with its corner radius) that a
  // window with an uncomposited background is cut to, for drawing and for input, while nothing
  // composites the screen; outside it the desktop shows and takes the clicks.
  std::expected<void, ShellError> set_shape(Rect shape, std::uint32_t radius) const;
  // A new background colour (window and webview) for a window built with one; the X server
  // shows it when the window is next mapped, until GTK has drawn.
  std::expected<void, ShellError> set_background(Rgba colour) const;
  // A new colour for a window with an uncomposited background.
  std::expected<void, ShellError> set_uncomposited_background(Rgba colour) const;

  // Closes the window as the window manager's close button does: it is then destroyed, or its
  // close handler runs.
  std::expected<void, ShellError> close() const;
  // Waits, at most bound, until every key the window has taken so far has reached its page: the
  // web engine hands keys over one at a time, and a page busy on a loaded machine may be some way
  // behind. Whether they have. Not on the main thread, which hands them over.
  std::expected<bool, ShellError> settle_input(std::chrono::milliseconds bound) const;
  // Loads the page again when it was left unloaded after its web process kept ending (and counts
  // the process's ends afresh); nothing otherwise.
  std::expected<void, ShellError> revive() const;
  // Ends the web process that runs the window's page, which gives back all the memory it holds:
  // the page, and the page of every window that shares the process, is loaded again at once in a
  // new one (PageEnd::Renewed), without counting as a process that ended by fault.
  std::expected<void, ShellError> renew_process() const;

  // Queries, answered by the main thread.
  std::expected<bool, ShellError> is_visible() const;
  // Asks the X server which window has the input focus (GTK's own notion is wrong while a
  // global key grab is active).
  std::expected<bool, ShellError> is_focused() const;
  std::expected<PhysicalSize, ShellError> outer_size() const;
  std::expected<PhysicalPosition, ShellError> outer_position() const;
  // The toplevel's X window once GTK has made it (the window has been shown); 0 before, and off
  // X11.
  std::expected<std::uint32_t, ShellError> x11_id() const;

  // Runs script in the window's page (on the main thread, in order with events and channel
  // messages).
  std::expected<void, ShellError> eval(std::string script) const;

  const std::shared_ptr<detail::WindowCore>& core() const { return core_; }
  friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

// Builds a window (and, the first time, brings up the web engine). Fails when a window with
// that label exists or the web engine cannot start.
std::expected<Window, ShellError> create_window(const WindowOptions& options);

// The open window with this label, if any.
std::optional<Window> find_window(std::string_view label);
// Every open window.
std::vector<Window> windows();

// Waits, at most `bound`, until the site data that the web engine holds for the pages (what they
// stored in local storage) is on disk. Any thread; true at once when no web engine runs.
bool settle_site_data(std::chrono::milliseconds bound);

}  // namespace plasketon_shell

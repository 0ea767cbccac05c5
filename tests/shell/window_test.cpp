// Windows: visibility, size and position in physical pixels, focus as the X server sees it,
// desktop queries, and a closed window's label free for a new one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"
#include "shell/monitor.hpp"
#include "shell/window.hpp"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>

using namespace shell_test;
using plasketon_shell::PhysicalPosition;
using plasketon_shell::PhysicalSize;

namespace {

// Records a non-fatal failure carrying the error's message when the result holds an error, then
// returns a default T so the test goes on.
template <class T>
T value(const std::expected<T, plasketon_shell::ShellError>& result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result.value_or(T{});
}

// The X server and window manager apply changes asynchronously, so checks pump the main loop for
// up to 15 seconds until they hold.
bool eventually(const std::function<bool()>& check) { return pump_until(check, std::chrono::seconds(15)); }

}  // namespace

TEST(Window, ShowHideSizeAndPosition) {
  auto window = open_page("quick", {.size = {600, 900}, .resizable = false, .visible = false, .decorations = false});
  EXPECT_FALSE(value(window.is_visible()));
  // Size and position are set while the window is hidden; the checks after show() wait until the
  // server reports both.
  ASSERT_TRUE(window.set_size(PhysicalSize{320, 96}));
  ASSERT_TRUE(window.set_position(PhysicalPosition{200, 150}));
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(eventually([&] { return value(window.is_visible()); }));
  EXPECT_TRUE(eventually([&] {
    auto size = value(window.outer_size());
    return size.width == 320 && size.height == 96;
  })) << "outer size "
      << value(window.outer_size()).width << "x" << value(window.outer_size()).height;
  EXPECT_TRUE(eventually([&] {
    auto at = value(window.outer_position());
    return at.x == 200 && at.y == 150;
  })) << "at "
      << value(window.outer_position()).x << "," << value(window.outer_position()).y;

  ASSERT_TRUE(window.hide());
  EXPECT_TRUE(eventually([&] { return !value(window.is_visible()); }));

  // Windows that set no icon of their own show the application's default icon.
  GList* icons = gtk_window_get_default_icon_list();
  // The application's default icon list must hold exactly one 32x32 pixbuf with alpha.
  ASSERT_EQ(g_list_length(icons), 1u);
  auto* icon = static_cast<GdkPixbuf*>(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  g_list_free(icons);
}

TEST(Window, FocusIsWhatTheXServerSaysEvenDuringAKeyGrab) {
  auto first = open_page("quick", {.size = {300, 200}});
  auto second = open_page("pill", {.size = {300, 200}});
  ASSERT_TRUE(first.focus());
  // Both conditions must hold together, so the focus has moved rather than merely been given.
  EXPECT_TRUE(eventually([&] { return value(first.is_focused()) && !value(second.is_focused()); }));
  ASSERT_TRUE(second.focus());
  EXPECT_TRUE(eventually([&] { return value(second.is_focused()) && !value(first.is_focused()); }));

  // Another client grabs the keyboard, as the global-shortcut listener does while a key is down.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  // XSync makes sure the grab has reached the server before the shell's events are pumped.
  XSync(other, False);
  // Gives any focus events caused by the grab 300 ms to arrive; the focus must still be reported
  // on the second window.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(value(second.is_focused()));
  EXPECT_FALSE(value(first.is_focused()));
  XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
}

TEST(Window, DesktopQueries) {
  test_app();
  auto monitors = value(plasketon_shell::available_monitors());
  ASSERT_FALSE(monitors.empty());
  auto primary = value(plasketon_shell::primary_monitor());
  ASSERT_TRUE(primary.has_value());
  // The expected numbers describe the test display: one 1920x1080 monitor at scale 1, which holds
  // (10, 10) but not (-5000, -5000).
  EXPECT_EQ(primary->size.width, 1920u);
  EXPECT_EQ(primary->size.height, 1080u);
  EXPECT_EQ(primary->scale_factor, 1.0);
  EXPECT_TRUE(value(plasketon_shell::monitor_from_point(10, 10)).has_value());
  EXPECT_FALSE(value(plasketon_shell::monitor_from_point(-5000, -5000)).has_value());

  // Moves the pointer through the X server; a failing or absent xdotool fails the test here.
  ASSERT_EQ(std::system("xdotool mousemove 123 456"), 0);
  EXPECT_TRUE(eventually([] {
    auto at = value(plasketon_shell::cursor_position());
    return at.x == 123 && at.y == 456;
  }));
}

TEST(Window, AClosedWindowFreesItsLabelAndAsksToExitWithoutAStatus) {
  auto window = open_page("quick");
  // Every other window is closed, so that closing quick later closes the last window; their close
  // results are ignored.
  for (const auto& other : plasketon_shell::windows()) {
    if (!(other == window)) (void)other.close();
  }
  ASSERT_TRUE(eventually([] { return plasketon_shell::windows().size() == 1; }));
  ASSERT_TRUE(plasketon_shell::find_window("quick").has_value());
  // A label already in use is refused with this message.
  auto again = plasketon_shell::create_window({.label = "quick", .page = "index.html"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "a window labelled quick exists already");

  // Read before the close, so the count is compared relative to earlier tests.
  int before = recorder().exit_requests_without_status.load();
  ASSERT_TRUE(window.close());
  EXPECT_TRUE(eventually([&] { return !window.alive(); }));
  EXPECT_FALSE(plasketon_shell::find_window("quick").has_value());
  // Closing the last window must ask for exit without a status exactly once.
  EXPECT_EQ(recorder().exit_requests_without_status.load(), before + 1) << "the last window closed";
  // A closed window's handle still exists, but every call on it returns an error.
  ASSERT_FALSE(window.show().has_value());
  EXPECT_EQ(window.is_visible().error().message(), "the window quick is closed");

  // The label builds a fresh window with a fresh page.
  auto rebuilt = open_page("quick");
  EXPECT_TRUE(rebuilt.alive());
  // The rebuilt window is a different handle from the closed one.
  EXPECT_FALSE(rebuilt == window);
}

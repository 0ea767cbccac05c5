/*
 * Three X11 helpers for a GDK window, each returning a neutral value (false, 0 or
 * GDK_CURRENT_TIME) when the window is null or not an X11 window. The focus check asks the server
 * for the focused window and climbs its parents until it meets ours, reaches the root, or has
 * taken 64 steps.
 */
#include "shell/x11_focus.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace plasketon_shell {

bool x11_has_input_focus(GdkWindow* toplevel) {
  if (toplevel == nullptr || !GDK_IS_X11_WINDOW(toplevel)) return false;
  GdkDisplay* display = gdk_window_get_display(toplevel);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  ::Window ours = gdk_x11_window_get_xid(toplevel);

  // Errors are trapped and dropped, since a window on the parent chain can be destroyed between
  // requests.
  gdk_x11_display_error_trap_push(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  bool found = false;
  // The focus may sit on a child of our window; walk up to the root.
  for (int depth = 0; focus > PointerRoot && depth < 64; ++depth) {
    if (focus == ours) {
      found = true;
      break;
    }
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(xdisplay, focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

std::uint32_t x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return static_cast<std::uint32_t>(gdk_x11_window_get_xid(window));
}

unsigned x11_server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace plasketon_shell

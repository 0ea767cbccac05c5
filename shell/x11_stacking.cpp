/*
 * Keeps a GTK window stacked over docks that overlap it, by watching the root window's stacking
 * list. keep_above_docks subscribes to root property changes and installs a filter. Each change to
 * _NET_CLIENT_LIST_STACKING runs dock_over, which walks the list bottom to top looking for docks
 * above and overlapping the window. restack_above then asks the window manager to put the window
 * over the topmost one. The filter is removed when the window is destroyed.
 */
#include "shell/x11_stacking.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace plasketon_shell {
namespace {

// A window property of 32-bit items (atoms, windows), or none.
std::vector<unsigned long> property(Display* display, ::Window window, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length argument counts 32-bit units, so at most 4096 items are read; a missing property,
  // another type or another format leaves the result empty.
  if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && actual == type && format == 32) {
    // Xlib hands format-32 data back as an array of C longs, hence unsigned long rather than a
    // 32-bit type.
    auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

// The window's frame on the screen, as the window manager shows it.
GdkRectangle frame_of(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  // An unviewable or vanished window gives an empty rectangle, which overlaps nothing in
  // dock_over.
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// The topmost dock stacked above the window that covers part of it, or 0.
::Window dock_over(GdkWindow* surface) {
  GdkDisplay* gdk_display = gdk_window_get_display(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  ::Window ours = gdk_x11_window_get_xid(surface);
  ::Window root = gdk_x11_window_get_xid(gdk_screen_get_root_window(gdk_window_get_screen(surface)));
  Atom stacking = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_CLIENT_LIST_STACKING");
  Atom type = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_WINDOW_TYPE");
  Atom dock = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_WINDOW_TYPE_DOCK");

  GdkRectangle own{};
  gdk_window_get_frame_extents(surface, &own);
  ::Window covering = 0;
  // Trapped because any window in the list can disappear while it is being queried.
  gdk_x11_display_error_trap_push(gdk_display);
  // Bottom to top: what comes after our window is above it.
  auto order = property(display, root, stacking, XA_WINDOW);
  bool above = false;
  for (auto window : order) {
    if (window == ours) {
      above = true;
      continue;
    }
    if (!above) continue;
    auto types = property(display, window, type, XA_ATOM);
    if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
    GdkRectangle theirs = frame_of(display, window);
    // Later matches overwrite earlier ones, so the last overlapping dock, the topmost, is
    // returned.
    if (gdk_rectangle_intersect(&own, &theirs, nullptr)) covering = window;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return covering;
}

// Asks the window manager to stack the window right above the dock, as a pager would (window
// managers honour a pager's request where they may refuse a program's own); a plain raise where
// it takes no such request.
void restack_above(GdkWindow* surface, ::Window dock) {
  GdkScreen* screen = gdk_window_get_screen(surface);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_RESTACK_WINDOW"))) {
    gdk_window_raise(surface);
    return;
  }
  GdkDisplay* gdk_display = gdk_window_get_display(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(surface);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_RESTACK_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // a pager
  // The second item names the sibling and the third the stack mode, placing the window directly
  // above the dock.
  event.xclient.data.l[1] = static_cast<long>(dock);
  event.xclient.data.l[2] = Above;
  // Client messages for the window manager go to the root window with the substructure masks,
  // where it listens for them.
  XSendEvent(display, gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  auto* window = static_cast<GtkWidget*>(data);
  GdkWindow* surface = gtk_widget_get_window(window);
  // Unrealized or unmapped windows are left alone.
  if (surface == nullptr || !gtk_widget_get_mapped(window)) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_window_get_display(surface);
  if (event->xproperty.atom != gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING")) {
    return GDK_FILTER_CONTINUE;
  }
  // Once no overlapping dock sits above the window, dock_over returns 0, so the stacking change
  // caused by our own restack sends no further request.
  if (::Window dock = dock_over(surface)) restack_above(surface, dock);
  // Always continue, so GDK still handles the property change itself.
  return GDK_FILTER_CONTINUE;
}

void on_destroy(GtkWidget* window, gpointer) {
  // The same function and data pointer as in keep_above_docks are needed to match the filter that
  // was added.
  gdk_window_remove_filter(gdk_screen_get_root_window(gtk_widget_get_screen(window)), &on_root_event, window);
}

}  // namespace

void keep_above_docks(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!GDK_IS_X11_SCREEN(screen)) return;
  GdkWindow* root = gdk_screen_get_root_window(screen);
  // Existing root event bits are kept and property changes added; without them no PropertyNotify
  // arrives.
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, &on_root_event, window);
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), nullptr);
}

}  // namespace plasketon_shell

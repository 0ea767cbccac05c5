#pragma once
// Asks the X server which window has the input focus. GTK's own "is-active" stays false while
// another client (our global-shortcut listener) holds a key grab; the server knows better.
#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace plasketon_shell {

// Whether the X input focus is on toplevel or one of its descendants. Main thread only.
bool x11_has_input_focus(GdkWindow* toplevel);

// The X window of window (an X11 window); 0 for none, and off X11.
std::uint32_t x11_window_id(GdkWindow* window);

// The X server's current time, for focus requests that window managers honour.
unsigned x11_server_time(GdkWindow* window);

}  // namespace plasketon_shell

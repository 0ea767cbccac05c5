#pragma once
// Asks the X server which window has the input focus. GTK's own "is-active" stays false while
// another client (our global-shortcut listener) holds a key grab; the server knows better.
typedef struct _GdkWindow GdkWindow;

namespace plasketon_shell {

// Whether the X input focus is on toplevel or one of its descendants. Main thread only.
bool x11_has_input_focus(GdkWindow* toplevel);

// The X server's current time, for focus requests that window managers honour.
unsigned x11_server_time(GdkWindow* window);

}  // namespace plasketon_shell

#pragma once
// Keys that the shortcut listener caught from the X server, as the key events GDK would have made
// of them had they come to one of our windows.
#include "shell/shortcuts.hpp"

typedef struct _GdkWindow GdkWindow;
typedef union _GdkEvent GdkEvent;

namespace plasketon_shell {

// A key press or release event on window (an X11 window), to be freed with gdk_event_free; null
// off X11. Main thread only.
GdkEvent* x11_key_event(GdkWindow* window, const CaughtKey& key);

}  // namespace plasketon_shell

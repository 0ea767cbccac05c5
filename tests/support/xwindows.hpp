#pragma once
// Windows on an X server, found as a person finds them: by their title.
#include <string>

// Xlib's own declaration, without its header, whose macros (None, Status...) clash with names
// in the headers of whoever includes this one.
typedef struct _XDisplay Display;

namespace testkit::xwindows {

// The window's title (WM_NAME); empty when it has none.
std::string title(Display* display, unsigned long window);

// Whether the window is mapped and all its ancestors too (what the screen can show).
bool viewable(Display* display, unsigned long window);

// The first window below `from` (the root window when 0), depth first, whose title is `wanted`;
// 0 when there is none.
unsigned long find(Display* display, const std::string& wanted, unsigned long from = 0);

// The same, among viewable windows only: a window that was hidden is not found.
unsigned long find_shown(Display* display, const std::string& wanted, unsigned long from = 0);

}  // namespace testkit::xwindows

#include "xwindows.hpp"

#include <X11/Xlib.h>

namespace testkit::xwindows {

std::string title(Display* display, unsigned long window) {
  char* name = nullptr;
  std::string text;
  if (XFetchName(display, window, &name) && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

unsigned long find(Display* display, const std::string& wanted, unsigned long from) {
  if (from == 0) from = DefaultRootWindow(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    found = title(display, children[i]) == wanted ? children[i] : find(display, wanted, children[i]);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace testkit::xwindows

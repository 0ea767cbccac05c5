/*
 * Finds X windows by exact title, walking the window tree depth first from the root or a given
 * window, optionally only those that are viewable.
 */
#include "xwindows.hpp"

#include <X11/Xlib.h>

namespace testkit::xwindows {

std::string title(Display* display, unsigned long window) {
  char* name = nullptr;
  std::string text;
  // The result stays empty when the window has no name or the fetch fails.
  if (XFetchName(display, window, &name) && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

bool viewable(Display* display, unsigned long window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
}

namespace {

// Returns 0 when nothing matches. A child whose title matches but is not viewable with shown_only
// set is searched below rather than taken.
unsigned long search(Display* display, const std::string& wanted, unsigned long from, bool shown_only) {
  if (from == 0) from = DefaultRootWindow(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // Stops at the first match, taking children in the order XQueryTree gives them and each child's
  // subtree before its next sibling.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    if (title(display, children[i]) == wanted && (!shown_only || viewable(display, children[i]))) {
      found = children[i];
    } else {
      found = search(display, wanted, children[i], shown_only);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

unsigned long find(Display* display, const std::string& wanted, unsigned long from) {
  return search(display, wanted, from, false);
}

unsigned long find_shown(Display* display, const std::string& wanted, unsigned long from) {
  return search(display, wanted, from, true);
}

}  // namespace testkit::xwindows

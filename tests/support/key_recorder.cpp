/*
 * An X client of its own that records typed text: the constructor opens a connection, creates a
 * simple window that takes input focus and selects only key presses, and queues its mapping.
 * make() flushes those requests and starts one thread that drains the connection's events,
 * appending the text of each key press under a mutex that text() also takes. The destructor stops
 * and joins that thread before closing the connection. keycode() and keyboard_grabbed() each use a
 * short connection of their own.
 */
#include "key_recorder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testkit {

struct KeyRecorder::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  // Mutable so that the const text() can lock it.
  mutable std::mutex mutex;
  std::string text;
  // Set by the destructor; the thread checks it between rounds of events.
  std::atomic<bool> stop{false};
  std::thread thread;

  // Only this thread uses the connection once the window is up.
  void receive() {
    // The connection's socket, watched by poll() so the loop sleeps until events come.
    const int fd = ConnectionNumber(display);
    while (!stop.load()) {
      // Drains every event already received before waiting again.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress) continue;
        char typed[16];
        KeySym symbol = 0;
        // Keys with no text, such as Shift, give a length of 0 and add nothing; at most 16 bytes
        // are taken per key.
        int length = XLookupString(&event.xkey, typed, sizeof typed, &symbol, nullptr);
        std::lock_guard lock(mutex);
        text.append(typed, static_cast<std::size_t>(std::max(length, 0)));
      }
      // The 50 ms timeout bounds how long a stop request waits to be seen.
      pollfd watched{fd, POLLIN, 0};
      ::poll(&watched, 1, 50);
    }
  }
};

KeyRecorder::KeyRecorder(const std::string& display, const std::string& title, Made made)
    : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
  if (impl_->display == nullptr) throw std::runtime_error("no X server at " + display);
  Display* d = impl_->display;
  impl_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 400, 200, 0, 0, WhitePixel(d, DefaultScreen(d)));
  XStoreName(d, impl_->window, title.c_str());
  // With the input hint set, a window manager gives the mapped window the focus.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, impl_->window, &hints);
  XSelectInput(d, impl_->window, KeyPressMask);
  XMapRaised(d, impl_->window);
  // Xlib keeps the requests until its buffer is flushed.
  if (made == Made::Now) make();
}

void KeyRecorder::make() {
  // A second call does nothing.
  if (impl_->thread.joinable()) return;
  // Sends the queued create, name and map requests before the thread takes over the connection.
  XFlush(impl_->display);
  // The thread holds a raw pointer to Impl; the destructor joins it while Impl still exists.
  impl_->thread = std::thread([impl = impl_.get()] { impl->receive(); });
}

KeyRecorder::~KeyRecorder() {
  // The join comes before XCloseDisplay, as the thread still uses the connection until it ends.
  impl_->stop.store(true);
  if (impl_->thread.joinable()) impl_->thread.join();
  XCloseDisplay(impl_->display);
}

std::string KeyRecorder::id() const { return std::to_string(impl_->window); }

std::string KeyRecorder::text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

unsigned keycode(const std::string& display, const std::string& name) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) throw std::runtime_error("no X server at " + display);
  KeySym symbol = XStringToKeysym(name.c_str());
  // An unknown name gives NoSymbol and so 0; XKeysymToKeycode also gives 0 when no key of the
  // keyboard types the symbol.
  unsigned code = symbol == NoSymbol ? 0 : XKeysymToKeycode(d, symbol);
  XCloseDisplay(d);
  return code;
}

bool keyboard_grabbed(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) throw std::runtime_error("no X server at " + display);
  // A grab that succeeds means nobody else held the keyboard, and it is released at once.
  int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  // Only AlreadyGrabbed and GrabFrozen count as another client's grab; other refusals, such as
  // GrabNotViewable, report false.
  return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace testkit

#pragma once
// Another program on an X server, as far as keys go: a window of the test's own that records the
// text of every key it receives, and a check of whether some client holds the keyboard.
#include <memory>
#include <string>

namespace testkit {

class KeyRecorder {
 public:
  enum class Made { Now, Later };
  // Maps a window titled title on display (":N"); a window manager gives it the focus. Made
  // later, its id is known at once but the X server hears of the window only at make().
  KeyRecorder(const std::string& display, const std::string& title, Made made = Made::Now);
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  // Sends the requests that make and map the window (once).
  void make();
  // The window's id, as xdotool writes it.
  std::string id() const;
  // The text of the keys received so far, in order.
  std::string text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The keycode that types the key symbol named (e.g. "a") on display (":N"); 0 when none does.
unsigned keycode(const std::string& display, const std::string& name);

// Whether another client holds the keyboard of display (":N"): a grab of our own is refused. One
// that is not refused is let go at once.
bool keyboard_grabbed(const std::string& display);

}  // namespace testkit

#pragma once
// Global keyboard shortcuts on X11. A listener thread with an X connection of its own grabs each
// key combination on the root window (also with Caps Lock and Num Lock on) and reports presses
// and releases to one handler. The auto-repeated presses of a held key are dropped. When the
// keyboard map changes (another layout), each shortcut moves to the keys that type it then.
//
// A shortcut that brings up a window may hold the keys typed after it back until that window has
// the input focus (hold_keys): they would go to the program that had it. The X server freezes the
// keyboard at each press of a shortcut and queues what is typed; let go, it sends the queued keys,
// in order, to whichever window has the focus then, as if they were typed that moment.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace plasketon_shell {

// A key combination as the X server sees it: modifier bits and a key symbol (lower case for
// letters). Two shortcuts are the same when both parts are.
struct Shortcut {
  std::uint16_t modifiers = 0;
  std::uint32_t key = 0;
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

enum class ShortcutErrorKind {
  Unparsable,  // the text names no shortcut
  NoDisplay,   // no X server to talk to
  NoKey,       // the keyboard has no key for the key symbol
  Taken,       // another X client holds the combination
  Refused,     // the X server refused the grab with another error
};

struct ShortcutError {
  ShortcutErrorKind kind;
  // The shortcut's text (Unparsable), the display it tried (NoDisplay; empty when DISPLAY isn't set)
  // or the X error code (Refused).
  std::string detail;
  std::string text() const;
};

// Says on standard error that the shortcut named text could not be taken, and why.
void say_not_taken(std::string_view text, const ShortcutError& error);

// Reads a shortcut such as "Ctrl+Alt+N": modifiers Ctrl (or Control), Alt, Shift and Super in
// any case, joined by "+", then one letter or digit.
std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text);

// Keys held back from a shortcut's press on (see GlobalShortcuts::hold_keys). Let go at the first
// of: let_go(), the X input focus coming within the window named to let_go_when_focused, the
// hold's bound, the end of the service, and the end of this handle unless it was told of a
// window to wait for. Any thread.
class KeyHold {
 public:
  struct State;
  explicit KeyHold(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~KeyHold();
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

  void let_go();
  // Lets go once the input focus is on the X window `window` or a window within it (at once
  // when it already is).
  void let_go_when_focused(std::uint32_t window);
  // Whether the keys go where the focus is again.
  bool let_gone() const;

 private:
  std::shared_ptr<State> state_;
};

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const Shortcut&, KeyState)>;

  // No X connection is made until the first shortcut is added. The handler runs on the
  // listener thread.
  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the shortcut named by text. On failure nothing of it stays grabbed. Adding a
  // shortcut that is already held succeeds and changes nothing. A shortcut added is kept through
  // changes of the keyboard map: one that a new map gives no key, or whose new key another
  // program holds, is said (say_not_taken) and taken again when a later map allows.
  std::expected<void, ShortcutError> add(std::string_view text);

  // Holds the keys typed after the shortcut's press back, for bound at most. Only from the
  // handler while it is told of a press (null elsewhere); a press whose handler takes no hold
  // lets the keys go as soon as the handler returns.
  std::shared_ptr<KeyHold> hold_keys(std::chrono::milliseconds bound);

 private:
  struct Listener;
  Handler handler_;
  std::mutex adding_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace plasketon_shell

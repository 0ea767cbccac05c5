#pragma once
// Global keyboard shortcuts on X11. A listener thread with an X connection of its own grabs each
// key combination on the root window (also with Caps Lock and Num Lock on) and reports presses
// and releases to one handler. The auto-repeated presses of a held key are dropped.
//
// A handler may also catch the keyboard at a shortcut's press (catch_keys): a window that the
// shortcut brings up takes a moment to have the focus, and keys typed meanwhile would go to the
// program that has it. While caught, every key goes to the listener, which keeps it in order.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  // The shortcut's text (Unparsable) or the X error code (Refused).
  std::string detail;
  std::string text() const;
};

// Reads a shortcut such as "Ctrl+Alt+N": modifiers Ctrl (or Control), Alt, Shift and Super in
// any case, joined by "+", then one letter or digit.
std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text);

// A key pressed or released while the keyboard was caught, as the X server reported it.
struct CaughtKey {
  bool pressed = true;
  std::uint8_t keycode = 0;
  std::uint16_t state = 0;  // modifier and keyboard group bits
  std::uint32_t time = 0;   // the server's timestamp
  bool operator==(const CaughtKey&) const = default;
};

// The keyboard caught at a shortcut's press. It ends (and the keyboard is let go) at the first
// of: take(), its bound, the end of the handle, the end of the service. Any thread.
class KeyCatch {
 public:
  struct State;
  explicit KeyCatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Ends the catch if it still runs; keys not taken are dropped.
  ~KeyCatch();
  KeyCatch(const KeyCatch&) = delete;
  KeyCatch& operator=(const KeyCatch&) = delete;

  // Ends the catch if it still runs and hands over the keys it caught, in order: every press
  // after the shortcut's, and the releases of those keys. Once: later calls get none. Once it
  // returns, keys typed go where the X server sends them.
  std::vector<CaughtKey> take();
  // Whether the catch has ended (the keyboard is let go); its keys wait for take().
  bool ended() const;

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
  // shortcut that is already held succeeds and changes nothing.
  std::expected<void, ShortcutError> add(std::string_view text);

  // Catches the keyboard from the shortcut's press on, for at most bound. Only from the handler
  // while it is told of a press; the grab takes that press's time, so no key typed after it
  // escapes. Null, and nothing caught, when called elsewhere, while a catch runs, when the
  // input focus is already within the X window unless_focus_in (0: no such window), or when
  // the X server refuses (another client holds the keyboard).
  std::shared_ptr<KeyCatch> catch_keys(std::chrono::milliseconds bound, std::uint32_t unless_focus_in = 0);

 private:
  struct Listener;
  Handler handler_;
  std::mutex adding_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace plasketon_shell

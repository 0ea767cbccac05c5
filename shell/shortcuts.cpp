#include "shell/shortcuts.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/say.hpp"
#include "shell/fatal.hpp"

namespace plasketon_shell {
namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLockSym = 0xff7f;
// The modifier bits a shortcut may name; the lock bits are ignored when matching.
constexpr std::uint16_t kNamedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// How often the listener looks whether a shortcut's key, down when its hold was let go, is up.
constexpr int kKeyUpCheckMs = 50;
// How often a hold looks again for a window to wait for that the server doesn't have yet.
constexpr int kWindowLookMs = 20;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class T>
using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XcbPtr<T> owned(T* value) {
  return XcbPtr<T>(value, &std::free);
}

}  // namespace

std::string ShortcutError::text() const {
  switch (kind) {
    case ShortcutErrorKind::Unparsable: return fmt::format("{} isn't a shortcut", detail);
    case ShortcutErrorKind::NoDisplay:
      // Keys are taken from an X server: a Wayland session without XWayland has none to name.
      if (detail.empty()) return "global shortcuts need an X server, and DISPLAY isn't set";
      return fmt::format("couldn't connect to the X server {}", detail);
    case ShortcutErrorKind::NoKey: return "the keyboard has no key for it";
    case ShortcutErrorKind::Taken: return "another program has already taken it";
    case ShortcutErrorKind::Refused: return fmt::format("the X server refused it (error {})", detail);
  }
  return "unknown shortcut error";
}

void say_not_taken(std::string_view text, const ShortcutError& error) {
  plasketon_core::say("plasketon-tray: couldn't take {}: {}", text, error.text());
}

std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) {
  auto refuse = [&] { return std::unexpected(ShortcutError{ShortcutErrorKind::Unparsable, std::string(text)}); };
  Shortcut shortcut;
  std::string_view rest = text;
  for (;;) {
    auto plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    auto name = lower(rest.substr(0, plus));
    rest.remove_prefix(plus + 1);
    std::uint16_t bit = 0;
    if (name == "ctrl" || name == "control") {
      bit = XCB_MOD_MASK_CONTROL;
    } else if (name == "alt") {
      bit = XCB_MOD_MASK_1;
    } else if (name == "shift") {
      bit = XCB_MOD_MASK_SHIFT;
    } else if (name == "super") {
      bit = XCB_MOD_MASK_4;
    } else {
      return refuse();
    }
    if ((shortcut.modifiers & bit) != 0) return refuse();
    shortcut.modifiers |= bit;
  }
  if (rest.size() != 1) return refuse();
  char key = lower(rest)[0];
  if (!((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9'))) return refuse();
  // Latin letters and digits have their ASCII codes as key symbols.
  shortcut.key = static_cast<unsigned char>(key);
  return shortcut;
}

struct KeyHold::State {
  std::mutex mutex;
  bool wanted = false;      // let_go() was called
  std::uint32_t focus = 0;  // let go once the focus is within this X window
  bool let_gone = false;    // the listener has let go
  int wake = -1;            // the listener's wake-up descriptor; -1 once it has gone
  std::chrono::steady_clock::time_point deadline;

  void wake_listener() {
    if (wake < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  // Asks the listener to let go (the caller holds the mutex).
  void want_let_go() {
    if (let_gone || wanted) return;
    wanted = true;
    wake_listener();
  }

  // The listener has let go, or has gone (the caller holds the mutex).
  void end() {
    let_gone = true;
    wake = -1;
  }
};

KeyHold::~KeyHold() {
  std::lock_guard lock(state_->mutex);
  // One that waits for a window's focus waits on, to its bound.
  if (state_->focus != 0) return;
  state_->want_let_go();
}

void KeyHold::let_go() {
  std::lock_guard lock(state_->mutex);
  state_->want_let_go();
}

void KeyHold::let_go_when_focused(std::uint32_t window) {
  std::lock_guard lock(state_->mutex);
  if (state_->let_gone || state_->wanted) return;
  state_->focus = window;
  state_->wake_listener();
}

bool KeyHold::let_gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->let_gone;
}

struct GlobalShortcuts::Listener {
  struct Grabbed {
    std::string text;  // as added
    Shortcut shortcut;
    // Empty while the keyboard map gives the shortcut no key, or another program holds it.
    std::vector<xcb_keycode_t> keycodes;
    // Why the shortcut could not be taken again after the map last changed, once said.
    std::optional<ShortcutErrorKind> lost;
  };

  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::uint8_t xkb_event = 0;  // the keyboard extension's event code; 0 without it
  // Guards the keyboard map, the lock bit and grabbed: shortcuts are added from other threads,
  // and the listener takes them again when the map changes.
  std::mutex mutex;
  xcb_key_symbols_t* symbols = nullptr;
  std::uint16_t num_lock = 0;
  std::vector<Grabbed> grabbed;
  std::thread thread;
  int wake = -1;  // an eventfd: a hold changed, or another thread read events off the connection

  // The listener thread's own.
  std::atomic<std::thread::id> id{};
  const Handler* handler = nullptr;
  struct Down {
    Shortcut shortcut;
    xcb_timestamp_t pressed;  // the server's time of the reported press
  };
  std::map<xcb_keycode_t, Down> down;  // keys down after a reported press
  std::uint16_t repeat_delay = 0;      // ms from a press to its key's first repeat; 0 when unknown
  bool telling_press = false;          // the handler is told of a press
  std::shared_ptr<KeyHold::State> holding;
  xcb_window_t watched = XCB_WINDOW_NONE;  // the window whose focus changes the hold waits for
  bool key_up_unseen = false;              // a key of `down` may have been released to another window

  ~Listener() {
    if (thread.joinable()) {
      // Ends the listener's wait for the next event.
      ::shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
      thread.join();
    }
    if (symbols != nullptr) xcb_key_symbols_free(symbols);
    if (connection != nullptr) xcb_disconnect(connection);
    if (wake >= 0) ::close(wake);
  }

  void wake_up() {
    std::uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }

  // The modifier bit that Num Lock sets, from the server's modifier mapping (the caller holds the
  // mutex, or is alone).
  void find_num_lock() {
    num_lock = XCB_MOD_MASK_2;
    auto codes = owned(xcb_key_symbols_get_keycode(symbols, kNumLockSym));
    auto mapping = owned(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!codes || !mapping) return;
    const xcb_keycode_t* table = xcb_get_modifier_mapping_keycodes(mapping.get());
    int per = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < per; ++i) {
        xcb_keycode_t code = table[modifier * per + i];
        for (const xcb_keycode_t* c = codes.get(); code != 0 && *c != XCB_NO_SYMBOL; ++c) {
          if (*c == code) {
            num_lock = static_cast<std::uint16_t>(1u << modifier);
            return;
          }
        }
      }
    }
  }

  // Asks the keyboard extension to report a held key as presses without releases in between,
  // so repeats can be told from real presses, and to tell of a new keyboard map: a client of the
  // extension is told of a new layout only by the extension's own events.
  void detect_auto_repeat() {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (xkb == nullptr || !xkb->present) return;
    auto used = owned(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported) return;
    xkb_event = xkb->first_event;
    constexpr std::uint16_t kChanges = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t kParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, kChanges, 0, kChanges, kParts, kParts, nullptr);
    auto flags = owned(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    auto controls = owned(
        xcb_xkb_get_controls_reply(connection, xcb_xkb_get_controls(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (controls) repeat_delay = controls->repeatDelay;
  }

  static std::vector<std::uint16_t> lock_variants(std::uint16_t num_lock) {
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK, num_lock,
                                        static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock)};
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
  }

  // The keys that type the key symbol in the current map (the caller holds the mutex).
  std::vector<xcb_keycode_t> keycodes_of(xcb_keysym_t key) {
    auto codes = owned(xcb_key_symbols_get_keycode(symbols, key));
    std::vector<xcb_keycode_t> keycodes;
    for (const xcb_keycode_t* c = codes.get(); c != nullptr && *c != XCB_NO_SYMBOL; ++c) {
      if (std::find(keycodes.begin(), keycodes.end(), *c) == keycodes.end()) keycodes.push_back(*c);
    }
    return keycodes;
  }

  // Lets go of the shortcut on the keys, with each variant of the lock bits (Num Lock's being
  // num_lock). Ungrabbing only ever releases our own grabs.
  void ungrab(const Shortcut& shortcut, const std::vector<xcb_keycode_t>& keycodes, std::uint16_t num_lock) {
    for (auto keycode : keycodes) {
      for (auto variant : lock_variants(num_lock)) {
        xcb_ungrab_key(connection, keycode, root, shortcut.modifiers | variant);
      }
    }
  }

  // Grabs the shortcut on the keys with each variant of the lock bits; on failure none of it stays
  // grabbed (the caller holds the mutex).
  std::optional<ShortcutError> take(const Shortcut& shortcut, const std::vector<xcb_keycode_t>& keycodes) {
    if (keycodes.empty()) return ShortcutError{ShortcutErrorKind::NoKey, {}};
    std::vector<xcb_void_cookie_t> cookies;
    for (auto keycode : keycodes) {
      for (auto variant : lock_variants(num_lock)) {
        cookies.push_back(xcb_grab_key_checked(connection, 1, root, shortcut.modifiers | variant, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
      }
    }
    std::optional<ShortcutError> failure;
    for (auto cookie : cookies) {
      auto error = owned(xcb_request_check(connection, cookie));
      if (error && !failure) {
        failure = error->error_code == kBadAccess
                      ? ShortcutError{ShortcutErrorKind::Taken, {}}
                      : ShortcutError{ShortcutErrorKind::Refused, std::to_string(error->error_code)};
      }
    }
    if (failure) {
      ungrab(shortcut, keycodes, num_lock);
      xcb_flush(connection);
    }
    return failure;
  }

  std::expected<void, ShortcutError> grab(std::string_view text, const Shortcut& shortcut) {
    std::lock_guard lock(mutex);
    auto keycodes = keycodes_of(shortcut.key);
    if (auto failure = take(shortcut, keycodes)) return std::unexpected(*failure);
    grabbed.push_back({std::string(text), shortcut, std::move(keycodes), std::nullopt});
    return {};
  }

  // The keyboard map changed: each shortcut moves to the keys that now type its key symbol. One
  // that the new map gives no key, or whose key another program holds, is said once and taken
  // again with a later map.
  void follow_keymap() {
    std::lock_guard lock(mutex);
    xcb_key_symbols_free(symbols);
    symbols = xcb_key_symbols_alloc(connection);
    const std::uint16_t old_num_lock = num_lock;
    find_num_lock();
    std::vector<std::vector<xcb_keycode_t>> wanted;
    bool same = num_lock == old_num_lock;
    for (const auto& g : grabbed) {
      wanted.push_back(keycodes_of(g.shortcut.key));
      same = same && !g.lost && wanted.back() == g.keycodes;
    }
    if (same) return;
    // The keys counted as down stay: they are physical keys, whose releases come as before.
    // All go before any is taken again: two shortcuts may trade keys.
    for (auto& g : grabbed) {
      ungrab(g.shortcut, g.keycodes, old_num_lock);
      g.keycodes.clear();
    }
    for (std::size_t i = 0; i < grabbed.size(); ++i) {
      auto& g = grabbed[i];
      if (auto failure = take(g.shortcut, wanted[i])) {
        if (g.lost != failure->kind) say_not_taken(g.text, *failure);
        g.lost = failure->kind;
      } else {
        g.keycodes = std::move(wanted[i]);
        g.lost.reset();
      }
    }
  }

  std::optional<Shortcut> match(xcb_keycode_t keycode, std::uint16_t state) {
    std::uint16_t named = state & kNamedModifiers;
    std::lock_guard lock(mutex);
    for (const auto& g : grabbed) {
      if (g.shortcut.modifiers == named &&
          std::find(g.keycodes.begin(), g.keycodes.end(), keycode) != g.keycodes.end()) {
        return g.shortcut;
      }
    }
    return std::nullopt;
  }

  // Whether the input focus is on window or a window within it.
  bool focus_within(xcb_window_t window) {
    auto focus = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus) return false;
    xcb_window_t at = focus->focus;
    // 0 and 1 are None and PointerRoot.
    for (int depth = 0; at > XCB_INPUT_FOCUS_POINTER_ROOT && depth < 64; ++depth) {
      if (at == window) return true;
      auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr));
      if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
      at = tree->parent;
    }
    return false;
  }

  void unwatch_focus() {
    if (watched == XCB_WINDOW_NONE) return;
    std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection, watched, XCB_CW_EVENT_MASK, &mask);
    watched = XCB_WINDOW_NONE;
  }

  // Asks for the focus changes of window. The window is another client's, named as soon as it has
  // the id: the server may not have read the requests that make it yet, and refuses a window it
  // doesn't know (false).
  bool watch_focus(xcb_window_t window) {
    unwatch_focus();
    std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    auto refused = owned(xcb_request_check(
        connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask)));
    if (refused) return false;
    watched = window;
    return true;
  }

  // Drops the keys of `down` that are up now; with some still down, looks again later.
  void forget_released_keys() {
    auto keys = owned(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
    if (!keys) return;
    key_up_unseen = false;
    for (auto at = down.begin(); at != down.end();) {
      if ((keys->keys[at->first / 8] & (1u << (at->first % 8))) != 0) {
        key_up_unseen = true;
        ++at;
        continue;
      }
      Shortcut shortcut = at->second.shortcut;
      at = down.erase(at);
      (*handler)(shortcut, KeyState::Released);
    }
  }

  // Ends the hold: the keyboard is let go, and the X server sends the keys it queued since the
  // press where the focus is. The shortcut's own release is among them when it came meanwhile
  // (keys typed before it would otherwise be the listener's), so it is not seen here: which of
  // the shortcut keys are still down is asked once the queue has gone.
  void let_go() {
    auto state = std::exchange(holding, nullptr);
    unwatch_focus();
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    forget_released_keys();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->end();
  }

  // What a hold is waiting for: nothing more (it is due to end), or so many milliseconds at most.
  std::optional<int> hold_wait() {
    std::uint32_t focus = 0;
    int left = 0;
    {
      std::lock_guard lock(holding->mutex);
      auto remaining =
          std::chrono::ceil<std::chrono::milliseconds>(holding->deadline - std::chrono::steady_clock::now());
      if (holding->wanted || remaining.count() <= 0) return std::nullopt;
      focus = holding->focus;
      left = static_cast<int>(remaining.count());
    }
    if (focus != XCB_WINDOW_NONE && focus != watched) {
      // A window the server doesn't have yet is looked for again shortly.
      if (!watch_focus(focus)) return std::min(left, kWindowLookMs);
      // Watched first, then asked: a focus that comes in between is reported.
      if (focus_within(focus)) return std::nullopt;
    }
    return left;
  }

  std::shared_ptr<KeyHold> hold(std::chrono::milliseconds bound) {
    if (std::this_thread::get_id() != id.load() || !telling_press || holding || wake < 0) return nullptr;
    holding = std::make_shared<KeyHold::State>();
    holding->wake = wake;
    holding->deadline = std::chrono::steady_clock::now() + bound;
    return std::make_shared<KeyHold>(holding);
  }

  void handle(xcb_generic_event_t* event) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      auto shortcut = match(key->detail, key->state);
      // A held key repeats its press; only the first one counts. A held key repeats no sooner
      // than the repeat delay after its press, so a press of a key still counted as down that
      // comes sooner is a new one: the last release went to the focused window while the keys
      // were held, and came after the hold was let go.
      auto at = down.find(key->detail);
      if (shortcut && at != down.end() && static_cast<xcb_timestamp_t>(key->time - at->second.pressed) < repeat_delay) {
        Shortcut released = at->second.shortcut;
        down.erase(at);
        at = down.end();
        (*handler)(released, KeyState::Released);
      }
      if (shortcut && at == down.end()) {
        down.emplace(key->detail, Down{*shortcut, key->time});
        telling_press = true;
        (*handler)(*shortcut, KeyState::Pressed);
        telling_press = false;
      }
      // The press froze the keyboard (a repeat too, when the grab had ended before it); without
      // a hold it goes on at once. Where nothing is frozen this changes nothing.
      if (!holding) xcb_allow_events(connection, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
    } else if (type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
      auto found = down.find(key->detail);
      if (found == down.end()) return;
      Shortcut shortcut = found->second.shortcut;
      down.erase(found);
      (*handler)(shortcut, KeyState::Released);
    } else if (type == XCB_FOCUS_IN && holding) {
      auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
      if (focus->event == watched && focus_within(watched)) let_go();
    } else if (type == XCB_MAPPING_NOTIFY) {
      auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
      if (mapping->request != XCB_MAPPING_POINTER) follow_keymap();
    } else if (xkb_event != 0 && type == xkb_event) {
      // The keyboard extension's events share one code and name their kind in the next byte.
      auto* xkb = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t*>(event);
      if (xkb->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb->xkbType == XCB_XKB_MAP_NOTIFY) follow_keymap();
    }
  }

  void listen(const Handler& told) {
    id = std::this_thread::get_id();
    handler = &told;
    const int fd = xcb_get_file_descriptor(connection);
    while (xcb_connection_has_error(connection) == 0) {
      while (auto event = owned(xcb_poll_for_event(connection))) handle(event.get());
      int timeout = -1;
      if (holding) {
        auto left = hold_wait();
        if (!left) {
          let_go();
          continue;
        }
        timeout = *left;
      } else if (key_up_unseen) {
        timeout = kKeyUpCheckMs;
      }
      xcb_flush(connection);
      // Events read off the connection while waiting for the server's answers wait in xcb's queue.
      if (auto event = owned(xcb_poll_for_queued_event(connection))) {
        handle(event.get());
        continue;
      }
      pollfd sources[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = ::poll(sources, 2, timeout);
      if (ready < 0 && errno != EINTR) {
        // No one listens from here on: the connection goes, so that the server lets go of the
        // keyboard and its grabs, which would otherwise freeze it at every press of a shortcut.
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
      if (ready == 0 && key_up_unseen && !holding) forget_released_keys();
      if ((sources[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
    }
    // The connection is gone (or shut above), and the server let the keyboard go with it.
    if (holding) {
      std::lock_guard lock(holding->mutex);
      holding->end();
    }
    holding.reset();
  }
};

GlobalShortcuts::GlobalShortcuts(Handler handler) : handler_(std::move(handler)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

std::expected<void, ShortcutError> GlobalShortcuts::add(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());

  std::lock_guard adding(adding_);
  if (!listener_) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      const char* display = std::getenv("DISPLAY");
      return std::unexpected(ShortcutError{ShortcutErrorKind::NoDisplay, display != nullptr ? display : ""});
    }
    auto listener = std::make_unique<Listener>();
    listener->connection = connection;
    listener->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    listener->root = screens.data->root;
    listener->symbols = xcb_key_symbols_alloc(connection);
    listener->find_num_lock();
    listener->detect_auto_repeat();
    auto* raw = listener.get();
    listener->thread = std::thread([raw, handler = handler_] {
      pthread_setname_np(pthread_self(), "shortcuts");
      guard("the shortcut listener", [&] { raw->listen(handler); });
    });
    listener_ = std::move(listener);
  }

  {
    std::lock_guard lock(listener_->mutex);
    for (const auto& g : listener_->grabbed) {
      if (g.shortcut == *shortcut) return {};
    }
  }
  auto grabbed = listener_->grab(text, *shortcut);
  // Waiting for the server's answers here may have read the listener's events off the connection.
  listener_->wake_up();
  return grabbed;
}

std::shared_ptr<KeyHold> GlobalShortcuts::hold_keys(std::chrono::milliseconds bound) {
  // The listener is set before the first shortcut is grabbed, so before any handler runs.
  return listener_ ? listener_->hold(bound) : nullptr;
}

}  // namespace plasketon_shell

#include "shell/shortcuts.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "shell/fatal.hpp"

namespace plasketon_shell {
namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLockSym = 0xff7f;
// The modifier bits a shortcut may name; the lock bits are ignored when matching.
constexpr std::uint16_t kNamedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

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

struct GlobalShortcuts::Listener {
  struct Grabbed {
    Shortcut shortcut;
    std::vector<xcb_keycode_t> keycodes;
  };

  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  std::uint16_t num_lock = 0;
  std::mutex mutex;  // guards grabbed
  std::vector<Grabbed> grabbed;
  std::thread thread;

  ~Listener() {
    if (thread.joinable()) {
      // Ends the listener's wait for the next event.
      ::shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
      thread.join();
    }
    if (symbols != nullptr) xcb_key_symbols_free(symbols);
    if (connection != nullptr) xcb_disconnect(connection);
  }

  // The modifier bit that Num Lock sets, from the server's modifier mapping.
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
  // so repeats can be told from real presses.
  void detect_auto_repeat() {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (xkb == nullptr || !xkb->present) return;
    auto used = owned(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported) return;
    auto flags = owned(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
  }

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK, num_lock,
                                        static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock)};
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
  }

  std::expected<void, ShortcutError> grab(const Shortcut& shortcut) {
    auto codes = owned(xcb_key_symbols_get_keycode(symbols, shortcut.key));
    std::vector<xcb_keycode_t> keycodes;
    for (const xcb_keycode_t* c = codes.get(); c != nullptr && *c != XCB_NO_SYMBOL; ++c) {
      if (std::find(keycodes.begin(), keycodes.end(), *c) == keycodes.end()) keycodes.push_back(*c);
    }
    if (keycodes.empty()) return std::unexpected(ShortcutError{ShortcutErrorKind::NoKey, {}});

    std::vector<xcb_void_cookie_t> cookies;
    for (auto keycode : keycodes) {
      for (auto variant : lock_variants()) {
        cookies.push_back(xcb_grab_key_checked(connection, 1, root, shortcut.modifiers | variant, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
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
      // Ungrabbing only ever releases our own grabs, so the variants that did succeed go.
      for (auto keycode : keycodes) {
        for (auto variant : lock_variants()) {
          xcb_ungrab_key(connection, keycode, root, shortcut.modifiers | variant);
        }
      }
      xcb_flush(connection);
      return std::unexpected(*failure);
    }
    std::lock_guard lock(mutex);
    grabbed.push_back({shortcut, std::move(keycodes)});
    return {};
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

  void listen(const Handler& handler) {
    // Keys that are down after a reported press, with the shortcut they started.
    std::map<xcb_keycode_t, Shortcut> down;
    while (auto event = owned(xcb_wait_for_event(connection))) {
      std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        // A held key repeats its press; only the first one counts.
        if (down.contains(key->detail)) continue;
        auto shortcut = match(key->detail, key->state);
        if (!shortcut) continue;
        down.emplace(key->detail, *shortcut);
        handler(*shortcut, KeyState::Pressed);
      } else if (type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_release_event_t*>(event.get());
        auto found = down.find(key->detail);
        if (found == down.end()) continue;
        Shortcut shortcut = found->second;
        down.erase(found);
        handler(shortcut, KeyState::Released);
      }
    }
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
  return listener_->grab(*shortcut);
}

}  // namespace plasketon_shell

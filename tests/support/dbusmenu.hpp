#pragma once
// Reads and clicks a tray menu over D-Bus the way a desktop's status area does: through the
// com.canonical.dbusmenu interface of the object the indicator exports. Uses its own session
// bus connection, so it works from any thread, also beside the process that exports the menu.
// Header only: include it from test programs that link GIO.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testkit::dbusmenu {

struct Entry {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string toggle_type;  // "" or "checkmark"
  int toggle_state = -1;
  std::vector<std::vector<std::string>> shortcut;  // e.g. {{"Control", "Alt", "n"}}
};

inline std::string menu_path(const std::string& id) { return "/org/ayatana/NotificationItem/" + id + "/Menu"; }

class Bus {
 public:
  Bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) throw std::runtime_error(take(error));
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) throw std::runtime_error(take(error));
  }
  ~Bus() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The bus name of a connection of process pid that exports the menu at path, once it does.
  std::optional<std::string> find_menu(pid_t pid, const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& name : names()) {
        if (name.empty() || name[0] != ':') continue;
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), nullptr);
        if (reply == nullptr) continue;
        guint32 owner = 0;
        g_variant_get(reply, "(u)", &owner);
        g_variant_unref(reply);
        if (static_cast<pid_t>(owner) != pid || !set_up(name)) continue;
        // A connection of that process that does not serve the menu may not answer at all.
        GVariant* layout_reply = get_layout(name, path, nullptr, 300);
        if (layout_reply != nullptr) {
          g_variant_unref(layout_reply);
          return name;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The top level of the menu, in order.
  std::vector<Entry> layout(const std::string& name, const std::string& path) {
    GError* error = nullptr;
    GVariant* reply = get_layout(name, path, &error);
    if (reply == nullptr) throw std::runtime_error(take(error));
    std::vector<Entry> entries;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      entries.push_back(read_entry(child));
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // Sends the "clicked" event for the entry with this dbusmenu id, as a status area does: without
  // waiting for a reply (a click on "Quit" may end the process before it answers).
  void click(const std::string& name, const std::string& path, int id) {
    g_dbus_connection_call(connection_, name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    GError* error = nullptr;
    if (!g_dbus_connection_flush_sync(connection_, nullptr, &error)) throw std::runtime_error(take(error));
  }

  // A property of the status-notifier item (e.g. "Title").
  std::string item_property(const std::string& name, const std::string& item_id, const std::string& property) {
    GError* error = nullptr;
    GVariant* reply = call(name, "/org/ayatana/NotificationItem/" + item_id, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()), &error);
    if (reply == nullptr) throw std::runtime_error(take(error));
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return text;
  }

 private:
  static std::string take(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown D-Bus error";
    if (error != nullptr) g_error_free(error);
    return text;
  }

  GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
                 GVariant* args, GError** error, int timeout_ms = 5000) {
    return g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error);
  }

  GVariant* get_layout(const std::string& name, const std::string& path, GError** error, int timeout_ms = 5000) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("as"));
    return call(name, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(iias)", 0, -1, &properties), error,
                timeout_ms);
  }

  // Whether the connection with this unique name has finished setting itself up. The bus names a
  // GDBus connection before the connection has finished: a call that reaches it in between is
  // answered with no reply and a GLib-GIO-CRITICAL ("check_unclosed") on the process's standard
  // error, which a status area never causes, as it calls only items that registered. Set up, the
  // tray's connection subscribes to signals (its icon watches for a StatusNotifierWatcher), and the
  // bus counts those subscriptions in its statistics.
  bool set_up(const std::string& name) {
    GError* error = nullptr;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                           "GetConnectionStats", g_variant_new("(s)", name.c_str()), &error);
    if (reply == nullptr) {
      const bool kept = !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
                        !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
      const std::string text = take(error);
      if (kept) return false;  // the connection has gone meanwhile
      throw std::runtime_error("the session bus keeps no connection statistics: " + text);
    }
    GVariant* stats = g_variant_get_child_value(reply, 0);
    guint32 rules = 0;
    g_variant_lookup(stats, "MatchRules", "u", &rules);
    g_variant_unref(stats);
    g_variant_unref(reply);
    return rules > 0;
  }

  std::vector<std::string> names() {
    std::vector<std::string> found;
    GVariant* reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr, nullptr);
    if (reply == nullptr) return found;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) found.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
  }

  static Entry read_entry(GVariant* item) {
    Entry entry;
    GVariant* properties = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const gchar* text = nullptr;
    entry.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
    entry.label = g_variant_dict_lookup(&dict, "label", "&s", &text) ? text : "";
    gboolean flag = TRUE;
    entry.enabled = g_variant_dict_lookup(&dict, "enabled", "b", &flag) ? flag != FALSE : true;
    flag = TRUE;
    entry.visible = g_variant_dict_lookup(&dict, "visible", "b", &flag) ? flag != FALSE : true;
    entry.toggle_type = g_variant_dict_lookup(&dict, "toggle-type", "&s", &text) ? text : "";
    gint32 state = -1;
    if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) entry.toggle_state = state;
    GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"));
    if (shortcut != nullptr) {
      for (gsize i = 0; i < g_variant_n_children(shortcut); ++i) {
        GVariant* keys = g_variant_get_child_value(shortcut, i);
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(keys, &count);
        entry.shortcut.emplace_back(strings, strings + count);
        g_free(strings);
        g_variant_unref(keys);
      }
      g_variant_unref(shortcut);
    }
    g_variant_dict_clear(&dict);
    g_variant_unref(properties);
    return entry;
  }

  GDBusConnection* connection_ = nullptr;
};

}  // namespace testkit::dbusmenu

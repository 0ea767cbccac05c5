/*
 * Acts as a panel's status-notifier watcher so a test can see which processes register a tray
 * item. The constructor starts a thread running serve, which connects to the bus, exports the
 * interface, asks for the well-known name, and reports Owned or Failed through mutex_ and
 * changed_. The constructor waits on these before it returns. on_call runs on that thread and
 * records the process id behind each item registration, and registered_by waits on the same
 * condition variable for a given id. Destruction stops the loop, after which serve gives the name
 * back and closes its connection before the thread is joined.
 */
#pragma once
// A StatusNotifierWatcher of the test's own, as a panel with a status-notifier area runs one: it
// owns "org.kde.StatusNotifierWatcher" on a session bus, says a host is registered, and records
// which processes registered an item.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace testkit {

using namespace std::chrono_literals;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Parsed by serve; its only interface is the one exported as interfaces[0].
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A StatusNotifierWatcher on a connection of its own, served by a thread of its own, from
// construction until destruction (which takes the name off the bus, as a panel that quits does).
class StatusWatcher {
 public:
  // On the session bus of the environment, or on the bus at `address`.
  explicit StatusWatcher(std::string address = {}) : address_(std::move(address)) {
    // The thread is started first; its state change is what the wait below looks for.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // EXPECT rather than ASSERT, so a failure is reported and construction still completes; after
    // Failed, serve has already returned.
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return state_ != State::Starting; }));
    EXPECT_EQ(state_, State::Owned) << "the watcher couldn't take its name";
  }
  ~StatusWatcher() {
    // Quitting makes g_main_loop_run in serve return, so serve goes on to release the name; join
    // then waits for that cleanup.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Whether a connection of process pid registered an item, within timeout.
  bool registered_by(pid_t pid, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait, so a registration that came earlier returns true
    // at once.
    return changed_.wait_for(lock, timeout, [&] { return registrants_.contains(pid); });
  }

 private:
  enum class State { Starting, Owned, Failed };

  void serve() {
    // A context of its own, made this thread's default, so the connection's calls and callbacks
    // are dispatched by this thread's loop only.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    // With no address given, the session bus named by the environment is used.
    gchar* address = address_.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                                      : g_strdup(address_.c_str());
    // The flags make the connection authenticate and register with the bus daemon, as a bus
    // connection must before it can own names.
    GDBusConnection* bus = address == nullptr
                               ? nullptr
                               : g_dbus_connection_new_for_address_sync(
                                     address,
                                     GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &error);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // No set_property handler: the interface has only read-only properties, all answered by
    // on_get.
    static const GDBusInterfaceVTable vtable{&StatusWatcher::on_call, &StatusWatcher::on_get, nullptr, {}};
    guint object = 0;
    if (bus != nullptr) {
      // The object is exported before the name is requested, so a call that arrives as soon as the
      // name is owned finds it.
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", kWatcherName, 4u /* do not queue */),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      bus_ = bus;
      // Only reply 1 counts as owned; a failed call leaves result at 0 and so Failed.
      set_state(result == 1 ? State::Owned : State::Failed);
      // The loop serves calls until the destructor quits it.
      if (result == 1) g_main_loop_run(loop_);
    } else {
      set_state(State::Failed);
    }
    if (error != nullptr) g_error_free(error);
    if (bus != nullptr) {
      // Unexported before the name is released and the connection closed.
      if (object != 0) g_dbus_connection_unregister_object(bus, object);
      // Given back before the connection closes: the bus frees a closed connection's names only
      // once it notices, and a watcher that comes next would find the name still taken.
      if (state_ == State::Owned) {
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (released != nullptr) g_variant_unref(released);
      }
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    // Popped before unref, as this thread was its default user.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void set_state(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }

  // sender is the caller's unique bus name; the bus is asked for the process id behind it.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
          g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // A caller whose id cannot be found is answered but not recorded.
      if (reply != nullptr) {
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        std::lock_guard lock(self->mutex_);
        self->registrants_.insert(static_cast<pid_t>(pid));
        self->changed_.notify_all();
      }
    }
    // Each method call, RegisterStatusNotifierHost included, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer) {
    std::string name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // Any other property, RegisteredStatusNotifierItems included, reads as an empty list, whatever
    // has registered.
    return g_variant_new_strv(nullptr, 0);
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  // Guarded by mutex_; written on the serving thread and read by registered_by.
  std::set<pid_t> registrants_;
};

}  // namespace testkit

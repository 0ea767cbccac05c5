#include "shell/tray_icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/main_thread.hpp"

namespace plasketon_shell {

struct EntryFactory {
  static std::expected<EntryHandle, std::string> make(MenuEntry::Kind kind, std::string id, std::string text,
                                                      bool enabled, bool checked,
                                                      std::optional<std::string> accelerator);
  static void activated(GtkMenuItem* item, gpointer data);
};

namespace {

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// "Ctrl+Alt+N" and the like: modifiers, then one key, joined with "+".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '+') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  auto invalid = [&] { return std::unexpected(fmt::format("invalid accelerator {}", text)); };
  Accelerator result;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = parts[i];
    for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
    if (name == "ctrl" || name == "control") {
      result.modifiers = GdkModifierType(result.modifiers | GDK_CONTROL_MASK);
    } else if (name == "alt") {
      result.modifiers = GdkModifierType(result.modifiers | GDK_MOD1_MASK);
    } else if (name == "shift") {
      result.modifiers = GdkModifierType(result.modifiers | GDK_SHIFT_MASK);
    } else if (name == "super" || name == "meta") {
      result.modifiers = GdkModifierType(result.modifiers | GDK_SUPER_MASK);
    } else {
      return invalid();
    }
  }
  const std::string& key = parts.back();
  if (key.empty()) return invalid();
  if (key.size() == 1 && g_ascii_isalnum(key[0])) {
    result.key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  } else {
    result.key = gdk_keyval_from_name(key.c_str());
  }
  if (result.key == GDK_KEY_VoidSymbol || result.key == 0) return invalid();
  return result;
}

// An entry's text as GTK's menu items and the dbusmenu protocol both read a label: there an
// underscore marks the access key that follows it and two stand for one shown, so each is
// doubled; a NUL, which would end the text early, shows as U+FFFD.
std::string label_of(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    if (c == '_') {
      label += "__";
    } else if (c == '\0') {
      label += "\uFFFD";
    } else {
      label += c;
    }
  }
  return label;
}

void forget_entry(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<MenuEntry>*>(data); }

// Releases a GTK object on the main thread, wherever its last owner lets go.
void release_on_main_thread(gpointer object) {
  if (object == nullptr) return;
  if (on_main_thread()) {
    g_object_unref(object);
  } else {
    post([object] { g_object_unref(object); });
  }
}

std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// How long the session bus may take to let us in and answer.
constexpr auto kBusWait = std::chrono::seconds(5);

// The session bus connection, once the bus has answered, or why not. A bus that takes the
// connection and then says nothing (no reply to the authentication or to the greeting) is given
// up on after `limit`: waiting for the connection with nothing else to bound it would hold the
// start for ever. The wait runs a main context of its own, so nothing else of the application
// runs meanwhile.
std::expected<GDBusConnection*, std::string> session_bus(std::chrono::seconds limit) {
  struct Reply {
    GDBusConnection* bus = nullptr;
    std::string error;
    bool done = false;
  };
  // Shared with the connection's callback, which may still be pending when the wait ends.
  auto reply = std::make_shared<Reply>();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_bus_get(
      G_BUS_TYPE_SESSION, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Reply>> owned(static_cast<std::shared_ptr<Reply>*>(data));
        Reply& got = **owned;
        GError* error = nullptr;
        got.bus = g_bus_get_finish(result, &error);
        if (got.bus == nullptr) got.error = error_text(error, "no bus");
        got.done = true;
      },
      new std::shared_ptr<Reply>(reply));
  bool expired = false;
  GSource* timer =
      g_timeout_source_new(static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!reply->done && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  // A connection still under way is called off; its callback is never run now, as nothing runs
  // this context any more.
  if (!reply->done) g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!reply->done) return std::unexpected(fmt::format("no answer within {} seconds", limit.count()));
  if (reply->bus == nullptr) return std::unexpected(reply->error);
  return reply->bus;
}

// A private folder for files the desktop reads from us: the runtime folder's "plasketon-tray",
// made by and for this user only. Anything else found there is not trusted and a fresh private
// folder is made beside it.
std::expected<std::string, std::string> private_folder() {
  std::string base = g_get_user_runtime_dir();
  std::string folder = base + "/plasketon-tray";
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("couldn't create {}: {}", base, std::strerror(errno)));
  }
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) == 0) {
    return folder;
  }
  std::string pattern = folder + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("couldn't create {}: {}", pattern, std::strerror(errno)));
  }
  return pattern;
}

// Writes bytes to folder/name through a fresh file renamed into place, so the desktop never
// reads a half-written image.
std::expected<std::string, std::string> write_icon(const std::string& folder, const std::string& name,
                                                   std::span<const std::uint8_t> bytes) {
  std::string target = folder + "/" + name;
  std::string temporary = folder + "/." + name + "-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("couldn't write {}: {}", target, std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(fmt::format("couldn't write {}: {}", target, std::strerror(error)));
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::fchmod(fd, 0644);
  ::close(fd);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("couldn't write {}: {}", target, std::strerror(error)));
  }
  return target;
}

// Where the desktop has no StatusNotifier host, only an XEmbed system tray (tint2's, for one),
// the indicator shows a GtkStatusIcon instead: this indicator type builds that icon itself. The
// library's own names the icon right after making it, and GTK can only name a window it has not
// made yet: it takes the icon's window down and builds it again. The window is made (and shown)
// with the icon, and its first size request is still unanswered then; taken down that way, GTK
// keeps counting the request as pending, and the new window's answers thaw its drawing once more
// than it was frozen (a Gdk-CRITICAL on every start under such a tray). Here the icon keeps its
// first window, and the name (its WM_CLASS) is written on that window as it is, and again on any
// later window of the icon as it is embedded. Otherwise the icon behaves as the library's: the
// indicator's title, its icon, shown unless the indicator is passive, the menu on a left or
// right click.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_status(indicator, GTK_STATUS_ICON(icon));
}

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu == nullptr) return;
  gtk_menu_popup(menu, nullptr, nullptr, &gtk_status_icon_position_menu, icon, button, time);
}

void on_activate(GtkStatusIcon* icon, gpointer indicator) {
  pop_up_menu(icon, 1, gtk_get_current_event_time(), APP_INDICATOR(indicator));
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  pop_up_menu(icon, button, time, APP_INDICATOR(indicator));
}

void name_window(GtkStatusIcon* icon, AppIndicator* indicator) {
  GdkDisplay* display = gdk_display_get_default();
  const gchar* id = app_indicator_get_id(indicator);
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || id == nullptr) return;
  guint32 window = gtk_status_icon_get_x11_window_id(icon);
  if (window == 0) return;
  std::string name(id);
  XClassHint hint{name.data(), name.data()};
  gdk_x11_display_error_trap_push(display);
  XSetClassHint(gdk_x11_display_get_xdisplay(display), window, &hint);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void on_embedded(GObject* icon, GParamSpec*, gpointer indicator) {
  if (gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon))) name_window(GTK_STATUS_ICON(icon), APP_INDICATOR(indicator));
}

GtkStatusIcon* status_icon(AppIndicator* indicator) {
  // An XEmbed icon lives in an X server's system tray: on any other display GTK has no icon to
  // put the image in (and says so, critically, at the first image set). There the menu stays on
  // the bus alone, for a StatusNotifier host to show should one come.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GtkStatusIcon* icon = gtk_status_icon_new();
  name_window(icon, indicator);
  if (const gchar* title = app_indicator_get_title(indicator)) gtk_status_icon_set_title(icon, title);
  const gchar* name = app_indicator_get_icon(indicator);
  const gchar* folder = app_indicator_get_icon_theme_path(indicator);
  std::string file = folder != nullptr && name != nullptr ? fmt::format("{}/{}.png", folder, name) : std::string();
  if (!file.empty() && g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_status_icon_set_from_file(icon, file.c_str());
  } else if (name != nullptr) {
    gtk_status_icon_set_from_icon_name(icon, name);
  }
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(&on_new_status), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(&on_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&on_popup_menu), indicator);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(&on_embedded), indicator);
  show_status(indicator, icon);
  return icon;
}

// A StatusNotifier host came after all: the indicator shows there, and the status icon goes.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_func(indicator, reinterpret_cast<gpointer>(&on_new_status), icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "PlasketonTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator = static_cast<AppIndicatorClass*>(klass);
        indicator->fallback = &status_icon;
        indicator->unfallback = &drop_status_icon;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

// An indicator as app_indicator_new_with_path makes one, of the type above.
AppIndicator* new_indicator(const std::string& id, AppIndicatorCategory category, const std::string& folder) {
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  GEnumValue* value = g_enum_get_value(categories, category);
  auto* indicator = APP_INDICATOR(g_object_new(indicator_type(), "id", id.c_str(), "category",
                                               value != nullptr ? value->value_nick : nullptr, "icon-name", id.c_str(),
                                               "icon-theme-path", folder.c_str(), nullptr));
  g_type_class_unref(categories);
  return indicator;
}

}  // namespace

void EntryFactory::activated(GtkMenuItem* item, gpointer data) {
  // A disabled entry cannot be chosen, whoever asks for it.
  if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
  auto entry = static_cast<std::weak_ptr<MenuEntry>*>(data)->lock();
  if (!entry) return;
  auto chosen = entry->on_chosen_;
  if (chosen) chosen(entry->id());
}

std::expected<EntryHandle, std::string> EntryFactory::make(MenuEntry::Kind kind, std::string id, std::string text,
                                                           bool enabled, bool checked,
                                                           std::optional<std::string> accelerator) {
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed) return std::unexpected(parsed.error());
  }
  return call([&]() -> std::expected<EntryHandle, std::string> {
    EntryHandle entry(new MenuEntry());
    entry->id_ = std::move(id);
    entry->kind_ = kind;
    entry->accelerator_ = std::move(accelerator);
    GtkWidget* widget = nullptr;
    switch (kind) {
      case MenuEntry::Kind::Item: widget = gtk_menu_item_new_with_mnemonic(label_of(text).c_str()); break;
      case MenuEntry::Kind::Check:
        widget = gtk_check_menu_item_new_with_mnemonic(label_of(text).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
        break;
      case MenuEntry::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
    }
    if (widget == nullptr) return std::unexpected(fmt::format("couldn't create the menu entry {}", entry->id_));
    entry->widget_ = GTK_WIDGET(g_object_ref_sink(widget));
    gtk_widget_set_sensitive(widget, enabled);
    if (kind != MenuEntry::Kind::Separator) {
      entry->activate_handler_ =
          g_signal_connect_data(widget, "activate", G_CALLBACK(&EntryFactory::activated),
                                new std::weak_ptr<MenuEntry>(entry), &forget_entry, GConnectFlags(0));
    }
    return entry;
  });
}

std::expected<EntryHandle, std::string> menu_item(std::string id, std::string text, bool enabled,
                                                  std::optional<std::string> accelerator) {
  return EntryFactory::make(MenuEntry::Kind::Item, std::move(id), std::move(text), enabled, false,
                            std::move(accelerator));
}

std::expected<EntryHandle, std::string> check_item(std::string id, std::string text, bool enabled, bool checked,
                                                   std::optional<std::string> accelerator) {
  return EntryFactory::make(MenuEntry::Kind::Check, std::move(id), std::move(text), enabled, checked,
                            std::move(accelerator));
}

std::expected<EntryHandle, std::string> separator() {
  return EntryFactory::make(MenuEntry::Kind::Separator, {}, {}, true, false, std::nullopt);
}

MenuEntry::~MenuEntry() { release_on_main_thread(widget_); }

std::expected<void, std::string> MenuEntry::set_text(std::string_view text) {
  if (kind_ == Kind::Separator) return std::unexpected(std::string("a separator has no text"));
  const std::string label = label_of(text);
  call([&] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), label.c_str()); });
  return {};
}

std::expected<void, std::string> MenuEntry::set_checked(bool checked) {
  if (kind_ != Kind::Check) return std::unexpected(fmt::format("menu entry {} is not a check item", id_));
  call([&] {
    // GTK activates a check item whose state changes; that is not a choice by the user.
    g_signal_handler_block(widget_, activate_handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
    g_signal_handler_unblock(widget_, activate_handler_);
  });
  return {};
}

std::string MenuEntry::text() const {
  if (kind_ == Kind::Separator) return {};
  return call([&] {
    // The text as shown, without the underscores that only mark or double.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget_));
    const char* shown = GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : nullptr;
    return std::string(shown != nullptr ? shown : "");
  });
}

bool MenuEntry::enabled() const {
  return call([&] { return gtk_widget_get_sensitive(widget_) != FALSE; });
}

bool MenuEntry::checked() const {
  if (kind_ != Kind::Check) return false;
  return call([&] { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)) != FALSE; });
}

std::expected<std::shared_ptr<Menu>, std::string> Menu::with_entries(std::vector<EntryHandle> entries) {
  return call([&]() -> std::expected<std::shared_ptr<Menu>, std::string> {
    for (const auto& entry : entries) {
      if (!entry) return std::unexpected(std::string("a menu entry is missing"));
      if (gtk_widget_get_parent(entry->widget_) != nullptr) {
        return std::unexpected(fmt::format("menu entry {} is already in a menu", entry->id_));
      }
    }
    std::shared_ptr<Menu> menu(new Menu());
    GtkWidget* widget = gtk_menu_new();
    if (widget == nullptr) return std::unexpected(std::string("couldn't create the menu"));
    menu->widget_ = GTK_WIDGET(g_object_ref_sink(widget));
    // The accelerator group only labels the entries; the keys themselves are grabbed elsewhere.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(widget), accelerators);
    for (const auto& entry : entries) {
      if (entry->accelerator_) {
        auto parsed = parse_accelerator(*entry->accelerator_);
        if (!parsed) {
          g_object_unref(accelerators);
          return std::unexpected(parsed.error());
        }
        gtk_widget_add_accelerator(entry->widget_, "activate", accelerators, parsed->key, parsed->modifiers,
                                   GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry->widget_);
    }
    g_object_unref(accelerators);
    gtk_widget_show_all(widget);
    menu->entries_ = std::move(entries);
    return menu;
  });
}

Menu::~Menu() { release_on_main_thread(widget_); }

std::expected<IconImage, std::string> decode_png(std::span<const std::uint8_t> png) {
  return call([&]() -> std::expected<IconImage, std::string> {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader == nullptr) return std::unexpected(error_text(error, "no PNG loader"));
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
    // Close in every case: the loader complains when dropped unclosed.
    GError* close_error = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) != FALSE;
    if (!ok) {
      g_object_unref(loader);
      return std::unexpected(fmt::format("invalid icon image: {}", error_text(error, "unreadable PNG")));
    }
    if (!closed) {
      g_object_unref(loader);
      return std::unexpected(fmt::format("invalid icon image: {}", error_text(close_error, "truncated PNG")));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
      g_object_unref(loader);
      return std::unexpected(std::string("invalid icon image: no image data"));
    }
    IconImage image{.width = gdk_pixbuf_get_width(pixbuf),
                    .height = gdk_pixbuf_get_height(pixbuf),
                    .png = std::vector<std::uint8_t>(png.begin(), png.end())};
    g_object_unref(loader);
    return image;
  });
}

std::expected<std::shared_ptr<TrayIcon>, std::string> TrayIcon::build(TrayIconOptions options) {
  if (options.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
  if (!options.menu) return std::unexpected(std::string("a tray icon needs a menu"));
  if (options.icon.png.empty()) return std::unexpected(std::string("a tray icon needs an image"));
  return call([&]() -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    auto folder = private_folder();
    if (!folder) return std::unexpected(folder.error());
    auto file = write_icon(*folder, options.id + ".png", options.icon.png);
    if (!file) return std::unexpected(file.error());

    // The indicator asks for the session bus without waiting and, when the reply is not in by
    // the time it goes looking for the StatusNotifierWatcher, builds the watcher's proxy on no
    // connection and never registers: no icon for the whole run. Connected here first, the
    // indicator finds the connection made.
    auto bus = session_bus(kBusWait);
    if (!bus) return std::unexpected(fmt::format("couldn't reach the session bus: {}", bus.error()));
    // Kept for the process's life, as the indicator is.
    std::shared_ptr<TrayIcon> icon(new TrayIcon());
    icon->bus_ = *bus;
    icon->icon_file_ = *file;
    icon->menu_ = options.menu;
    icon->indicator_ = new_indicator(options.id, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, *folder);
    if (icon->indicator_ == nullptr) return std::unexpected(std::string("couldn't create the tray icon"));
    for (const auto& entry : options.menu->entries()) entry->on_chosen_ = options.on_menu_event;
    app_indicator_set_title(icon->indicator_, options.tooltip.c_str());
    app_indicator_set_menu(icon->indicator_, GTK_MENU(options.menu->widget_));
    app_indicator_set_status(icon->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return icon;
  });
}

// A tray icon stays in the status area until the process ends: the indicator is never released
// (taking it down half way leaves the library's bus handlers pointing at freed objects).
TrayIcon::~TrayIcon() = default;

std::expected<void, std::string> TrayIcon::set_tooltip(std::string_view text) {
  std::string owned(text);
  // A NUL would end the text early.
  for (std::size_t at = owned.find('\0'); at != std::string::npos; at = owned.find('\0', at)) {
    owned.replace(at, 1, "\uFFFD");
  }
  call([&] { app_indicator_set_title(indicator_, owned.c_str()); });
  return {};
}

std::string TrayIcon::tooltip() const {
  return call([&] {
    const char* title = app_indicator_get_title(indicator_);
    return std::string(title != nullptr ? title : "");
  });
}

}  // namespace plasketon_shell

/*
 * Tracks whether GTK's settings ask for a dark appearance, answering on demand and telling
 * registered watchers when the answer flips. The first watch_dark_preference call that finds GTK
 * settings connects to both settings' change notices, and each notice rereads the preference.
 */
#include "shell/appearance.hpp"

#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "shell/main_thread.hpp"

namespace plasketon_shell {
namespace {

bool read_preference() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  std::string_view name = theme != nullptr ? theme : "";
  // A dark variant of the theme also counts: "Adwaita-dark" gives true even when the prefer-dark
  // flag is off.
  bool dark_variant = name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
  g_free(theme);
  return dark != FALSE || dark_variant;
}

// The watchers and the answer they last heard (main thread only).
struct Watch {
  bool connected = false;
  bool dark = false;
  std::vector<std::function<void(bool)>> watchers;
};

Watch& watch() {
  static Watch w;
  return w;
}

void on_setting_changed(GtkSettings*, GParamSpec*, gpointer) {
  auto& w = watch();
  bool dark = read_preference();
  // Watchers hear only flips of the combined answer, so a theme change that stays dark is silent.
  if (dark == w.dark) return;
  w.dark = dark;
  // A watcher may add another; that one hears the next change.
  auto watchers = w.watchers;
  for (const auto& changed : watchers) changed(dark);
}

}  // namespace

bool prefers_dark() {
  return call([] { return read_preference(); });
}

void watch_dark_preference(std::function<void(bool dark)> changed) {
  call([&] {
    auto& w = watch();
    GtkSettings* settings = gtk_settings_get_default();
    // With no GTK settings the watcher is kept, but nothing is connected until a later call finds
    // them.
    if (!w.connected && settings != nullptr) {
      w.connected = true;
      w.dark = read_preference();
      g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&on_setting_changed), nullptr);
      g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&on_setting_changed), nullptr);
    }
    w.watchers.push_back(std::move(changed));
  });
}

}  // namespace plasketon_shell

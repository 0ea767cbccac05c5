// The floor of the tray process: a GTK tray icon (AppIndicator) with the same menu as the real
// tray, and nothing else: no status refresh, no shortcuts, no web engine. The figures harness
// measures it beside the tray, so each figure can be read against what GTK and AppIndicator
// alone cost on the same machine at the same time.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tray/menu_icon.hpp"

namespace {

GtkWidget* item(GtkWidget* menu, const char* text, bool enabled = true) {
  GtkWidget* widget = gtk_menu_item_new_with_label(text);
  gtk_widget_set_sensitive(widget, enabled);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  return widget;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  // AppIndicator wants its icon as a file.
  std::string folder = std::string(g_get_tmp_dir()) + "/plasketon-tray-floor-XXXXXX";
  if (g_mkdtemp(folder.data()) == nullptr) return 1;
  const auto& png = plasketon_tray::kTrayIconPng;
  if (!g_file_set_contents((folder + "/plasketon.png").c_str(), reinterpret_cast<const char*>(png.data()),
                           static_cast<gssize>(png.size()), nullptr)) {
    return 1;
  }

  GtkWidget* menu = gtk_menu_new();
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  item(menu, "Plasketon isn't running", false);
  item(menu, "Cortex: Notes", false);
  item(menu, "Not serving", false);
  item(menu, "No agent sessions", false);
  separator(menu);
  GtkWidget* quick = item(menu, "Quick note");
  gtk_widget_add_accelerator(quick, "activate", accelerators, GDK_KEY_n,
                             GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK), GTK_ACCEL_VISIBLE);
  item(menu, "Open Plasketon");
  separator(menu);
  GtkWidget* overlay = gtk_check_menu_item_new_with_label("Show overlay");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(overlay), TRUE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), overlay);
  separator(menu);
  GtkWidget* quit = item(menu, "Quit Plasketon");
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(menu);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  AppIndicator* indicator =
      app_indicator_new_with_path("plasketon", "plasketon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  app_indicator_set_title(indicator, "Plasketon");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  g_unix_signal_add(
      SIGTERM,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  unlink((folder + "/plasketon.png").c_str());
  rmdir(folder.c_str());
  return 0;
}

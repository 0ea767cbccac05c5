#include "shell/appearance.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "shell/main_thread.hpp"

namespace plasketon_shell {

bool prefers_dark() {
  return call([] {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    std::string_view name = theme != nullptr ? theme : "";
    bool dark_variant = name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
    g_free(theme);
    return dark != FALSE || dark_variant;
  });
}

}  // namespace plasketon_shell

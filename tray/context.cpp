/*
 * Assembles the tray's application context: fixed identity strings, the content security policy,
 * one capability that grants the "pill" and "quick" windows a fixed list of framework commands,
 * and a default window icon decoded from the embedded tray PNG. An icon that fails to decode or
 * has the wrong layout, or a version that is not semantic, ends the program through the fatal
 * handler, so make_context either returns a whole context or does not return.
 */
#include "tray/context.hpp"

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/version.hpp"
#include "shell/fatal.hpp"
#include "tray/menu_icon.hpp"

namespace plasketon_tray {
namespace {

// The framework calls the pages' windows may make: the default set of every built-in module
// plus window dragging. Anything else (setting the zoom, for one) is refused.
std::vector<std::string> granted_commands() {
  // Each module is paired with its command names; the loop below flattens every pair into
  // permission strings.
  const std::vector<std::pair<std::string, std::vector<std::string>>> modules = {
      {"app",
       {"name", "version", "identifier", "framework_version", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "create_default",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "set_text",
        "set_enabled",
        "set_checked",
        "set_accelerator",
        "set_icon",
        "items",
        "get",
        "text",
        "is_enabled",
        "is_checked",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_windows_menu_for_nsapp"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows",
        "title",
        "theme",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize",
        "start_dragging"}},
  };
  std::vector<std::string> granted;
  for (const auto& [module, commands] : modules) {
    // For example, module "window" with command "start_dragging" gives
    // "plugin:window|start_dragging".
    for (const auto& command : commands) granted.push_back("plugin:" + module + "|" + command);
  }
  return granted;
}

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release and build parts.
bool is_semver(const std::string& text) {
  // Static, so the pattern is compiled once, on the first call. Leading zeros are refused in each
  // number: "1.2.3-rc.1+b5" matches, while "01.2.3" and "1.2" do not.
  static const std::regex pattern(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  return std::regex_match(text, pattern);
}

// The default window icon: the tray icon's 32 x 32 picture as RGBA rows from the top.
plasketon_shell::Icon window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // Short-circuits: nothing is written without a loader, and the loader is closed only after a
  // successful write. Closing completes the decoding, so the pixbuf exists only when this holds.
  bool loaded = loader != nullptr &&
                gdk_pixbuf_loader_write(loader, kTrayIconPng.data(), kTrayIconPng.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Checks the exact layout the copy below relies on: 32 rows of 32 pixels with four 8-bit
  // channels, which makes each row 128 bytes.
  if (picture == nullptr || gdk_pixbuf_get_width(picture) != 32 || gdk_pixbuf_get_height(picture) != 32 ||
      gdk_pixbuf_get_n_channels(picture) != 4 || gdk_pixbuf_get_bits_per_sample(picture) != 8) {
    // The loader is released before the fatal end.
    if (loader != nullptr) g_object_unref(loader);
    plasketon_shell::fatal("the default window icon is not a 32x32 RGBA picture");
  }
  // 32 * 32 * 4 = 4096 bytes, with the rows packed tightly.
  plasketon_shell::Icon icon{.width = 32, .height = 32, .rgba = std::vector<std::uint8_t>(32 * 32 * 4)};
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  // The pixbuf's rows may be padded past 128 bytes, so each source row is found by the stride and
  // not by 128.
  int stride = gdk_pixbuf_get_rowstride(picture);
  for (int row = 0; row < 32; ++row) std::copy_n(pixels + row * stride, 32 * 4, icon.rgba.begin() + row * 32 * 4);
  // The pixbuf belongs to the loader, so the loader is released only after the pixels have been
  // copied out.
  g_object_unref(loader);
  return icon;
}

}  // namespace

// The context keeps only the address of assets, so the table must outlive it.
plasketon_shell::Context make_context(const plasketon_shell::AssetTable& assets) {
  plasketon_shell::Context context{
      .identifier = "app.plasketon.tray",
      .product_name = "Plasketon Tray",
      .version = std::string(plasketon_core::kVersion),
      .description = "Plasketon's tray icon: agent activity, with or without the app open",
      .package_name = "plasketon-tray",
      .authors = "",
      .csp = kContentSecurityPolicy,
      .default_window_icon = window_icon(),
      .assets = &assets,
      .capability =
          plasketon_shell::Capability{
              .identifier = "pages",
              .windows = {"pill", "quick"},
              .local_pages_only = true,
              .permissions = granted_commands(),
          },
  };
  // The version comes from the core library; one that is not semantic, such as "1.2", ends the
  // program with that text.
  if (!is_semver(context.version)) plasketon_shell::fatal("invalid version", context.version);
  return context;
}

}  // namespace plasketon_tray

// The floor of the web side: bare WebKitGTK windows showing the same built pages as the tray
// (web/dist), each in a plain view of the default web context, with WebKit's default settings.
// No bridge, no host commands: the pages load and paint, and their calls to the host fail.
//
//   webview_floor [--on-key=PAGE] [PAGE...]
// Each PAGE ("pill.html") gets a window at once. With --on-key, Ctrl+Alt+N (grabbed on the root
// window) builds a window for that page on its first press, titled "Quick note" like the
// tray's, and then hides it when it has the focus and brings it up otherwise.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

constexpr GdkRGBA kBackground{17 / 255.0, 17 / 255.0, 17 / 255.0, 1};  // as the harness's theme

std::string key_page;
GtkWidget* key_window = nullptr;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* suffix) { return g_str_has_suffix(path.c_str(), suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// plasketon://localhost/PATH from the built pages.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string file = std::string(PLASKETON_WEB_DIST) + (path.empty() || path == "/" ? "/index.html" : path);
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &bytes, &size, &error)) {
    if (error == nullptr) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(file));
  g_object_unref(stream);
}

GtkWidget* open(const std::string& page, const char* title, bool show) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 900);
  // The window shows the same colour as the tray's quick window before the page paints, so
  // "painted" means the same for both.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #111111; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     gdk_window_set_background_rgba(gtk_widget_get_window(w), &kBackground);
                     G_GNUC_END_IGNORE_DEPRECATIONS
                   }),
                   nullptr);
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &kBackground);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("plasketon://localhost/" + page).c_str());
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  if (show) gtk_widget_show(window);
  return window;
}

void toggle() {
  if (key_window == nullptr) {
    key_window = open(key_page, "Quick note", true);
    gtk_window_present(GTK_WINDOW(key_window));
    return;
  }
  // GTK calls a window inactive while a key grab is active: ask the X server where the focus is.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  GdkWindow* surface = gtk_widget_get_window(key_window);
  bool focused = false;
  while (surface != nullptr && focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(display)) {
    if (focus == GDK_WINDOW_XID(surface)) {
      focused = true;
      break;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  if (gtk_widget_get_visible(key_window) && focused) {
    gtk_widget_hide(key_window);
    return;
  }
  gtk_widget_show(key_window);
  gtk_window_present_with_time(GTK_WINDOW(key_window), gdk_x11_get_server_time(gtk_widget_get_window(key_window)));
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  toggle();
  return GDK_FILTER_REMOVE;
}

void grab_shortcut() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = DefaultRootWindow(display);
  KeyCode code = XKeysymToKeycode(display, XK_n);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, code, ControlMask | Mod1Mask | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  gdk_window_add_filter(gdk_get_default_root_window(), &on_root_event, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "plasketon", &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "plasketon");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "plasketon");

  std::vector<GtkWidget*> windows;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--on-key=", 0) == 0) {
      key_page = arg.substr(9);
    } else {
      windows.push_back(open(arg, arg.c_str(), true));
    }
  }
  if (!key_page.empty()) grab_shortcut();
  gtk_main();
  return 0;
}

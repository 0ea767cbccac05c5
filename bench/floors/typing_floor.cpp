// The floor of key to painted (bench/typing_bench.cpp): a bare WebKitGTK window, 600 x 900 like
// the quick window, showing a plain page whose one <textarea> holds the same note, typed into
// with the same keys and timed by the same probe, which reports through a WebKit script message
// handler. The view has WebKit's default settings but for the one of the tray's views that
// changes how it paints: no accelerated compositing (hardware acceleration policy "never"). The
// tray's others (no developer extras, no scripts opening windows, the document-viewer cache
// model) paint nothing differently.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "key_to_painted.hpp"

namespace {

using namespace key_to_painted;

std::string page_of(const std::string& note) {
  std::string escaped;
  for (char c : note) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped += c;
    }
  }
  return "<!doctype html><html><body style=\"margin:0\"><textarea style=\"display:block;box-sizing:border-box;"
         "width:100vw;height:100vh;margin:0\">" +
         escaped + "</textarea></body></html>";
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  reports.take(text);
  g_free(text);
}

// A window for the note, its text field focused and its probe in place; nullptr if the page did
// not come up.
GtkWidget* window_with(const std::string& note) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "report");
  g_signal_connect(content, "script-message-received::report", G_CALLBACK(&on_report), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page_of(note).c_str(), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  pump_until([&] { return loaded; }, 20s);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  std::string probe = frame_probe("(value) => window.webkit.messageHandlers.report.postMessage(value)") +
                      "document.querySelector(\"textarea\").focus();";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), probe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  if (!loaded || !wait_report("watching", 5s)) {
    gtk_widget_destroy(window);
    return nullptr;
  }
  pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }, 5s);
  return window;
}

void BM_KeyToPaintedFloor(benchmark::State& bench) {
  const auto lines = static_cast<int>(bench.range(0));
  Keyboard keys;
  if (!keys.ok()) return bench.SkipWithError("no X display for the keys");
  GtkWidget* window = window_with(note_of(lines));
  if (window == nullptr) return bench.SkipWithError("the page did not come up");
  key_trace::Recorder trace(fmt::format("floor {} lines", lines));
  type_and_time(bench, keys, lines, &trace);
  gtk_widget_destroy(window);
}
BENCHMARK(BM_KeyToPaintedFloor)->Arg(5)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#pragma once
// The boundary to the web engine. WebKitGTK is heavy to load, so it lives in a module of its own
// (libplasketon-webkit.so) that the window layer loads when the first window is built; the
// program itself never links it. Everything here runs on the main thread.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace plasketon_shell::engine {

// A page request answered later: send() exactly once, on the main thread.
class PendingReply {
 public:
  virtual ~PendingReply() = default;
  // envelope: {"ok": value} or {"err": "text"}, as JSON text.
  virtual void send(const std::string& envelope) = 0;
};

// What a view tells its window.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // A message the page's bridge posted (JSON text {"id","cmd","args"}).
  virtual void on_message(std::string message, std::unique_ptr<PendingReply> reply) = 0;
  // The view starts loading a page: its first (first true), or a later one (a reload or a
  // navigation of the page's own, or a reload asked with Engine::reload).
  virtual void on_load_started(bool first) = 0;
  // The web process that ran the view's page has ended (it crashed or was killed, or renewed:
  // ended on purpose with Engine::renew_process); the view shows nothing live until it is loaded
  // again.
  virtual void on_process_ended(bool renewed) = 0;
};

struct Response {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;
};

struct Setup {
  std::string scheme;    // "plasketon"
  std::string host;      // "localhost": pages live under scheme://host/
  std::string data_dir;  // local storage and other site data, kept across runs
  std::string cache_dir;
  std::string bridge_script;  // injected at document start into every page
  // Serves a path ("/quick.html") of the application's assets; nullopt when there is none.
  std::function<std::optional<Response>(std::string_view path)> serve;
};

struct ViewOptions {
  bool transparent = false;
  std::optional<std::array<double, 4>> background;  // red, green, blue, alpha in 0..1
  std::string uri;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // A new webview widget (floating reference sunk by the caller's container) loading uri. The
  // view keeps host alive as long as it can deliver messages.
  virtual GtkWidget* create_view(const ViewOptions& options, std::shared_ptr<ViewHost> host) = 0;
  virtual void evaluate(GtkWidget* view, const std::string& script) = 0;
  // What the view shows where its page draws nothing: red, green, blue, alpha in 0..1.
  virtual void set_background(GtkWidget* view, const std::array<double, 4>& colour) = 0;
  // The URI the view currently shows.
  virtual std::string uri(GtkWidget* view) = 0;
  // Calls settled once every key the view has taken so far has reached its page (or is gone with
  // a page whose process ended).
  virtual void settle_input(GtkWidget* view, std::function<void()> settled) = 0;
  // Loads uri in the view again, in a new web process when its own has ended. Keys pressed
  // meanwhile are held for the page, as when the view was new.
  virtual void reload(GtkWidget* view, const std::string& uri) = 0;
  // Ends the web process that runs the view's page, and so the pages of every view that shares
  // it; each view hears of it as renewed.
  virtual void renew_process(GtkWidget* view) = 0;
  // Waits, at most until the deadline, for the site data that the web engine has taken from the
  // pages and not yet written (local storage) to be on disk. Any thread. Whether it is.
  virtual bool settle_site_data(std::chrono::steady_clock::time_point deadline) = 0;
};

// The module's one entry point (extern "C", looked up by name).
using StartFunction = Engine* (*)(const Setup* setup, std::string* error);
inline constexpr const char* kStartSymbol = "plasketon_webkit_start";

}  // namespace plasketon_shell::engine

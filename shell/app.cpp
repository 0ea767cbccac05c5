#include "shell/app.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "shell/fatal.hpp"
#include "shell/gl_guard.hpp"

namespace plasketon_shell {
namespace {
App* the_app = nullptr;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Why the display could not be opened. GTK's own text ("Cannot open display: ") names no display:
// say which ones were tried, or that none is set (a program started outside the desktop session).
std::string display_failure() {
  std::string tried;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (!set(name)) continue;
    if (!tried.empty()) tried += ", ";
    tried += fmt::format("{}={}", name, std::getenv(name));
  }
  if (tried.empty()) return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in your desktop session)";
  return fmt::format("couldn't open the display ({})", tried);
}
}  // namespace

App& app() {
  if (the_app == nullptr) fatal("the application was used before it was built");
  return *the_app;
}

bool App::allowed(ExitRequest& request) {
  if (exit_rule_) exit_rule_(request);
  return !request.refused();
}

void App::exit(int status) {
  auto finish = [this, status] {
    ExitRequest request(status);
    if (allowed(request)) end_process(status);
  };
  if (on_main_thread()) {
    finish();
  } else {
    post(finish);
  }
}

void App::request_exit() {
  auto finish = [this] {
    ExitRequest request(std::nullopt);
    if (allowed(request)) end_process(0);
  };
  if (on_main_thread()) {
    finish();
  } else {
    post(finish);
  }
}

std::expected<App*, std::string> Builder::build(Context context) {
  if (the_app != nullptr) return std::unexpected(std::string("the application is already built"));
  GError* error = nullptr;
  gl_guard::before_display();
  bool initialised = gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error);
  gl_guard::after_display();
  if (!initialised) {
    std::string reason = display_failure();
    if (error != nullptr) g_error_free(error);
    return std::unexpected(reason);
  }
  mark_main_thread();
  // Lives until the process ends: the process never unwinds its main thread.
  auto* made = new App();
  made->context_ = std::move(context);
  made->setup_ = std::move(setup_);
  made->exit_rule_ = std::move(exit_rule_);
  made->commands_ = std::move(commands_);
  for (auto& add : states_) add(*made);
  the_app = made;
  return made;
}

void run(App& app) {
  if (app.setup_) {
    auto ready = app.setup_(app);
    if (!ready) fatal("Failed to setup app", ready.error());
  }
  gtk_main();
  // gtk_main only returns when something called gtk_main_quit: treat it as an exit request
  // without a status.
  for (;;) {
    app.request_exit();
    gtk_main();
  }
}

}  // namespace plasketon_shell

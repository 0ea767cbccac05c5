#pragma once
// The application: GTK initialisation, managed state, the setup hook, exit requests and the
// event loop. One per process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/capability.hpp"
#include "shell/commands.hpp"
#include "shell/main_thread.hpp"
#include "shell/state.hpp"
#include "shell/threads.hpp"

namespace plasketon_shell {

// Identity and configuration the application is built with.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, row by row from the top
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;
  // The content security policy of every page (the asset server adds "script-src").
  std::string csp;
  // Shown by every window that sets no icon of its own.
  std::optional<Icon> default_window_icon;
  // The pages the windows show; an empty table when null.
  const AssetTable* assets = nullptr;
  // Where the pages' site data (local storage and the like) and the web engine's cache are kept;
  // when empty, a folder named after the identifier in the user's data and cache folders.
  std::filesystem::path site_data;
  std::filesystem::path site_cache;
  Capability capability;
};

// An exit request: with a status (from App::exit) or without one (the last window closed).
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> status) : status_(status) {}
  std::optional<int> status() const { return status_; }
  void refuse() { refused_ = true; }
  bool refused() const { return refused_; }

 private:
  std::optional<int> status_;
  bool refused_ = false;
};

class App;
[[noreturn]] void run(App& app);
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using ExitRule = std::function<void(ExitRequest&)>;

class App {
 public:
  const Context& context() const { return context_; }
  StateStore& states() { return states_; }
  const CommandTable& commands() const { return commands_; }
  template <class T>
  T& state() const {
    return states_.get<T>();
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }

  // Asks the application to end with status. Unless the exit rule refuses it, the process ends
  // with that status (from any thread; on the main thread at once).
  void exit(int status);
  // An exit request without a status; ends the process with 0 unless the exit rule refuses it.
  void request_exit();

  // The threads started on the application's behalf (the short-lived ones that open windows,
  // the status refresh). The application lives until the process ends, which does not wait for
  // them; a thread that has finished is joined when the next one starts.
  ThreadSet& threads() { return threads_; }

 private:
  friend class Builder;
  friend void run(App&);
  App() = default;
  bool allowed(ExitRequest& request);

  Context context_;
  StateStore states_;
  SetupHook setup_;
  ExitRule exit_rule_;
  CommandTable commands_;
  ThreadSet threads_;
};

class Builder {
 public:
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.push_back([value](App& app) { app.manage(value); });
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // The command table the pages' invoke() calls are dispatched through.
  Builder& commands(CommandTable table) {
    commands_ = std::move(table);
    return *this;
  }
  Builder& on_exit_request(ExitRule rule) {
    exit_rule_ = std::move(rule);
    return *this;
  }
  // Initialises GTK on the calling thread (which becomes the main thread) and creates the
  // application. Fails with the reason when there is no display to open.
  std::expected<App*, std::string> build(Context context);

 private:
  std::vector<std::function<void(App&)>> states_;
  SetupHook setup_;
  ExitRule exit_rule_;
  CommandTable commands_;
};

// The application, once built.
App& app();

// Runs the setup hook and then the event loop; never returns. A failing setup hook is a fatal
// end: "Failed to setup app: {}".
[[noreturn]] void run(App& app);

}  // namespace plasketon_shell

#include "tray/main.hpp"

#include <glib.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include <fmt/core.h>

#include "agents/lock.hpp"
#include "core/fsx.hpp"
#include "core/paths.hpp"
#include "core/say.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/termination.hpp"
#include "tray/commands.hpp"
#include "tray/context.hpp"
#include "tray/ending.hpp"
#include "tray/setup.hpp"
#include "tray/shortcuts.hpp"
#include "tray/site_data.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr auto kLockWait = std::chrono::seconds(10);

// Builds the application context on a thread with an 8 MiB stack and waits for it.
plasketon_shell::Context build_context() {
  struct Job {
    plasketon_shell::Context context;
    bool built = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        plasketon_shell::guard("the context thread", [&] {
          job->context = make_context(page_assets());
          job->built = true;
        });
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) plasketon_shell::fatal("unable to create thread with 8MiB stack", std::strerror(error));
  pthread_join(thread, nullptr);
  if (!job.built) plasketon_shell::fatal("the generated application context failed during creation");
  return std::move(job.context);
}

// The argument right after the first exact "--app", if there is one.
std::optional<std::filesystem::path> app_argument(std::span<char* const> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--app") == 0) {
      if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  plasketon_shell::install_fatal_handler();
  // Under a file-size limit a write past it fails with "File too large" and is reported, instead
  // of the signal ending the tray.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP end the tray once the quick page has saved what it holds and any
  // file being replaced is whole (a few seconds at most).
  plasketon_shell::end_on_termination_signals([] { ending::finish(); });

  auto config = plasketon_core::paths::config_dir();
  if (!config) {
    plasketon_core::say("plasketon-tray: no config folder");
    return 0;
  }

  auto lock = plasketon_agents::lock_file(*config / "tray.lock", kLockWait);
  if (!lock) {
    plasketon_core::say("plasketon-tray: couldn't lock tray.lock: {}", lock.error().text());
    return 0;
  }
  if (!lock->has_value()) return 0;
  // Held until the process ends; the operating system releases the lock then.
  (*lock)->keep();

  auto tray = std::make_shared<Tray>(Tray{
      .config_dir = *config,
      .app = app_argument(std::span<char* const>(argv, static_cast<std::size_t>(argc))),
  });

  plasketon_shell::Builder builder;
  builder.manage(shortcut_service())
      .manage(tray)
      .commands(commands())
      .setup(&setup)
      .on_exit_request([](plasketon_shell::ExitRequest& request) {
        // Closing the last window must not end the tray: only an exit with a status does.
        if (!request.status()) request.refuse();
      });

  auto context = build_context();
  // The pages' site data is the configuration folder's own: carried over from where every
  // profile's was kept before, once.
  const auto shared_data = std::filesystem::path(g_get_user_data_dir()) / context.identifier;
  const auto site =
      site_data::of(*config, shared_data, std::filesystem::path(g_get_user_cache_dir()) / context.identifier);
  if (auto moved = site_data::carry_over(shared_data, site.data); !moved) {
    plasketon_core::say("plasketon-tray: couldn't carry over the pages' storage: {}", moved.error());
  }
  context.site_data = site.data;
  context.site_cache = site.cache;
  auto app = builder.build(std::move(context));
  if (!app) plasketon_shell::fatal("error while starting Plasketon's tray", app.error());
  plasketon_shell::run(**app);
}

}  // namespace plasketon_tray

/*
 * Loads the web engine module with dlopen and starts it once, keeping the started engine in an
 * atomic pointer that the other functions read. ensure_engine tries each candidate path in turn,
 * looks up the start symbol, fills a Setup from the application's context and calls start between
 * the gl_guard environment steps. preload_engine_module maps the same candidates early on the
 * calling thread, so the later dlopen finds the library already loaded. settle_site_data forwards
 * to the engine only once one exists.
 */
#include "shell/engine_module.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/gl_guard.hpp"
#include "shell/window.hpp"

namespace plasketon_shell {

namespace {

// Written once, on the main thread; read from any thread by settle_site_data.
std::atomic<engine::Engine*> web_engine{nullptr};

// Where the web engine module is: beside the program, else where the build put it.
std::vector<std::filesystem::path> module_candidates() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // /proc/self/exe links to the running binary; when it can't be read, only the build-time path is
  // left to try.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) found.push_back(program.parent_path() / "libplasketon-webkit.so");
#ifdef PLASKETON_WEBKIT_MODULE
  found.emplace_back(PLASKETON_WEBKIT_MODULE);
#endif
  return found;
}

// Returns nullopt when the app has no assets or serve finds nothing for the path; otherwise it
// moves the served bytes, type and policy into the engine's Response.
std::optional<engine::Response> serve_asset(std::string_view path) {
  const auto& context = app().context();
  if (context.assets == nullptr) return std::nullopt;
  auto served = serve(*context.assets, path, context.csp);
  if (!served) return std::nullopt;
  return engine::Response{std::move(served->bytes), std::move(served->content_type), std::move(served->csp)};
}

}  // namespace

std::string page_origin() { return fmt::format("{}://{}/", kScheme, kHost); }

engine::Engine* started_engine() { return web_engine.load(); }

std::expected<engine::Engine*, ShellError> ensure_engine() {
  // Once an engine is stored, every later call returns it without loading the module again.
  if (auto* started = web_engine.load()) return started;
  std::string reasons;
  void* module = nullptr;
  // The first path dlopen accepts wins. RTLD_NOW resolves every symbol now, so a missing
  // dependency fails here rather than at a later call.
  for (const auto& candidate : module_candidates()) {
    module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    const char* why = dlerror();
    // Separator only between entries, so two failures read "first reason; second reason".
    reasons += reasons.empty() ? "" : "; ";
    // dlerror can return null, and the candidate's path stands in as its reason then.
    reasons += why != nullptr ? why : candidate.string();
  }
  if (module == nullptr) return std::unexpected(ShellError(ShellError::Kind::WebEngine, reasons));
  auto start = reinterpret_cast<engine::StartFunction>(dlsym(module, engine::kStartSymbol));
  if (start == nullptr) return std::unexpected(ShellError(ShellError::Kind::WebEngine, "the module has no entry"));

  const auto& context = app().context();
  // Default directory name when the app has no identifier; an empty site_data, for example, gives
  // the user data directory plus "/plasketon".
  std::string name = context.identifier.empty() ? std::string("plasketon") : context.identifier;
  engine::Setup setup;
  setup.scheme = kScheme;
  setup.host = kHost;
  setup.data_dir = context.site_data.empty() ? (std::filesystem::path(g_get_user_data_dir()) / name).string()
                                             : context.site_data.string();
  setup.cache_dir = context.site_cache.empty() ? (std::filesystem::path(g_get_user_cache_dir()) / name).string()
                                               : context.site_cache.string();
  setup.bridge_script = bridge_script();
  setup.serve = &serve_asset;
  std::string error;
  // The environment is changed only for the start call, and after_web_context runs even when start
  // fails.
  gl_guard::before_web_context();
  auto* started = start(&setup, &error);
  gl_guard::after_web_context();
  if (started == nullptr) return std::unexpected(ShellError(ShellError::Kind::WebEngine, error));
  // Stored only on success, so a failed start leaves null and the next call tries again.
  web_engine.store(started);
  return started;
}

bool settle_site_data(std::chrono::milliseconds bound) {
  auto* started = web_engine.load();
  // With no engine started there is nothing to settle, so the answer is true; the bound becomes an
  // absolute deadline.
  return started == nullptr || started->settle_site_data(std::chrono::steady_clock::now() + bound);
}

void preload_engine_module() {
  // call_once makes later calls do nothing. The loop stops at the first path that loads, and
  // failures are ignored here. The handle is not kept, and without dlclose the library stays
  // mapped for ensure_engine.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& candidate : module_candidates()) {
      if (dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return;
    }
  });
}

}  // namespace plasketon_shell

// One status refresh pass as the tray's refresh thread makes it every 3 seconds: the handover
// check, the activity summary (agent settings, the endpoint file with its port probe, the presence
// files), the cortex choice, the status and the theme comparison. The menu handles are left out,
// so a pass measures the work of the refresh thread itself. The CPU column is the figure, and the
// most heap one pass takes with files near the readers' own limit.
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "bench/engine_port.hpp"

#include "agents/settings.hpp"
#include "agents/tray.hpp"
#include "core/cortex.hpp"
#include "core/theme.hpp"
#include "tray/menu.hpp"
#include "tray/status.hpp"

namespace {

namespace fs = std::filesystem;

using bench::Port;

// A configuration and data folder as the desktop app leaves them: settings, agent settings, a
// launch record of this very version, a theme, and (when the engine runs) its endpoint and a few
// live sessions.
struct Desktop {
  fs::path root;
  explicit Desktop(std::optional<std::uint16_t> port, int sessions) {
    std::string pattern = (fs::temp_directory_path() / "plasketon-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "data/run");
    fs::create_directories(root / "config");
    fs::create_directories(root / "Notes");
    std::ofstream(root / "config/settings.json") << fmt::format(R"({{"cortex":"{}"}})", (root / "Notes").string());
    std::ofstream(root / "config/agents.json")
        << fmt::format(R"({{"version":1,"enabled":true,"cortex":"{}/"}})", (root / "Notes").string());
    std::ofstream(root / "config/tray.json") << R"({"version":"0.9.1","app":"/usr/bin/plasketon","tray":"/x"})";
    std::ofstream(root / "config/theme.json") << R"({"id":"dusk","vars":{"--bg":"#101010","--fg":"#eeeeee"}})";
    if (port) {
      std::ofstream(root / "data/server.json")
          << fmt::format(R"({{"url":"http://127.0.0.1:{}/mcp","token":"t","pid":1,"version":"0.9.1"}})", *port);
    }
    for (int i = 0; i < sessions; ++i) {
      // Seen in the future, so no file goes stale while the benchmark runs.
      std::ofstream(root / fmt::format("data/run/session-{}.json", i))
          << fmt::format(R"({{"pid":{},"client":"{}","version":"1.2.3","exe":"/usr/bin/agent","cortex":"/n",)"
                         R"("started":"2026-05-01T09:00:00Z","seen":"2100-01-01T00:00:00Z"}})",
                         1000 + i, i % 2 ? "claude-code" : "ask");
    }
    ::setenv("PLASKETON_CONFIG_DIR", (root / "config").c_str(), 1);
    ::setenv("PLASKETON_DATA_DIR", (root / "data").c_str(), 1);
    ::unsetenv("PLASKETON_CORTEX");
  }
  ~Desktop() { fs::remove_all(root); }
};

void run_passes(benchmark::State& state, const Desktop& desktop) {
  plasketon_tray::status::Refresh refresh(plasketon_tray::Lines{}, nullptr, desktop.root / "config",
                                          desktop.root / "data");
  for (auto _ : state) {
    if (refresh.pass() != plasketon_tray::status::Refresh::Outcome::Continue) state.SkipWithError("handed over");
  }
  const auto& last = refresh.last();
  if (!last)
    state.SkipWithError("no status was made");
  else
    state.SetLabel(fmt::format("{} | {}", last->server_line(), last->sessions));
}

void BM_RefreshPassEngineDown(benchmark::State& state) {
  Desktop desktop(std::nullopt, 0);
  run_passes(state, desktop);
}
BENCHMARK(BM_RefreshPassEngineDown)->Unit(benchmark::kMicrosecond);

void BM_RefreshPassEngineUpFourSessions(benchmark::State& state) {
  Port port;
  Desktop desktop(port.number, 4);
  run_passes(state, desktop);
}
BENCHMARK(BM_RefreshPassEngineUpFourSessions)->Unit(benchmark::kMicrosecond);

// The most heap in use at once, in bytes, counted by the program's own operator new and delete
// below, and the amount in use now; `peak` can be set back to `now` to watch one stretch.
std::atomic<std::size_t> heap_now{0}, heap_peak{0};

// Passes as run_passes makes them, with the most heap one pass takes on top of what was in use
// before it.
void run_passes_watching_heap(benchmark::State& state, const Desktop& desktop) {
  plasketon_tray::status::Refresh refresh(plasketon_tray::Lines{}, nullptr, desktop.root / "config",
                                          desktop.root / "data");
  std::size_t most = 0;
  for (auto _ : state) {
    const std::size_t before = heap_now.load();
    heap_peak.store(before);
    if (refresh.pass() != plasketon_tray::status::Refresh::Outcome::Continue) state.SkipWithError("handed over");
    most = std::max(most, heap_peak.load() - before);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(most) / (1 << 20);
}

void BM_RefreshPassNearLimitFiles(benchmark::State& state) {
  // The desktop app's files the pass reads, each a valid JSON array just under the 16 MiB that any
  // file read may hold.
  Desktop desktop(std::nullopt, 0);
  std::string array = "[";
  while (array.size() < (15u << 20)) array += "0,";
  array += "0]";
  for (const char* name : {"tray.json", "agents.json", "settings.json", "theme.json"}) {
    std::ofstream(desktop.root / "config" / name) << array;
  }
  array = {};
  run_passes_watching_heap(state, desktop);
}
BENCHMARK(BM_RefreshPassNearLimitFiles)->Unit(benchmark::kMillisecond);

void BM_RefreshPassFilesAtTheirCaps(benchmark::State& state) {
  // The same files, each at the most its reader takes, of the shape that takes the most memory
  // once read: an array of empty strings.
  Desktop desktop(std::nullopt, 0);
  const std::pair<const char*, std::uint64_t> files[] = {
      {"tray.json", plasketon_agents::tray::kLaunchLimit},
      {"agents.json", plasketon_agents::settings::kAgentSettingsLimit},
      {"settings.json", plasketon_core::cortex::kSettingsLimit},
      {"theme.json", plasketon_core::theme::kThemeLimit},
  };
  for (const auto& [name, cap] : files) {
    std::string array = "[";
    while (array.size() + 5 < cap) array += "\"\",";
    array += "\"\"]";
    std::ofstream(desktop.root / "config" / name) << array;
  }
  run_passes_watching_heap(state, desktop);
}
BENCHMARK(BM_RefreshPassFilesAtTheirCaps)->Unit(benchmark::kMillisecond);

}  // namespace

// These replace the program's own: memory from operator new comes from malloc and goes back to
// free, which the compiler's check for mismatched pairs cannot see once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t now = heap_now.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {}
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  heap_now.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

// One status refresh pass as the tray's refresh thread makes it every 3 seconds: the handover
// check, the activity summary (agent settings, the endpoint file with its port probe, the presence
// files), the cortex choice, the status and the theme comparison. The menu handles are left out,
// so a pass measures the work of the refresh thread itself. The CPU column is the figure.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "bench/engine_port.hpp"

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

}  // namespace

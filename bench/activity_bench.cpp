// One activity summary, as the status refresh builds it every 3 seconds: agent settings, the
// endpoint file with a connection probe to a listening engine port, and 100 live presence files.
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

#include "agents/tray.hpp"

namespace {

namespace fs = std::filesystem;

using bench::Port;

struct Folders {
  fs::path root;
  Folders(std::uint16_t port) {
    std::string pattern = (fs::temp_directory_path() / "plasketon-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "data/run");
    fs::create_directories(root / "config");
    std::ofstream(root / "config/agents.json") << R"({"version":1,"enabled":true,"cortex":"/home/u/Plasketon"})";
    std::ofstream(root / "data/server.json")
        << fmt::format(R"({{"url":"http://127.0.0.1:{}/mcp","token":"t","pid":1,"version":"0.9.1"}})", port);
    for (int i = 0; i < 100; ++i) {
      // Seen in the future, so no file goes stale while the benchmark runs.
      std::ofstream(root / fmt::format("data/run/session-{}.json", i)) << fmt::format(
          R"({{"pid":{},"client":"client-{}","client_info":null,"version":"1.2.3","exe":"/usr/bin/agent",)"
          R"("cortex":"/home/u/Plasketon","cwd":"/home/u/src","started":"2026-05-01T09:00:00Z",)"
          R"("seen":"2100-01-01T00:00:00Z","last_call":"search","via":"mcp"}})",
          1000 + i, i % 4);
    }
  }
  ~Folders() { fs::remove_all(root); }
};

void BM_ActivityRead(benchmark::State& state) {
  Port port;
  Folders folders(port.number);
  const fs::path data = folders.root / "data", config = folders.root / "config";
  for (auto _ : state) {
    auto activity = plasketon_agents::tray::Activity::read(data, config);
    if (activity.down || activity.presences.size() != 100) state.SkipWithError("engine down or sessions missing");
    benchmark::DoNotOptimize(activity.clients());
  }
}
BENCHMARK(BM_ActivityRead)->Unit(benchmark::kMicrosecond);

}  // namespace

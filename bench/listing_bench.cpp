// The recent-notes listing as the quick page asks for it (60 records), over a cortex of 10,000
// notes in 200 folders and one of 100,000 notes in 2,000 folders: 50 notes and an attachment a
// folder, a few levels deep. The time per note shows whether the walk's cost grows faster than
// the number of entries.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "tray/listing.hpp"

namespace {

namespace fs = std::filesystem;

struct Cortex {
  fs::path root;
  explicit Cortex(int notes) {
    std::string pattern = (fs::temp_directory_path() / "plasketon-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int folder = 0; folder < notes / 50; ++folder) {
      // A few levels deep, as people nest their notes.
      fs::path dir = root / fmt::format("Area {}", folder % 10) / fmt::format("Folder {}", folder);
      fs::create_directories(dir);
      for (int note = 0; note < 50; ++note) {
        std::ofstream(dir / fmt::format("Note {}.md", note)) << "# note\n";
      }
      std::ofstream(dir / "attachment.png") << "x";
    }
  }
  ~Cortex() { fs::remove_all(root); }
};

// One cortex of each size for the whole run: made on first use, removed at exit.
const Cortex& cortex_of(int notes) {
  static std::map<int, std::unique_ptr<Cortex>> made;
  auto& slot = made[notes];
  if (!slot) slot = std::make_unique<Cortex>(notes);
  return *slot;
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_QuickList(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const Cortex& cortex = cortex_of(notes);
  double cpu_before = cpu_ms();
  std::chrono::steady_clock::duration walking{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto listed = plasketon_tray::quick::list(cortex.root, "", 60);
    walking += std::chrono::steady_clock::now() - start;
    if (!listed || listed->size() != 60) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(listed);
  }
  // CPU of every walking thread together: on a busy machine the wall time mostly waits for a core.
  state.counters["cpu_ms_all_threads"] = (cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["ns_per_note"] = std::chrono::duration<double, std::nano>(walking).count() /
                                  (static_cast<double>(notes) * static_cast<double>(state.iterations()));
  state.SetLabel(fmt::format("{} notes in {} folders", notes, notes / 50));
}
BENCHMARK(BM_QuickList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The recent-notes listing over a cortex of 10,000 notes in 200 folders, as the quick page asks
// for it (60 records).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "tray/listing.hpp"

namespace {

namespace fs = std::filesystem;

struct Cortex {
  fs::path root;
  Cortex() {
    std::string pattern = (fs::temp_directory_path() / "plasketon-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int folder = 0; folder < 200; ++folder) {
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

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_QuickList(benchmark::State& state) {
  static Cortex cortex;
  double cpu_before = cpu_ms();
  for (auto _ : state) {
    auto notes = plasketon_tray::quick::list(cortex.root, "", 60);
    if (!notes || notes->size() != 60) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(notes);
  }
  // CPU of every walking thread together: on a busy machine the wall time mostly waits for a core.
  state.counters["cpu_ms_all_threads"] = (cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QuickList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

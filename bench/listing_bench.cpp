// The recent-notes listing as the quick page asks for it (60 records), over a cortex of 10,000
// notes in 200 folders and one of 100,000 notes in 2,000 folders: 50 notes and an attachment a
// folder, a few levels deep. The time per note shows whether the walk's cost grows faster than
// the number of entries. Beside it, its floor: what any listing by last change must do on the same
// threads, reading every folder's entries and asking the system each note's time, and nothing else.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The bare walk: as many threads as the listing uses share out the folders; each reads a folder's
// entries in one large batch, queues its subfolders and looks up every note's time. Returns the
// number of notes seen.
class BareWalk {
 public:
  long run(const fs::path& root) {
    pending_ = {root.string()};
    busy_ = 0;
    notes_ = 0;
    unsigned count = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> threads;
    for (unsigned i = 1; i < count; ++i) threads.emplace_back([this] { work(); });
    work();
    threads.clear();
    return notes_;
  }

 private:
  void work() {
    std::vector<char> entries(32 * 1024);
    std::vector<std::string> found;
    long notes = 0;
    for (;;) {
      std::string folder;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) break;
        folder = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (long filled; fd >= 0 && (filled = ::getdents64(fd, entries.data(), entries.size())) > 0;) {
        for (long at = 0; at < filled;) {
          const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
          at += entry->d_reclen;
          std::string_view name = entry->d_name;
          if (name.starts_with('.')) continue;
          if (entry->d_type == DT_DIR) {
            found.push_back(folder + "/" + std::string(name));
          } else if (name.ends_with(".md")) {
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) ++notes;
          }
        }
      }
      if (fd >= 0) ::close(fd);
      {
        std::lock_guard lock(mutex_);
        std::move(found.begin(), found.end(), std::back_inserter(pending_));
        --busy_;
      }
      found.clear();
      ready_.notify_all();
    }
    std::lock_guard lock(mutex_);
    notes_ += notes;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> pending_;
  unsigned busy_ = 0;
  long notes_ = 0;
};

void BM_QuickListFloor(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const Cortex& cortex = cortex_of(notes);
  BareWalk walk;
  for (auto _ : state) {
    if (walk.run(cortex.root) != notes) state.SkipWithError("wrong count");
  }
  state.SetLabel(fmt::format("{} notes in {} folders", notes, notes / 50));
}
BENCHMARK(BM_QuickListFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

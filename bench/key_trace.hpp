#pragma once
// What each key of the typing bench cost, for finding what the slow keys spend their time on
// (PLASKETON_TYPING_TRACE=FILE): per key, the CPU time and the run-queue wait of the web
// process's threads and of this process's main thread (from /proc/PID/task/TID/schedstat, which a
// busy machine does not stretch the way it stretches wall time), and, when the page is traced,
// what its script did meanwhile. One tab-separated line per key.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "main_loop.hpp"

namespace key_trace {

// Nanoseconds on a CPU and waiting for one, per thread name, summed over the threads of a process.
struct Times {
  std::map<std::string, std::pair<long long, long long>> by_thread;
};

inline std::string read_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

inline Times times_of(int pid) {
  Times t;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::istringstream stat(read_line(task.path() / "schedstat"));
    long long run = 0, wait = 0;
    stat >> run >> wait;
    std::string name = read_line(task.path() / "comm");
    // The main thread by itself; the others by name.
    if (task.path().filename() == std::to_string(pid)) name = "main";
    auto& [r, w] = t.by_thread[name];
    r += run;
    w += wait;
  }
  return t;
}

// The processes this one started whose name begins with `prefix` (e.g. the web process).
inline std::vector<int> children_named(const std::string& prefix) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::istringstream children(read_line(task.path() / "children"));
    int pid = 0;
    while (children >> pid) {
      if (read_line(fmt::format("/proc/{}/comm", pid)).rfind(prefix, 0) == 0) found.push_back(pid);
    }
  }
  return found;
}

// Records each key's thread times into FILE when PLASKETON_TYPING_TRACE names one.
class Recorder {
 public:
  explicit Recorder(std::string label) : label_(std::move(label)) {
    const char* path = std::getenv("PLASKETON_TYPING_TRACE");
    if (path == nullptr || *path == '\0') return;
    out_ = std::fopen(path, "a");
    auto web = children_named("WebKitWebProces");
    web_ = web.empty() ? -1 : web.back();
    // PLASKETON_TYPING_PERF=1: the web process is also sampled by perf (CPU time, with call
    // chains and times on the monotonic clock, which the key lines give too).
    const char* perf = std::getenv("PLASKETON_TYPING_PERF");
    if (perf != nullptr && *perf == '1' && web_ > 0) {
      std::string file = fmt::format("{}.{}.perf", path, label_.substr(0, label_.find(' ')));
      std::string pid = std::to_string(web_);
      perf_ = fork();
      if (perf_ == 0) {
        execlp("perf", "perf", "record", "-q", "-e", "cpu-clock", "-F", "2000", "-k", "mono", "-g", "-p", pid.c_str(),
               "-o", file.c_str(), nullptr);
        _exit(127);
      }
      testkit::pump_until([] { return false; }, std::chrono::milliseconds(1500));
    }
  }
  ~Recorder() {
    if (perf_ > 0) {
      kill(perf_, SIGINT);
      waitpid(perf_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  bool on() const { return out_ != nullptr; }

  // Marks on standard error, where the web process's own logs (JSC_logGC=1) fall between them.
  void before(int key) {
    if (!out_) return;
    std::fprintf(stderr, "key-trace: %s: press %d\n", label_.c_str(), key);
    web_before_ = web_ > 0 ? times_of(web_) : Times{};
    self_before_ = times_of(getpid());
  }
  // One line: label, key, wall ms, then name=cpu/wait (ms) for the web process's threads that ran
  // and this process's main thread, then whatever the page reported for the key.
  void after(int key, double wall_ms, const std::string& page = "") {
    if (!out_) return;
    std::fprintf(stderr, "key-trace: %s: painted %d %.1f ms\n", label_.c_str(), key, wall_ms);
    auto web = web_ > 0 ? times_of(web_) : Times{};
    auto self = times_of(getpid());
    std::string line = fmt::format(
        "{}\t{}\t{:.2f}\tmono={:.3f}", label_, key, wall_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count());
    auto add = [&](const std::string& prefix, const Times& now, const Times& then) {
      for (const auto& [name, rw] : now.by_thread) {
        auto it = then.by_thread.find(name);
        long long run = rw.first - (it == then.by_thread.end() ? 0 : it->second.first);
        long long wait = rw.second - (it == then.by_thread.end() ? 0 : it->second.second);
        if (run < 50'000 && wait < 50'000) continue;
        line += fmt::format("\t{}{}={:.2f}/{:.2f}", prefix, name, run / 1e6, wait / 1e6);
      }
    };
    add("web:", web, web_before_);
    auto self_main = Times{};
    self_main.by_thread["main"] = self.by_thread["main"];
    add("ui:", self_main, self_before_);
    if (!page.empty()) line += "\t" + page;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }

 private:
  std::string label_;
  std::FILE* out_ = nullptr;
  int web_ = -1;
  pid_t perf_ = -1;
  Times web_before_, self_before_;
};

}  // namespace key_trace

#pragma once
// The minimal engine (minimal-engine/) as a real process for the agents tests.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "agents/host.hpp"
#include "testkit.hpp"

namespace agents_test {

inline std::filesystem::path engine_program() { return testkit::build_dir() / "minimal-engine" / "plasketon"; }

// Waits until "server.json" in the folder names the process `pid` (any pid when 0).
inline std::optional<plasketon_agents::host::Endpoint> wait_endpoint(
    const std::filesystem::path& data_dir, pid_t pid = 0, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto endpoint = plasketon_agents::host::Endpoint::read(data_dir);
    if (endpoint && (pid == 0 || endpoint->pid == static_cast<std::uint32_t>(pid))) return endpoint;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A minimal engine started by the test, ended with the test.
class Engine {
 public:
  explicit Engine(const std::filesystem::path& data_dir, std::map<std::string, std::optional<std::string>> env = {})
      : process_(how_to_start(data_dir, std::move(env))) {
    auto endpoint = wait_endpoint(data_dir, process_.pid());
    if (!endpoint) throw std::runtime_error("the minimal engine did not start: " + process_.err_so_far());
    endpoint_ = *endpoint;
  }
  const plasketon_agents::host::Endpoint& endpoint() const { return endpoint_; }
  pid_t pid() const { return process_.pid(); }
  // The engine's standard error: one line per request.
  std::string log() const { return process_.err_so_far(); }
  void signal(int number) { process_.kill(number); }
  testkit::Process& process() { return process_; }

 private:
  static testkit::Spawn how_to_start(const std::filesystem::path& data_dir,
                                     std::map<std::string, std::optional<std::string>> env) {
    env["PLASKETON_DATA_DIR"] = data_dir.string();
    return testkit::Spawn{{engine_program().string(), "mcp", "host"}, std::move(env), {}, std::nullopt};
  }
  testkit::Process process_;
  plasketon_agents::host::Endpoint endpoint_;
};

// Ends a detached engine (one that host::spawn started) and its process group with the test.
class Reaper {
 public:
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  void watch(pid_t pid) { pid_ = pid; }
  ~Reaper() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

 private:
  pid_t pid_ = 0;
};

// How many lines of the text contain the needle.
inline int count_lines(const std::string& text, const std::string& needle) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(needle) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace agents_test

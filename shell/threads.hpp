#pragma once
// Threads of our own: each named, run so that an exception that escapes it is a fatal end, and
// owned by a set that joins it. None is detached: the process's end (exit) is the only thing
// that ends a thread without its owner joining it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace plasketon_shell {

// The threads a part of the program started and owns. A thread that has finished is joined the
// next time the set starts one or counts them; the set's end asks the others to stop (through
// the stop token each body is given) and joins them all.
class ThreadSet {
 public:
  ThreadSet() = default;
  ~ThreadSet() { stop_and_join(); }
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Starts a thread named `name` (the system keeps its first 15 bytes) that runs body under
  // guard(). When the system cannot start it, the body never runs and the reason comes back;
  // each caller decides what that means.
  [[nodiscard]] std::expected<void, std::string> start(std::string_view name,
                                                       std::function<void(std::stop_token)> body);
  [[nodiscard]] std::expected<void, std::string> start(std::string_view name, std::function<void()> body);

  // Threads started and not finished yet; the finished ones are joined first.
  std::size_t running();

  // Asks every thread to stop and joins them all; a body that does not look at its stop token
  // is waited for until it ends by itself.
  void stop_and_join();

 private:
  struct Member {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  // Takes the finished members out of the set and joins them.
  void reap();

  std::mutex mutex_;
  std::list<Member> members_;
};

// Waits for `pause` or until a stop is asked of `stop`; false when the stop came.
bool pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds pause);

}  // namespace plasketon_shell

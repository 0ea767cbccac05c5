#include "shell/threads.hpp"

#include <pthread.h>

#include <condition_variable>
#include <string>
#include <system_error>
#include <utility>

#include "shell/fatal.hpp"

namespace plasketon_shell {

std::expected<void, std::string> ThreadSet::start(std::string_view name, std::function<void(std::stop_token)> body) {
  reap();
  std::string label(name);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    thread = std::jthread([label, body = std::move(body), finished](std::stop_token stop) mutable {
      // Named, so that it can be told from the main thread in the system's thread lists.
      if (!label.empty()) pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
      guard(label.empty() ? "a worker thread" : label, [&] { body(std::move(stop)); });
      // What the body holds goes first: joining a finished thread then waits for its end alone,
      // never for a destructor of the body's, so the main thread can do it in passing.
      body = nullptr;
      finished->store(true);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  std::lock_guard lock(mutex_);
  members_.push_back(Member{std::move(finished), std::move(thread)});
  return {};
}

std::expected<void, std::string> ThreadSet::start(std::string_view name, std::function<void()> body) {
  return start(name, [body = std::move(body)](const std::stop_token&) { body(); });
}

std::size_t ThreadSet::running() {
  reap();
  std::lock_guard lock(mutex_);
  return members_.size();
}

void ThreadSet::reap() {
  std::list<Member> done;
  {
    std::lock_guard lock(mutex_);
    for (auto at = members_.begin(); at != members_.end();) {
      auto next = std::next(at);
      if (at->finished->load()) done.splice(done.end(), members_, at);
      at = next;
    }
  }
  // Joined outside the lock: a thread that has finished its body may still take a moment to end.
  for (auto& member : done) member.thread.join();
}

void ThreadSet::stop_and_join() {
  std::list<Member> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(members_);
  }
  for (auto& member : all) member.thread.request_stop();
  for (auto& member : all) member.thread.join();
}

bool pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds pause) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace plasketon_shell

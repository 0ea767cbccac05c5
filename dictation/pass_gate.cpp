#include "dictation/pass_gate.hpp"

#include <algorithm>

namespace plasketon_dictation::engine {

namespace {

// Give-up flags are plain atomics that nobody signals: look at them this often while waiting.
constexpr std::chrono::milliseconds recheck{20};

}  // namespace

std::optional<PassGate::Turn> PassGate::enter(const std::atomic<bool>* give_up) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (give_up && give_up->load()) return std::nullopt;
    if (!busy_) break;
    free_.wait_for(lock, recheck);
  }
  busy_ = true;
  // A final pass that has its turn is out of the queue: nothing crowds it out any more.
  std::erase_if(finals_, [give_up](const auto& flag) { return flag.get() == give_up; });
  return Turn(this);
}

void PassGate::leave() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  free_.notify_all();
}

std::shared_ptr<std::atomic<bool>> PassGate::queue_final() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    finals_.push_back(flag);
    while (finals_.size() > waiting_finals) {
      finals_.front()->store(true);
      finals_.pop_front();
    }
  }
  free_.notify_all();
  return flag;
}

void PassGate::leave_queue(const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(mutex_);
  std::erase(finals_, flag);
}

}  // namespace plasketon_dictation::engine

#pragma once
// Lets one recognition pass run at a time in the whole process, whatever the number of
// sessions: a new session's passes wait for an older session's final pass, and final passes
// that pile up behind it are bounded (the oldest waiting one is told to give up).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plasketon_dictation::engine {

class PassGate {
 public:
  // Final passes that may wait at once; a further one crowds out the oldest.
  static constexpr std::size_t waiting_finals = 2;

  // The right to run one pass, given back when it goes out of scope.
  class Turn {
   public:
    explicit Turn(PassGate* gate) : gate_(gate) {}
    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (gate_) gate_->leave();
    }

   private:
    PassGate* gate_;
  };

  // Waits until no other pass runs; none, without waiting further, once give_up is set.
  std::optional<Turn> enter(const std::atomic<bool>* give_up);

  // A final pass about to wait for its turn: the flag it should give up on. It is set when
  // more than `waiting_finals` final passes wait, for the one that has waited longest; a final
  // pass that has its turn is no longer crowded out.
  std::shared_ptr<std::atomic<bool>> queue_final();
  // Takes a final pass out of the queue (when it gave up, or never got to wait).
  void leave_queue(const std::shared_ptr<std::atomic<bool>>& flag);

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
  std::deque<std::shared_ptr<std::atomic<bool>>> finals_;
};

}  // namespace plasketon_dictation::engine

// One recognition pass at a time across sessions, and final passes that wait in a bounded
// queue: transcribers sharing a gate, with passes that take their time.
#include "dictation/pass_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "dictation/recognise.hpp"

namespace de = plasketon_dictation::engine;
using namespace std::chrono_literals;
using Result = std::expected<std::string, plasketon_dictation::Error>;

namespace {

std::vector<float> speech() {
  std::vector<float> out(16000);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = 0.1f * std::sin(2.0f * std::numbers::pi_v<float> * 300.0f * static_cast<float>(i) / 16000.0f);
  return out;
}

}  // namespace

TEST(PassGate, PassesOfManySessionsRunOneAtATime) {
  auto gate = std::make_shared<de::PassGate>();
  std::atomic<int> inside{0}, most{0}, passes{0};
  // Counts the passes inside at once: compare_exchange_weak reloads seen on failure, so the loop
  // raises most to now unless a larger value is already there; the 5 ms sleep gives overlapping
  // passes time to show.
  const de::Pass slow = [&](std::span<const float>, int, const std::atomic<bool>*) -> Result {
    const int now = ++inside;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
    std::this_thread::sleep_for(5ms);
    --inside;
    ++passes;
    return "words";
  };
  const auto audio = speech();
  std::vector<std::thread> sessions;
  // Six sessions each build their own Transcriber on the one shared gate and decode five times, 30
  // passes in all; odd rounds pass a stop flag that is never set, so abortable and plain passes
  // both go through the gate.
  for (int s = 0; s < 6; ++s) {
    sessions.emplace_back([&] {
      de::Transcriber transcriber(slow, gate);
      std::atomic<bool> stop{false};
      for (int i = 0; i < 5; ++i) {
        auto text = transcriber.decode(audio, i % 2 ? &stop : nullptr);
        EXPECT_EQ(text.value_or("failed"), "words");
      }
    });
  }
  for (auto& t : sessions) t.join();
  EXPECT_EQ(passes, 30);
  // A peak of 1 means no two of the 30 passes ever overlapped.
  EXPECT_EQ(most, 1);
}

TEST(PassGate, AStoppedPartialPassStopsWaiting) {
  auto gate = std::make_shared<de::PassGate>();
  // The test holds the gate itself, so any pass that needs it must wait until held is destroyed.
  auto held = gate->enter(nullptr);
  ASSERT_TRUE(held.has_value());
  int calls = 0;
  const de::Pass pass = [&](std::span<const float>, int, const std::atomic<bool>*) -> Result {
    ++calls;
    return "words";
  };
  de::Transcriber transcriber(pass, gate);
  std::atomic<bool> stop{false};
  // Runs decode on its own thread so this thread can watch it block at the gate and then set the
  // stop flag.
  auto waiting = std::async(std::launch::async, [&] { return transcriber.decode(speech(), &stop); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  stop = true;
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto text = waiting.get();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "speech recognition failed: the pass was stopped");
  // The stopped decode never reached the pass.
  EXPECT_EQ(calls, 0);
}

TEST(PassGate, FinalPassesBeyondTwoWaitingCrowdOutTheOldest) {
  auto gate = std::make_shared<de::PassGate>();
  // A long pass holds the recogniser while four sessions' final passes queue up, oldest first.
  auto held = gate->enter(nullptr);
  ASSERT_TRUE(held.has_value());
  std::atomic<int> calls{0};
  const de::Pass pass = [&](std::span<const float>, int, const std::atomic<bool>*) -> Result {
    ++calls;
    return "words";
  };
  const auto audio = speech();
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  std::vector<std::future<Result>> finals;
  for (int s = 0; s < 4; ++s) {
    // Queued here on the test thread, so the order is fixed: the third and fourth calls each crowd
    // out the oldest waiter, setting the flags of sessions 0 and 1.
    flags.push_back(gate->queue_final());
    // The flag is captured by value because flags.back() names a different element on the next
    // round.
    finals.push_back(std::async(std::launch::async, [&, flag = flags.back()] {
      de::Transcriber transcriber(pass, gate);
      auto text = transcriber.decode(audio, nullptr, flag.get());
      gate->leave_queue(flag);
      return text;
    }));
  }
  // The two oldest give up while the recogniser is still busy; the two newest keep waiting.
  for (int s = 0; s < 2; ++s) {
    EXPECT_TRUE(flags[s]->load()) << s;
    ASSERT_EQ(finals[s].wait_for(5s), std::future_status::ready) << s;
    auto text = finals[s].get();
    ASSERT_FALSE(text.has_value()) << s;
    EXPECT_EQ(text.error().text(), "speech recognition failed: the recogniser was busy");
  }
  for (int s = 2; s < 4; ++s) {
    EXPECT_FALSE(flags[s]->load()) << s;
    EXPECT_EQ(finals[s].wait_for(50ms), std::future_status::timeout) << s;
  }
  EXPECT_EQ(calls, 0);
  // Releasing the gate lets the two remaining finals run one after the other, giving two calls.
  held.reset();
  for (int s = 2; s < 4; ++s) EXPECT_EQ(finals[s].get().value_or("failed"), "words") << s;
  EXPECT_EQ(calls, 2);
  // A final pass that has had its turn is out of the queue: later ones do not crowd it out.
  auto first = gate->queue_final();
  // Entering with its own flag takes first out of the queue while the test keeps the gate busy.
  auto turn = gate->enter(first.get());
  ASSERT_TRUE(turn.has_value());
  // Three finals join and leave at once, so the queue is empty again.
  for (int s = 0; s < 3; ++s) gate->leave_queue(gate->queue_final());
  auto second = gate->queue_final(), third = gate->queue_final(), fourth = gate->queue_final();
  EXPECT_FALSE(first->load());
  // Second, third and fourth now wait; the fourth crowds out only second, since first is no longer
  // queued.
  EXPECT_TRUE(second->load());
}

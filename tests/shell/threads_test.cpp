// Threads owned by a set: joined once finished, asked to stop and joined when the set ends.
#include "shell/threads.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "proc.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;

std::size_t named(const char* name) { return testkit::threads_named(::getpid(), name); }

TEST(ThreadSet, FinishedThreadsAreJoinedAndTheRestStoppedAndJoinedAtItsEnd) {
  std::atomic<int> ran{0};
  std::atomic<int> stopped{0};
  {
    plasketon_shell::ThreadSet set;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(set.start("set-short", [&ran] { ++ran; }));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(set.start("set-long", [&stopped](const std::stop_token& stop) {
        // Would wait far longer than the test: only the stop ends it.
        if (!plasketon_shell::pause_unless_stopped(stop, std::chrono::minutes(10))) ++stopped;
      }));
    }
    // The short ones end by themselves and are joined when counted: gone from the process.
    ASSERT_TRUE(testkit::eventually([&] { return set.running() == 3; }));
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(named("set-short"), 0u);
    // Each thread names itself once it runs.
    EXPECT_TRUE(testkit::eventually([] { return named("set-long") == 3u; }));
  }
  // The set's end stopped the long ones and waited for them: none is left, at once.
  EXPECT_EQ(stopped, 3);
  EXPECT_EQ(named("set-long"), 0u);
}

// A join on the main thread must wait for nothing but the thread's own end: what the body holds
// is let go of before the thread counts as finished, so a capture whose end takes time keeps it
// among the running ones instead of making the count wait for it.
TEST(ThreadSet, AThreadCountsAsFinishedOnlyOnceWhatItsBodyHeldIsGone) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false, released = false, waited_out = false;
  };
  auto shared = std::make_shared<Shared>();
  // Its end waits for the test's release, or gives up after a while.
  struct Slow {
    explicit Slow(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Slow(const Slow&) = delete;
    Slow& operator=(const Slow&) = delete;
    ~Slow() {
      std::unique_lock lock(shared->mutex);
      shared->ending = true;
      shared->changed.notify_all();
      shared->waited_out = !shared->changed.wait_for(lock, 10s, [&] { return shared->released; });
    }
    std::shared_ptr<Shared> shared;
  };
  plasketon_shell::ThreadSet set;
  ASSERT_TRUE(set.start("set-slow-end", [held = std::make_shared<Slow>(shared)] { (void)held; }));
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(shared->mutex);
    return shared->ending;
  }));
  EXPECT_EQ(set.running(), 1u);
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_FALSE(shared->waited_out) << "counting waited for the body's captures to end";
    shared->released = true;
  }
  shared->changed.notify_all();
  ASSERT_TRUE(testkit::eventually([&] { return set.running() == 0; }));
}

TEST(ThreadSet, APauseEndsEarlyOnlyForAStop) {
  std::stop_source source;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(plasketon_shell::pause_unless_stopped(source.get_token(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 20ms);
  source.request_stop();
  EXPECT_FALSE(plasketon_shell::pause_unless_stopped(source.get_token(), std::chrono::minutes(10)));
}

}  // namespace

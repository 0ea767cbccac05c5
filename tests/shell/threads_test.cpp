// Threads owned by a set: joined once finished, asked to stop and joined when the set ends.
#include "shell/threads.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    EXPECT_EQ(named("set-long"), 3u);
  }
  // The set's end stopped the long ones and waited for them: none is left, at once.
  EXPECT_EQ(stopped, 3);
  EXPECT_EQ(named("set-long"), 0u);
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

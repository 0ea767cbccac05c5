/*
 * Exercises lock_file(path, wait), whose result has two layers. The outer expected carries an
 * error for a path that can't hold a lock, and the inner optional is empty when another holder
 * keeps the lock past the wait. The tests cover file creation and mode, kept contents, waiting and
 * giving up, a lock released mid-wait by a thread, a lock held by another process, a started
 * program that must not inherit the lock, and refusal of files that aren't regular.
 */
#include "agents/lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using plasketon_agents::lock_file;
using Clock = std::chrono::steady_clock;

// Under umask 022 the new file comes out 0644. The umask is restored at once so other tests see
// the old one.
TEST(LockFile, CreatesFoldersAndEmptyFileWithUmaskedMode) {
  testkit::TempDir dir;
  auto path = dir / "a/b/tray.lock";
  mode_t old = ::umask(022);
  auto got = lock_file(path, 0s);
  ::umask(old);
  ASSERT_TRUE(got.has_value());
  // Two checks: the call did not fail, and it obtained the lock.
  ASSERT_TRUE(got->has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Close-on-exec keeps started programs from holding the lock; see
  // StartedProgramDoesNotKeepTheLock.
  EXPECT_TRUE(::fcntl((*got)->fd(), F_GETFD) & FD_CLOEXEC);
}

// Taking the lock must not truncate the file.
TEST(LockFile, ExistingContentsAreKept) {
  testkit::TempDir dir;
  testkit::write_file(dir / "tray.lock", "keep me");
  auto got = lock_file(dir / "tray.lock", 0s);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(testkit::read_file(dir / "tray.lock"), "keep me");
}

// A second attempt in the same process conflicts with the first, waits the full 350ms and then
// gives up. The upper bound allows 400ms of slack.
TEST(LockFile, SecondHolderInProcessWaitsThenIsNotObtained) {
  testkit::TempDir dir;
  auto first = lock_file(dir / "tray.lock", 0s);
  ASSERT_TRUE(first && first->has_value());

  auto start = Clock::now();
  auto second = lock_file(dir / "tray.lock", 350ms);
  auto waited = Clock::now() - start;
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, 350ms + 400ms);
}

// A zero wait returns after one try, well under 50ms.
TEST(LockFile, ZeroWaitMakesOneAttempt) {
  testkit::TempDir dir;
  auto first = lock_file(dir / "tray.lock", 0s);
  ASSERT_TRUE(first && first->has_value());
  auto start = Clock::now();
  auto second = lock_file(dir / "tray.lock", 0s);
  EXPECT_LT(Clock::now() - start, 50ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
}

// The thread releases the lock after 250ms, and the waiter gets it within 1s instead of sitting
// out its 5s bound.
TEST(LockFile, ReleasedDuringTheWaitIsTaken) {
  testkit::TempDir dir;
  auto first = lock_file(dir / "tray.lock", 0s);
  ASSERT_TRUE(first && first->has_value());
  std::thread release([&] {
    std::this_thread::sleep_for(250ms);
    // Destroying the held lock object releases it.
    first->reset();
  });
  auto start = Clock::now();
  auto second = lock_file(dir / "tray.lock", 5s);
  auto waited = Clock::now() - start;
  release.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->has_value());
  EXPECT_LT(waited, 1s);
}

TEST(LockFile, HeldByAnotherProcessUntilItEnds) {
  testkit::TempDir dir;
  auto path = dir / "tray.lock";
  int ready[2];
  // The pipe makes the parent wait until the child reports that it holds the lock.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = lock_file(path, 0s);
    char ok = (held && held->has_value()) ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
    ::pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  auto blocked = lock_file(path, 200ms);
  ASSERT_TRUE(blocked.has_value());
  EXPECT_FALSE(blocked->has_value());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Once the child has been reaped, its lock is gone and is taken at once.
  auto start = Clock::now();
  auto after = lock_file(path, 0s);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->has_value());
  EXPECT_LT(Clock::now() - start, 50ms);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(LockFile, StartedProgramDoesNotKeepTheLock) {
  testkit::TempDir dir;
  auto path = dir / "tray.lock";
  auto held = lock_file(path, 0s);
  ASSERT_TRUE(held && held->has_value());
  testkit::Process sleeper({.argv = {"/bin/sleep", "30"}});
  while (!sleeper.exec_done()) std::this_thread::sleep_for(1ms);
  held->reset();  // the holder lets go; the program it started keeps running
  auto again = lock_file(path, 0s);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
  // The sleeper still runs, so the lock was free because the program never held it, not because
  // the program ended.
  EXPECT_FALSE(sleeper.wait(0ms).has_value());
}

TEST(LockFile, ErrorsAreNotNotObtained) {
  testkit::TempDir dir;
  testkit::write_file(dir / "plain", "x");
  std::filesystem::create_directory(dir / "folder");
  // Something other than a regular file in the lock's place: refused at once, never waited on.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The link leads to a device, so the file opened is not a regular file.
  std::filesystem::create_symlink("/dev/null", dir / "device");
  struct Case {
    std::filesystem::path path;
    std::errc expected;
  } cases[] = {
      {dir / "plain/tray.lock", std::errc::not_a_directory},
      {dir / "folder", std::errc::is_a_directory},
      {dir / "fifo", std::errc::invalid_argument},
      {dir / "device", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    auto got = lock_file(c.path, 0s);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().code, c.expected) << c.path << ": " << got.error().text();
  }
  // The error text names the path followed by " isn't a regular file".
  EXPECT_EQ(lock_file(dir / "fifo", 0s).error().text(), (dir / "fifo").string() + " isn't a regular file");
}

}  // namespace

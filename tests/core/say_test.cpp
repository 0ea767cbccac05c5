
/*
 * Checks say's line on standard error, always from a forked child. One child sends stderr to a
 * file, and the test compares the formatted text plus its newline. The other child points stderr
 * at /dev/full and must still reach its own exit code.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/say.hpp"
#include "testkit.hpp"

namespace {

TEST(Say, WritesOneLine) {
  testkit::TempDir dir;
  // The child redirects stderr, so the test process keeps its own.
  pid_t child = ::fork();
  if (child == 0) {
    int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    plasketon_core::say("plasketon-tray: couldn't take {}: {}", "Ctrl+Alt+N", "held by another program");
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(testkit::read_file(dir / "err"), "plasketon-tray: couldn't take Ctrl+Alt+N: held by another program\n");
}

TEST(Say, AFailedWriteIsDroppedAndTheProgramGoesOn) {
  pid_t child = ::fork();
  if (child == 0) {
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, STDERR_FILENO);
    plasketon_core::say("plasketon-tray: couldn't save the overlay setting: {}", "disk full");
    // Exit code 7 shows that say returned normally and the child did not die.
    _exit(7);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace

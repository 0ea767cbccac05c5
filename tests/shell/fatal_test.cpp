/*
 * Runs each fatal-path scenario in a forked child whose standard error goes to a temporary file,
 * then checks the child's exit status and the exact text it wrote. Covers an exception escaping a
 * plain thread, one escaping a ThreadSet thread named by its label, a ThreadSet start that fails,
 * and end_process while detached threads still spin.
 */
#include "shell/fatal.hpp"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "shell/threads.hpp"
#include "testkit.hpp"

namespace {

// status is the exit code, or 128 plus the signal number when a signal ended the child; err is
// everything it wrote to standard error.
struct Ended {
  int status;
  std::string err;
};

// Runs body in a forked child with standard error captured; returns how the child ended.
Ended in_child(const std::function<void()>& body) {
  testkit::TempDir dir;
  auto err_path = dir / "err";
  pid_t child = ::fork();
  if (child == 0) {
    FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    // 120 marks a failed redirect, distinct from the statuses the tests expect.
    if (err == nullptr) _exit(120);
    body();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by SIGABRT (6) reports 134.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), testkit::read_file(err_path)};
}

TEST(Fatal, ExceptionEscapingAThreadEndsWith101AndOneLine) {
  auto ended = in_child([] {
    plasketon_shell::install_fatal_handler();
    std::thread([] { throw std::runtime_error("boom"); }).join();
  });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.err, "plasketon-tray: uncaught exception: boom\n");
}

TEST(Fatal, SpawnedThreadNamesWhereItFailed) {
  auto ended = in_child([] {
    plasketon_shell::install_fatal_handler();
    plasketon_shell::ThreadSet threads;
    if (!threads.start("worker-x", [] { throw std::logic_error("bad"); })) _exit(122);
    // The sleep outlasts the worker, so only the fatal handler can end the child with 101;
    // otherwise it exits 0.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.err, "plasketon-tray: uncaught exception on worker-x: bad\n");
}

TEST(Fatal, SpawnThatCannotStartItsThreadSaysWhyAndNeverRunsTheBody) {
  auto ended = in_child([] {
    // Every new thread now asks for a stack larger than the address space.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 47);
    if (pthread_setattr_default_np(&attr) != 0) _exit(121);
    std::atomic<bool> ran{false};
    plasketon_shell::ThreadSet threads;
    auto started = threads.start("worker-y", [&ran] { ran = true; });
    // 122 or 123 mean the start wrongly succeeded or the body ran; a clean failure ends with 0.
    if (started) _exit(122);
    std::fprintf(stderr, "%s", started.error().c_str());
    std::fflush(stderr);
    if (ran) _exit(123);
  });
  EXPECT_EQ(ended.status, 0);
  EXPECT_FALSE(ended.err.empty());
}

TEST(Fatal, EndProcessEndsWithTheStatusWhileOtherThreadsRun) {
  auto ended = in_child([] {
    std::atomic<bool> spin{true};
    // Detached and never stopped, these threads still run when end_process is called.
    for (int i = 0; i < 4; ++i) {
      std::thread([&spin] {
        while (spin.load()) std::this_thread::yield();
      }).detach();
    }
    std::fputs("flushed before the end", stderr);
    plasketon_shell::end_process(7);
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.err, "flushed before the end");
}

}  // namespace

// Ending the real tray with a signal: it goes at once, frees its lock and leaves every file it
// was replacing whole.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tray_process.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::TrayProcess;

bool lock_free(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

struct Ending {
  int signal;
  bool while_saving;  // the signal comes right after a menu click that saves the preferences
};

class Termination : public testing::TestWithParam<Ending> {};

TEST_P(Termination, EndsPromptlyWithTheLockFreeAndTheSettingsWhole) {
  const auto [signal, while_saving] = GetParam();
  TrayProcess tray;
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  if (while_saving) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tray.click("Show overlay"));
  }
  auto sent = std::chrono::steady_clock::now();
  tray.process().kill(signal);
  auto finished = tray.process().wait(5s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(finished.has_value()) << "still running 5 s after the signal";
  std::printf("signal %d%s: ended after %lld ms\n", signal, while_saving ? " while saving" : "",
              static_cast<long long>(took.count()));
  // The tray goes at once, waiting only for a settings file being synced to disk (the kernel ends
  // no thread in the middle of fsync). The bound is that of "at once" on a machine busy with
  // other work, where a process as large as the tray takes some hundreds of milliseconds to be
  // scheduled and torn down.
  EXPECT_LT(took, while_saving ? 3000ms : 1000ms);
  EXPECT_EQ(finished->signal, signal) << "status " << finished->status;
  EXPECT_TRUE(lock_free(tray.config() / "tray.lock"));
  EXPECT_EQ(tray.own_err(), "");

  for (const auto& entry : std::filesystem::directory_iterator(tray.config())) {
    auto name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".tmp")) << "a replacement left half-done: " << name;
  }
  auto settings = tray.config() / "tray-settings.json";
  if (while_saving) {
    ASSERT_TRUE(std::filesystem::exists(settings));
  }
  if (std::filesystem::exists(settings)) {
    auto parsed = nlohmann::json::parse(testkit::read_file(settings), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << testkit::read_file(settings);
    EXPECT_TRUE(parsed["overlay"].is_boolean());
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         testing::Values(Ending{SIGTERM, false}, Ending{SIGTERM, true}, Ending{SIGINT, false},
                                         Ending{SIGHUP, true}));

}  // namespace

// Listing errors met while walking the presence folder. The operating system gives them rarely
// (a damaged file system, a folder on a network share), so this test program puts its own
// readdir in front of the C library's: when armed, it fails chosen calls with EIO.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agents/presence.hpp"
#include "testkit.hpp"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> calls{0};
std::set<int> failing_calls;  // 1-based numbers of the calls that fail while armed
bool fail_from_then_on = false;

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  static auto* const real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  if (armed) {
    const int call = ++calls;
    const bool fail = fail_from_then_on ? call >= *failing_calls.begin() : failing_calls.contains(call);
    if (fail) {
      errno = EIO;
      return nullptr;
    }
  }
  return real(dir);
}

namespace {

namespace presence = plasketon_agents::presence;
const presence::Instant kNow = *presence::parse_rfc3339("2026-05-01T10:00:00Z");

std::string record(unsigned pid) {
  return fmt::format(R"({{"pid":{},"client":"c","version":"1","exe":"/bin/a","cortex":"/c",)"
                     R"("started":"2026-05-01T09:00:00Z","seen":"2026-05-01T10:00:00Z"}})",
                     pid);
}

// Lists the folder with the given calls failing.
std::vector<unsigned> live_pids(const std::filesystem::path& folder, std::set<int> failing, bool from_then_on,
                                int* made = nullptr) {
  failing_calls = std::move(failing);
  fail_from_then_on = from_then_on;
  calls = 0;
  armed = true;
  auto live = presence::live(folder, kNow);
  armed = false;
  if (made != nullptr) *made = calls;
  std::vector<unsigned> pids;
  for (const auto& p : live) pids.push_back(p.pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

TEST(PresenceListingFault, AnEntryTheListingCannotGiveIsSkippedAndTheWalkGoesOn) {
  testkit::TempDir dir;
  for (unsigned pid = 1; pid <= 5; ++pid) testkit::write_file(dir / fmt::format("{}.json", pid), record(pid));
  // Calls 1 and 2 give "." and ".."; the third and fifth fail once each.
  EXPECT_EQ(live_pids(dir.path(), {3, 5}, false), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  for (unsigned pid = 1; pid <= 5; ++pid) EXPECT_TRUE(std::filesystem::exists(dir / fmt::format("{}.json", pid)));
}

TEST(PresenceListingFault, AFolderThatKeepsFailingEndsTheWalkWithWhatItGave) {
  testkit::TempDir dir;
  for (unsigned pid = 1; pid <= 5; ++pid) testkit::write_file(dir / fmt::format("{}.json", pid), record(pid));
  int made = 0;
  // Every call from the fourth on fails: at most three entries came before.
  EXPECT_LE(live_pids(dir.path(), {4}, true, &made).size(), 3u);
  EXPECT_LT(made, 100) << "the walk keeps asking a failing folder";
}

}  // namespace

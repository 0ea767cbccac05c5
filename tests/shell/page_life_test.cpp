// What becomes of a window's page: a close request that its owner handles, a page loaded again
// when its web process ends (within a bound, then left unloaded until revived), reloads and the
// window's end told to the owner, and what pages stored put on disk on request.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "proc.hpp"
#include "shell/window.hpp"

using namespace shell_test;
using plasketon_shell::PageEnd;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the owner heard, in order (main thread only).
std::vector<PageEnd> ends;
int close_requests = 0;

plasketon_shell::WindowOptions recorded(plasketon_shell::WindowOptions options = {}) {
  options.on_page_end = [](const plasketon_shell::Window&, PageEnd end) { ends.push_back(end); };
  return options;
}

// Ends the one web process that runs the pages.
void kill_web_process() {
  auto running = testkit::web_processes(::getpid());
  ASSERT_EQ(running.size(), 1u);
  ASSERT_EQ(::kill(running.front(), SIGKILL), 0);
}

}  // namespace

TEST(PageLife, ACloseRequestGoesToTheOwnersHandlerAndTheWindowStays) {
  auto options = recorded();
  options.on_close_request = [](const plasketon_shell::Window& window) {
    ++close_requests;
    EXPECT_EQ(window.label(), "closing");
  };
  auto window = open_page("closing", options);
  ASSERT_TRUE(window.close());
  ASSERT_TRUE(pump_until([] { return close_requests == 1; }, 15s));
  pump_for(300ms);
  EXPECT_TRUE(window.alive());
  EXPECT_TRUE(plasketon_shell::find_window("closing").has_value());
  EXPECT_TRUE(ends.empty());

  // Without a handler the window manager's close destroys the window, and the owner hears of it.
  auto other = open_page("closed", recorded());
  ASSERT_TRUE(other.close());
  ASSERT_TRUE(pump_until([&] { return !other.alive(); }, 15s));
  EXPECT_EQ(ends, std::vector<PageEnd>{PageEnd::Destroyed});
}

TEST(PageLife, APageWhoseWebProcessEndsIsLoadedAgainUntilItEndsTooOften) {
  ends.clear();
  auto window = open_page("crashing", recorded());
  for (int i = 0; i < plasketon_shell::kMaxRestarts; ++i) {
    kill_web_process();
    // The page comes up again in a new process and says so.
    auto ready = next_report(window.label(), 60s);
    ASSERT_TRUE(ready.has_value()) << "not loaded again after " << i + 1 << " ends";
    EXPECT_EQ((*ready)["ready"], "plasketon://localhost/index.html");
    EXPECT_EQ(ends.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(ends.back(), PageEnd::ProcessEnded);
  }
  // Once more within the span: the page is left unloaded, and the owner is told.
  kill_web_process();
  ASSERT_TRUE(pump_until([] { return ends.size() == plasketon_shell::kMaxRestarts + 1; }, 15s));
  EXPECT_EQ(ends.back(), PageEnd::GivenUp);
  EXPECT_FALSE(next_report(window.label(), 3s).has_value()) << "loaded again";
  EXPECT_TRUE(testkit::web_processes(::getpid()).empty());

  // Asked for, it loads again, and its process's ends are counted afresh.
  ASSERT_TRUE(window.revive());
  ASSERT_TRUE(next_report(window.label(), 60s).has_value()) << "not revived";
  kill_web_process();
  ASSERT_TRUE(next_report(window.label(), 60s).has_value()) << "not loaded again after the revival";
  EXPECT_EQ(ends.back(), PageEnd::ProcessEnded);
}

TEST(PageLife, ARenewedProcessLoadsThePageAgainInANewOneAndNeverCountsAsAnEnd) {
  ends.clear();
  auto window = open_page("renewed", recorded());
  // More renewals than process ends are allowed within the span: none of them is a fault.
  for (int i = 0; i <= plasketon_shell::kMaxRestarts; ++i) {
    auto before = testkit::web_processes(::getpid());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(window.renew_process());
    auto ready = next_report(window.label(), 60s);
    ASSERT_TRUE(ready.has_value()) << "not loaded again after renewal " << i + 1;
    EXPECT_EQ((*ready)["ready"], "plasketon://localhost/index.html");
    EXPECT_TRUE(pump_until(
        [&] {
          auto after = testkit::web_processes(::getpid());
          return after.size() == 1 && after.front() != before.front();
        },
        15s))
        << "not one new web process after renewal " << i + 1;
    EXPECT_EQ(ends.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(ends.back(), PageEnd::Renewed);
  }
}

TEST(PageLife, APageThatLoadsItselfAgainIsToldOfAsReloaded) {
  ends.clear();
  auto window = open_page("reloading", recorded());
  run_in_page(window, "location.reload();");
  ASSERT_TRUE(next_report(window.label(), 60s).has_value());
  EXPECT_EQ(ends, std::vector<PageEnd>{PageEnd::Reloaded});
}

TEST(PageLife, WhatAPageStoredIsOnDiskOnceTheSiteDataIsSettled) {
  auto window = open_page("storing");
  // The application keeps its site data there (see test_app).
  const fs::path data = std::getenv("XDG_DATA_HOME");
  // The page has stored something before, as the tray's pages do when they start.
  run_in_page(window, R"(localStorage.setItem("earlier", "stored earlier"); t.report(true);)");
  ASSERT_TRUE(next_report(window.label()).has_value());
  ASSERT_TRUE(pump_until([&] { return testkit::stored_under(data, "stored earlier"); }, 30s));

  // The web engine writes a change about half a second after it; settled, it is there.
  run_in_page(window, R"(localStorage.setItem("kept", "settled on disk"); t.report(true);)");
  ASSERT_TRUE(next_report(window.label()).has_value());
  EXPECT_TRUE(plasketon_shell::settle_site_data(5s));
  EXPECT_TRUE(testkit::stored_under(data, "settled on disk"));
}

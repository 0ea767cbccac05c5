// A quick note hidden for a while after use is loaded afresh in a new web process, and is the
// same note afterwards: the real tray on a private X server with openbox and the overlay shown,
// the minimal engine on the search path, and the rest shortened to two seconds
// (PLASKETON_TEST_QUICK_REST_MS).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;
using testkit::notes_with;
using testkit::web_processes;

class QuickRest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    ASSERT_TRUE(fs::exists(testkit::engine_program())) << "build the minimal engine first";
    x.start_window_manager();
    const auto engine = fs::path(testkit::engine_program());
    const std::string path =
        engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    tray = std::make_unique<testkit::TrayProcess>(
        testkit::TrayOptions{.wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path},
                             .env = {{"PLASKETON_TEST_QUICK_REST_MS", "2000"}},
                             .x = &x});
    ASSERT_TRUE(tray->menu_up()) << tray->err();
    ASSERT_TRUE(eventually([&] { return !x.window("^Plasketon overlay$").empty(); }, 30s)) << tray->err();
  }

  // Ctrl+Alt+N, and the quick window up and focused.
  void bring_up() {
    x.key("ctrl+alt+n");
    ASSERT_TRUE(eventually(
        [&] {
          auto shown = x.window("^Quick note$");
          return !shown.empty() && x.focused_window() == shown;
        },
        30s))
        << tray->err();
  }

  void type(const std::string& text) { x.run({"/usr/bin/xdotool", "type", "--delay", "30", text}); }

  // Escape hides the window; once it has been hidden for the rest, the pages run in a new web
  // process, as they did in one before. The window stays hidden throughout.
  void rest() {
    ASSERT_TRUE(eventually([&] { return web_processes(tray->pid()).size() == 1; }, 30s));
    const pid_t used = web_processes(tray->pid()).front();
    x.key("Escape");
    ASSERT_TRUE(eventually([&] { return x.window("^Quick note$").empty(); }, 30s)) << "the window stays shown";
    ASSERT_TRUE(eventually(
        [&] {
          auto now = web_processes(tray->pid());
          return now.size() == 1 && now.front() != used;
        },
        60s))
        << "the pages were not loaded afresh in a new web process\n"
        << tray->err();
    EXPECT_TRUE(x.window("^Quick note$").empty()) << "the window was shown by the reload";
    EXPECT_TRUE(eventually([&] { return !x.window("^Plasketon overlay$").empty(); }, 30s)) << "the overlay is gone\n"
                                                                                           << tray->err();
  }

  // The notes that hold the words, once there is one within the bound.
  std::vector<std::pair<fs::path, std::string>> notes_holding(const std::string& words) {
    std::vector<std::pair<fs::path, std::string>> notes;
    eventually(
        [&] {
          notes = notes_with(tray->cortex(), words);
          return !notes.empty();
        },
        60s);
    return notes;
  }

  testkit::XServer x;
  std::unique_ptr<testkit::TrayProcess> tray;
};

// A saved note: after the rest the page shows it still, and words typed at once (while the new
// page may still be starting) go on the end of the same note.
TEST_F(QuickRest, ASavedNoteIsTheSameNoteAfterThePageIsLoadedAfresh) {
  bring_up();
  type("Rested title");
  x.key("Return");
  type("words before the rest");
  auto before = notes_holding("words before the rest");
  ASSERT_EQ(before.size(), 1u) << tray->err();
  EXPECT_EQ(before.front().first.filename(), "Rested title.md");

  rest();
  bring_up();
  type(" and after");
  auto after = notes_holding("and after");
  ASSERT_EQ(after.size(), 1u) << "the words after the rest went to " << after.size() << " notes\n" << tray->err();
  EXPECT_EQ(after.front().first, before.front().first) << "the words after the rest went to another note";
  EXPECT_NE(after.front().second.find("Rested title\nwords before the rest and after\n"), std::string::npos)
      << after.front().second;
  EXPECT_EQ(notes_with(tray->cortex(), "").size(), 1u) << "a note besides the one written";

  // Used again, it is loaded afresh again.
  rest();
  EXPECT_EQ(tray->own_err(), "");
}

// The daily mode with a draft not yet added: after the rest the page is still in the daily mode
// with the draft, so Add puts it into today's daily note.
TEST_F(QuickRest, TheDailyModeAndItsDraftStayThroughTheRest) {
  bring_up();
  x.key("shift+Tab");
  type("a line for the day");
  rest();
  bring_up();
  type(" and more");
  x.key("ctrl+Return");
  auto daily = notes_holding("a line for the day and more");
  ASSERT_EQ(daily.size(), 1u) << tray->err();
  EXPECT_EQ(daily.front().first.parent_path().filename(), "Daily") << daily.front().first;
  EXPECT_EQ(tray->own_err(), "");
}

}  // namespace

// Ctrl+Alt+N and typing right away: the words reach a note in the cortex through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tray_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::notes_with;

// Ctrl+Alt+N on a tray whose quick window is not built yet, "hello" typed the moment the window
// has the focus and " world" a moment later: one note, "hello world", reaches the cortex with
// every key in its place. env goes to the tray.
void type_right_away_and_find_the_note(std::map<std::string, std::optional<std::string>> env) {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const auto engine = fs::path(testkit::engine_program());
  ASSERT_TRUE(fs::exists(engine)) << "build the minimal engine first: " << engine;

  testkit::XServer x;
  x.start_window_manager();
  const std::string path =
      engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // The overlay is off, so the first Ctrl+Alt+N starts the web engine for the quick window.
  testkit::TrayProcess tray({.prepare =
                                 [](testkit::TrayProcess& t) {
                                   testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
                                 },
                             .wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path},
                             .env = std::move(env),
                             .x = &x});
  // The minimal engine runs before the first save, as it would beside the desktop app.
  testkit::Process running({.argv = {engine.string(), "mcp", "host"}, .env = tray.engine_env()});
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s))
      << "the minimal engine did not start: " << running.err_so_far();
  ASSERT_TRUE(tray.menu_up()) << tray.err();

  x.key("ctrl+alt+n");
  std::string window;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        window = x.window("^Quick note$");
        return !window.empty() && x.focused_window() == window;
      },
      20s))
      << tray.err();

  // Typed as soon as the window has the focus, in two bursts: the words of both are saved.
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", "hello"});
  std::this_thread::sleep_for(1500ms);
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", " world"});

  // However long the page takes to start (a loaded machine, a slow page), the note comes once
  // it is up.
  std::vector<std::pair<fs::path, std::string>> notes;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        notes = notes_with(tray.cortex(), "world");
        return !notes.empty();
      },
      60s))
      << "no note with the typed words\n"
      << tray.err();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first.filename(), "hello world.md");
  EXPECT_TRUE(notes[0].second.starts_with("---\nid: ")) << notes[0].second;
  EXPECT_TRUE(notes[0].second.ends_with("# hello world\n\nhello world\n")) << notes[0].second;
}

TEST(Product, TypeIntoTheQuickNoteRightAwayAndFindItInTheCortex) { type_right_away_and_find_the_note({}); }

// The page's scripts come seconds late, as on a loaded machine: its window is up and focused
// long before the editor exists, and what was typed meanwhile still lands in the editor, in
// order, with no key lost.
TEST(Product, TypeIntoAQuickNoteWhosePageIsSlowToStart) {
  type_right_away_and_find_the_note({{"PLASKETON_TEST_SCRIPT_DELAY_MS", "6000"}});
}

}  // namespace

// Ctrl+Alt+N pressed while another program has the focus, and words typed straight after it, with
// no wait, before the quick window is up: the words are the quick note's, and the other program
// gets none of them. Whether the window is still to be built (the web engine with it) or only
// hidden, the keys wait until it has the focus.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "key_recorder.hpp"
#include "proc.hpp"
#include "tray_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::notes_with;

// A tray beside the minimal engine, and another program whose window has the focus.
class KeysAfterTheShortcut : public ::testing::TestWithParam<const char*> {
 protected:
  // settings: the tray's settings file.
  void start(std::string settings) {
    for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    const auto engine = fs::path(testkit::engine_program());
    ASSERT_TRUE(fs::exists(engine)) << "build the minimal engine first: " << engine;
    x.start_window_manager();
    const std::string path =
        engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    tray = std::make_unique<testkit::TrayProcess>(testkit::TrayOptions{
        .prepare =
            [settings](testkit::TrayProcess& t) { testkit::write_file(t.config() / "tray-settings.json", settings); },
        .wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path},
        .x = &x});
    running = std::make_unique<testkit::Process>(
        testkit::Spawn{.argv = {engine.string(), "mcp", "host"}, .env = tray->engine_env()});
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(tray->data() / "server.json"); }, 10s))
        << "the minimal engine did not start: " << running->err_so_far();
    ASSERT_TRUE(tray->menu_up()) << tray->err();
    other = std::make_unique<testkit::KeyRecorder>(x.display(), "Key recorder");
    focus_other();
  }

  void focus_other() {
    ASSERT_TRUE(testkit::eventually(
        [&] {
          if (x.focused_window() == other->id()) return true;
          x.run({"/usr/bin/xdotool", "windowactivate", other->id()});
          return false;
        },
        10s))
        << "the other program's window has no focus";
  }

  // Ctrl+Alt+N hides the quick window while its page has yet to answer for the shortcut's Ctrl and
  // Alt (its web processes held stopped meanwhile, as a loaded machine can hold them); the page
  // answers once the window is hidden.
  void hide_before_the_page_answers() {
    std::vector<pid_t> pages;
    for (pid_t pid : testkit::descendants(tray->pid())) {
      if (testkit::command_name(pid).starts_with("WebKitWebProces")) pages.push_back(pid);
    }
    ASSERT_FALSE(pages.empty()) << "the tray has no web process";
    for (pid_t pid : pages) ::kill(pid, SIGSTOP);
    x.key("ctrl+alt+n");
    const bool hidden = testkit::eventually([&] { return x.window("^Quick note$").empty(); }, 10s);
    for (pid_t pid : pages) ::kill(pid, SIGCONT);
    ASSERT_TRUE(hidden) << "not hidden";
  }

  // Ctrl+Alt+N, and the words typed at once with xdotool.
  void shortcut_and_type(const std::string& words) {
    ASSERT_EQ(x.run({"/usr/bin/xdotool", "key", "ctrl+alt+n", "type", "--delay", "20", words}, 30s), 0);
  }

  // The one note that holds words, once the page has saved it.
  std::optional<std::pair<fs::path, std::string>> saved_note(const std::string& words) {
    std::vector<std::pair<fs::path, std::string>> notes;
    bool found = testkit::eventually(
        [&] {
          notes = notes_with(tray->cortex(), words);
          return !notes.empty();
        },
        60s);
    EXPECT_TRUE(found) << "no note with \"" << words << "\"\n" << tray->err();
    EXPECT_LE(notes.size(), 1u);
    if (notes.empty()) return std::nullopt;
    return notes.front();
  }

  // The quick window, once it has the focus.
  std::string quick_focused() {
    std::string quick;
    const bool focused = testkit::eventually(
        [&] {
          quick = x.window("^Quick note$");
          return !quick.empty() && x.focused_window() == quick;
        },
        20s);
    return focused ? quick : std::string();
  }

  testkit::XServer x;
  std::unique_ptr<testkit::TrayProcess> tray;
  std::unique_ptr<testkit::Process> running;
  std::unique_ptr<testkit::KeyRecorder> other;
};

// With the overlay off the web engine starts with the press, the longest wait; with it on, only
// the window is to be built.
TEST_P(KeysAfterTheShortcut, WordsTypedRightAwayAreTheQuickNotesAndNoneGoElsewhere) {
  start(GetParam());
  if (HasFatalFailure() || IsSkipped()) return;

  shortcut_and_type("never lose a word");
  auto note = saved_note("never lose a word");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->first.filename(), "never lose a word.md");
  EXPECT_TRUE(note->second.ends_with("# never lose a word\n\nnever lose a word\n")) << note->second;
  // The page saved every key, so every key has arrived wherever it went.
  EXPECT_EQ(other->text(), "");
  auto quick = quick_focused();
  EXPECT_FALSE(quick.empty()) << "the quick window has no focus";
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display())) << "the keyboard is still held";

  // Hidden, then brought up again by the shortcut from the other program: the keys typed at
  // once wait for the window again, and the other program gets none of them.
  hide_before_the_page_answers();
  if (HasFatalFailure()) return;
  focus_other();
  if (HasFatalFailure()) return;
  // The first key (the space) reaches the page the instant its window has the focus again.
  shortcut_and_type(" and the next ones");
  std::vector<std::pair<fs::path, std::string>> notes;
  EXPECT_TRUE(testkit::eventually(
      [&] {
        notes = notes_with(tray->cortex(), "the next ones\n");
        return !notes.empty();
      },
      60s))
      << "no note with the words typed after the window was hidden\n"
      << tray->err();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.front().first, note->first);
  EXPECT_TRUE(notes.front().second.ends_with("\n\nnever lose a word and the next ones\n")) << notes.front().second;
  EXPECT_EQ(other->text(), "");
  EXPECT_EQ(quick_focused(), quick);
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display())) << "the keyboard is still held";

  // Hidden by the shortcut again and brought up by it: Escape typed at once closes it.
  hide_before_the_page_answers();
  if (HasFatalFailure()) return;
  focus_other();
  if (HasFatalFailure()) return;
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "key", "ctrl+alt+n", "Escape"}, 30s), 0);
  // Held until the window had the focus, Escape went there (not to the other program).
  EXPECT_TRUE(testkit::eventually([&] { return !testkit::keyboard_grabbed(x.display()); }, 10s));
  EXPECT_EQ(other->text(), "");
  EXPECT_TRUE(testkit::eventually([&] { return x.window("^Quick note$").empty(); }, 10s))
      << "Escape left the quick note up";

  // Typed once the window has the focus, keys go there as ever: afterwards, nowhere else.
  focus_other();
  if (HasFatalFailure()) return;
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "type", "--delay", "20", "elsewhere"}, 30s), 0);
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "elsewhere"; }, 10s)) << '"' << other->text() << '"';
}

INSTANTIATE_TEST_SUITE_P(Overlay, KeysAfterTheShortcut,
                         ::testing::Values(R"({"overlay": false})", R"({"overlay": true})"),
                         [](const auto& info) { return std::string(info.index == 0 ? "off" : "on"); });

}  // namespace

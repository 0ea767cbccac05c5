// Ctrl+Alt+N pressed while another program has the focus, and a line typed straight after it,
// before the quick window is up: the line is the quick note's, and the other program gets none
// of it. The keyboard is held for the quick window only until it has the focus, or for a short
// bound when it does not come up in time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "key_recorder.hpp"
#include "tray_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::notes_with;

// A tray whose quick window is not built yet (the overlay is off, so the web engine is not
// loaded either) beside the minimal engine, and another program whose window has the focus.
class KeysAfterTheShortcut : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    const auto engine = fs::path(testkit::engine_program());
    ASSERT_TRUE(fs::exists(engine)) << "build the minimal engine first: " << engine;
    x.start_window_manager();
    const std::string path =
        engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    tray = std::make_unique<testkit::TrayProcess>(
        testkit::TrayOptions{.prepare =
                                 [](testkit::TrayProcess& t) {
                                   testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
                                 },
                             .wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path},
                             .env = std::move(env),
                             .x = &x});
    running = std::make_unique<testkit::Process>(testkit::Spawn{
        .argv = {engine.string(), "mcp", "host"}, .env = {{"PLASKETON_DATA_DIR", tray->data().string()}}});
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(tray->data() / "server.json"); }, 10s))
        << "the minimal engine did not start: " << running->err_so_far();
    ASSERT_TRUE(tray->menu_up()) << tray->err();

    other = std::make_unique<testkit::KeyRecorder>(x.display(), "Key recorder");
    ASSERT_TRUE(testkit::eventually(
        [&] {
          if (x.focused_window() == other->id()) return true;
          x.run({"/usr/bin/xdotool", "windowfocus", other->id()});
          return false;
        },
        10s))
        << "the other program's window has no focus";
  }

  // Types text with xdotool into whatever has the keyboard.
  void type(const std::string& text) {
    ASSERT_EQ(x.run({"/usr/bin/xdotool", "type", "--delay", "20", text}, 30s), 0) << "xdotool type " << text;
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

  testkit::XServer x;
  std::unique_ptr<testkit::TrayProcess> tray;
  std::unique_ptr<testkit::Process> running;
  std::unique_ptr<testkit::KeyRecorder> other;
};

TEST_F(KeysAfterTheShortcut, TheLineTypedRightAwayIsTheQuickNotesAndNoneOfItGoesElsewhere) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;

  x.key("ctrl+alt+n");
  type("never lose a word");

  auto note = saved_note("never lose a word");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->first.filename(), "never lose a word.md");
  EXPECT_TRUE(note->second.ends_with("# never lose a word\n\nnever lose a word\n")) << note->second;
  // The page saved every key, so every key has arrived wherever it went.
  EXPECT_EQ(other->text(), "");
  EXPECT_EQ(x.focused_window(), x.window("^Quick note$"));
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display())) << "the keyboard is still held";
}

TEST_F(KeysAfterTheShortcut, AQuickWindowThatDoesNotComeUpInTimeHoldsTheKeyboardOnlyForItsBound) {
  // The window is built eight seconds late; the keyboard is let go long before.
  start({{"PLASKETON_TEST_WINDOW_DELAY_MS", "8000"}});
  if (HasFatalFailure() || IsSkipped()) return;

  x.key("ctrl+alt+n");
  type("typed early on");
  EXPECT_TRUE(testkit::keyboard_grabbed(x.display())) << "the keys typed after the shortcut are not held";
  // Held for two seconds from the shortcut at most; waited for with room for a loaded machine.
  ASSERT_TRUE(testkit::eventually([&] { return !testkit::keyboard_grabbed(x.display()); }, 6s))
      << "the keyboard is still held";
  ASSERT_EQ(x.window("^Quick note$"), "") << "the quick window came up too soon for this case";

  // From then on keys go where the focus is: still the other program.
  type(" late");
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == " late"; }, 10s)) << '"' << other->text() << '"';

  // The keys held meanwhile reach the quick note once it is up.
  auto note = saved_note("typed early on");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->first.filename(), "typed early on.md");
  EXPECT_TRUE(note->second.ends_with("# typed early on\n\ntyped early on\n")) << note->second;
  EXPECT_EQ(other->text(), " late");
}

}  // namespace

// Nothing typed or said into the quick note is lost: two daily Adds in a row against a slow
// engine, dictated words saved while the speaker goes on, Ctrl+Enter during dictation, and a
// short untitled note that comes back after Quit and a new start. The real tray on a private X
// server with openbox, the minimal engine, and for dictation an ALSA capture device playing a
// tone with a generated speech model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../dictation/synthetic_model.hpp"
#include "testkit.hpp"
#include "tone_device.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;
using testkit::notes_with;

bool have_tools() {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
    if (!fs::exists(tool)) return false;
  }
  return true;
}

// The search path with the minimal engine's folder first.
std::string path_with_engine() {
  const auto engine = fs::path(testkit::engine_program());
  return engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
}

// Whether the tray runs a dictation session: its microphone thread is there.
bool dictating(pid_t tray) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(tray) / "task", error)) {
    // A thread that ended since the listing has no name left to read.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("dictation-mic")) return true;
  }
  return false;
}

// Ctrl+Alt+N (or another shortcut) until the quick note is up and focused; its window id.
std::string open_quick(const testkit::XServer& x, const std::string& keys = "ctrl+alt+n") {
  x.key(keys);
  std::string window;
  eventually(
      [&] {
        window = x.window("^Quick note$");
        return !window.empty() && x.focused_window() == window;
      },
      30s);
  return x.focused_window() == window ? window : std::string();
}

// The notes whose text holds the words, once they have stayed the same for a second and a half:
// an autosave that comes 800 ms after the last change has then had its time.
std::vector<std::pair<fs::path, std::string>> settled_notes(const fs::path& cortex, const std::string& words) {
  auto notes = notes_with(cortex, words);
  for (int tries = 0; tries < 40; ++tries) {
    std::this_thread::sleep_for(1500ms);
    auto again = notes_with(cortex, words);
    if (again == notes) return again;
    notes = std::move(again);
  }
  return notes;
}

// A tray whose dictation hears a tone through the test capture device and whose speech model
// (the generated one, which hears "Hello from the tray" in any audio) is installed.
struct DictatingTray {
  explicit DictatingTray(testkit::XServer& x, float tone_seconds)
      : alsa((synthetic::write_model(files / "model.bin"), testkit::tone_device(files, tone_seconds))),
        tray({.wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path_with_engine(),
                          "ALSA_CONFIG_PATH=" + alsa.string(),
                          "PLASKETON_WHISPER_MODEL=" + (files / "model.bin").string()},
              .x = &x}) {}
  testkit::TempDir files;
  fs::path alsa;
  testkit::TrayProcess tray;
};

class QuickWords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "xdotool and openbox are needed (scripts/setup.sh installs them)";
    ASSERT_TRUE(fs::exists(testkit::engine_program())) << "build the minimal engine first";
    x.start_window_manager();
  }
  testkit::XServer x;
};

// How often text occurs in a text.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Today's daily note as the page names it by default: Daily/YYYY-MM-DD.md, in local time.
fs::path todays_note(const fs::path& cortex) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.md", &local);
  return cortex / "Daily" / name;
}

// The second of two daily entries added while the engine still reads the note for the first
// (it takes two seconds over every read): the daily note holds both, each once, in order.
TEST_F(QuickWords, TwoQuickDailyAddsAgainstASlowEngineKeepBothEntries) {
  testkit::TrayProcess tray({.prepare =
                                 [](testkit::TrayProcess& t) {
                                   // No daily template: an Add goes straight to the append.
                                   fs::create_directories(t.cortex() / ".plasketon");
                                   fs::create_directories(todays_note(t.cortex()).parent_path());
                                   testkit::write_file(t.cortex() / ".plasketon" / "notes.json",
                                                       R"({"dailyTemplate": ""})");
                                   testkit::write_file(todays_note(t.cortex()), "# Today\n");
                                 },
                             .wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path_with_engine()},
                             .x = &x});
  auto slow = tray.engine_env();
  slow["PLASKETON_ENGINE_TEST_READ_DELAY_MS"] = "2000";
  testkit::Process engine({.argv = {testkit::engine_program(), "mcp", "host"}, .env = slow});
  ASSERT_TRUE(eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s)) << engine.err_so_far();
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_FALSE(open_quick(x).empty()) << tray.err();

  const auto daily = todays_note(tray.cortex());
  testkit::ReadWatch read(daily);
  x.key("shift+Tab");
  x.run({"/usr/bin/xdotool", "type", "--delay", "20", "first entry"});
  // Add, until the engine reads the daily note for it (a press before the page knows its note
  // settings does nothing).
  ASSERT_TRUE(eventually(
      [&] {
        x.key("ctrl+Return");
        return read.wait(1500ms);
      },
      30s, 0ms))
      << tray.err() << engine.err_so_far();
  // The engine is still reading for the first Add: the second is asked meanwhile.
  x.run({"/usr/bin/xdotool", "type", "--delay", "20", "second entry"});
  x.key("ctrl+Return");

  std::string text;
  ASSERT_TRUE(eventually(
      [&] {
        text = testkit::read_file(daily);
        return text.find("second entry") != std::string::npos;
      },
      60s))
      << text << tray.err() << engine.err_so_far();
  const auto notes = settled_notes(tray.cortex() / "Daily", "entry");
  ASSERT_EQ(notes.size(), 1u);
  text = notes[0].second;
  EXPECT_EQ(occurrences(text, " first entry\n"), 1u) << text;
  EXPECT_EQ(occurrences(text, " second entry\n"), 1u) << text;
  EXPECT_EQ(occurrences(text, "entry"), 2u) << text;
  EXPECT_LT(text.find(" first entry\n"), text.find(" second entry\n")) << text;
}

// Ctrl+Alt+M with the tone going on for a minute and a half: the dictated words are in a note
// within seconds, while the session still listens.
TEST_F(QuickWords, DictatedWordsReachANoteWhileTheSpeakerGoesOn) {
  DictatingTray dictation(x, 90.0f);
  auto& tray = dictation.tray;
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_FALSE(open_quick(x, "ctrl+alt+m").empty()) << tray.err();
  ASSERT_TRUE(eventually([&] { return dictating(tray.pid()); }, 30s)) << tray.err();

  const std::string words = synthetic::default_text;
  EXPECT_TRUE(eventually([&] { return !notes_with(tray.cortex(), words).empty(); }, 45s))
      << "no note with the dictated words while the tone went on\n"
      << tray.err();
  EXPECT_TRUE(dictating(tray.pid())) << "the session ended before the words were saved";

  x.key("Escape");
  EXPECT_TRUE(eventually([&] { return !dictating(tray.pid()); }, 30s)) << tray.err();
}

// Ctrl+Enter while dictating: the session stops, its last words come in, and one note holds them.
TEST_F(QuickWords, CtrlEnterDuringDictationSavesOneNote) {
  DictatingTray dictation(x, 90.0f);
  auto& tray = dictation.tray;
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_FALSE(open_quick(x, "ctrl+alt+m").empty()) << tray.err();
  const std::string words = synthetic::default_text;
  ASSERT_TRUE(eventually([&] { return dictating(tray.pid()) && !notes_with(tray.cortex(), words).empty(); }, 45s))
      << tray.err();

  x.key("ctrl+Return");
  // The session stops; words that would still come in would make a second note meanwhile.
  const bool stopped = eventually([&] { return !dictating(tray.pid()); }, 30s);
  const auto notes = settled_notes(tray.cortex(), words);
  ASSERT_EQ(notes.size(), 1u) << (notes.empty() ? fs::path() : notes.back().first);
  EXPECT_EQ(notes[0].first.filename(), words + ".md");
  EXPECT_TRUE(stopped) << "Ctrl+Enter did not stop the session";
}

// "buy milk" (no title can be derived from it, so the autosave keeps it to itself) closed with
// Escape, then Quit: after a new start the quick note has it again, and Save makes it a note.
TEST_F(QuickWords, AShortUntitledNoteComesBackAfterQuitAndANewStart) {
  const std::vector<std::string> wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path_with_engine()};
  testkit::TrayProcess first({.wrapper = wrapper, .x = &x});
  ASSERT_TRUE(first.menu_up()) << first.err();
  ASSERT_FALSE(open_quick(x, "ctrl+alt+n").empty()) << first.err();
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", "buy milk"});
  x.key("Escape");
  ASSERT_TRUE(eventually([&] { return x.window("^Quick note$").empty(); }, 10s));
  ASSERT_TRUE(first.click("Quit Plasketon"));
  ASSERT_TRUE(first.process().wait(20s).has_value()) << "the tray did not end on Quit\n" << first.err();
  EXPECT_TRUE(notes_with(first.cortex(), "buy milk").empty());

  testkit::TrayProcess again({.wrapper = wrapper, .x = &x, .folders = first.dir().path()});
  ASSERT_TRUE(again.menu_up()) << again.err();
  ASSERT_FALSE(open_quick(x, "ctrl+alt+n").empty()) << again.err();
  // Save only once the page is up: Ctrl+Enter waits for the note settings, and the words do not
  // come from the keyboard this time.
  std::vector<std::pair<fs::path, std::string>> notes;
  ASSERT_TRUE(eventually(
      [&] {
        x.key("ctrl+Return");
        notes = notes_with(again.cortex(), "buy milk");
        return !notes.empty();
      },
      30s, 2s))
      << "the words did not come back\n"
      << again.err();
  EXPECT_EQ(notes[0].first.filename(), "Untitled.md");
  EXPECT_TRUE(notes[0].second.ends_with("# Untitled\n\nbuy milk\n")) << notes[0].second;
}

}  // namespace

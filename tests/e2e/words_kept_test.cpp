// Nothing typed into the quick note is lost when its window, its web process or the tray itself
// ends: the real tray on a private X server with openbox, the minimal engine on the search path.
// Words are typed and then, at once, the window manager closes the window, the tray gets a
// termination signal, or the web process that runs the pages is killed; every word reaches the
// cortex, and what is still there works afterwards.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "../dictation/synthetic_model.hpp"
#include "testkit.hpp"
#include "tone_device.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

// Last: Xlib's macros (None, Status...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xwindows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;
using testkit::notes_with;
using testkit::web_processes;

// The names of a process's threads.
std::multiset<std::string> thread_names(pid_t pid) {
  std::multiset<std::string> names;
  for (const auto& [id, thread] : testkit::threads_of(pid)) names.insert(thread.name);
  return names;
}

// What the screen shows in a window's area, row by row.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool open() const { return display_ != nullptr; }

  // The pixels of the shown window with this title (of its top rows only, when given); empty
  // when there is none.
  std::vector<unsigned long> pixels(const std::string& title, int rows = 0) {
    const ::Window window = testkit::xwindows::find_shown(display_, title);
    if (window == 0) return {};
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window, &a);
    if (rows > 0) a.height = std::min(a.height, rows);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<unsigned long> seen;
    for (int row = 0; row < a.height; ++row) {
      for (int column = 0; column < a.width; ++column) seen.push_back(XGetPixel(image, column, row));
    }
    XDestroyImage(image);
    return seen;
  }
  // The window's pixels once they have stayed the same for half a second (empty when they do not
  // within the bound).
  std::vector<unsigned long> settled(const std::string& title, std::chrono::milliseconds bound = 30s, int rows = 0) {
    std::vector<unsigned long> last;
    int same = 0;
    bool rested = eventually(
        [&] {
          auto now = pixels(title, rows);
          same = !now.empty() && now == last ? same + 1 : 0;
          last = std::move(now);
          return same >= 10;
        },
        bound);
    return rested ? last : std::vector<unsigned long>{};
  }

 private:
  ::Display* display_;
};

class WordsKept : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xsetroot"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    ASSERT_TRUE(fs::exists(testkit::engine_program())) << "build the minimal engine first";
    x.start_window_manager();
    // A desktop of one colour, so that what the pill draws is all that changes on the screen.
    ASSERT_EQ(x.run({"/usr/bin/xsetroot", "-solid", "#3a6b4c"}), 0);
  }

  // The tray with the minimal engine on its search path (started for the first save), and the
  // overlay as given.
  void start(bool overlay, std::vector<std::string> env = {},
             std::map<std::string, std::optional<std::string>> more = {}) {
    const auto engine = fs::path(testkit::engine_program());
    const std::string path =
        engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::vector<std::string> wrapper = {"/usr/bin/env", "NO_AT_BRIDGE=1", "PATH=" + path};
    wrapper.insert(wrapper.end(), env.begin(), env.end());
    tray = std::make_unique<testkit::TrayProcess>(
        testkit::TrayOptions{.prepare =
                                 [overlay](testkit::TrayProcess& t) {
                                   if (!overlay)
                                     testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
                                 },
                             .wrapper = wrapper,
                             .env = std::move(more),
                             .x = &x});
    ASSERT_TRUE(tray->menu_up()) << tray->err();
    if (overlay) {
      ASSERT_TRUE(eventually([&] { return !x.window("^Plasketon overlay$").empty(); }, 30s)) << tray->err();
    }
  }

  // Ctrl+Alt+N, a title line typed, and once the page has saved that (it is up, and so is the
  // engine), the words: the last key at once after the one before.
  void open_and_type(const std::string& title, const std::string& words) {
    open_with_title(title);
    type(words);
  }

  // Ctrl+Alt+N and a title line typed, until the page has saved that.
  void open_with_title(const std::string& title) {
    x.key("ctrl+alt+n");
    ASSERT_TRUE(eventually(
        [&] {
          window = x.window("^Quick note$");
          return !window.empty() && x.focused_window() == window;
        },
        30s))
        << tray->err();
    type(title);
    x.key("Return");
    ASSERT_TRUE(eventually([&] { return fs::exists(tray->cortex() / (title + ".md")); }, 60s))
        << "the new note was never saved\n"
        << tray->err();
  }

  void type(const std::string& text) { x.run({"/usr/bin/xdotool", "type", "--delay", "30", text}); }

  // Every note in the cortex with its text, for a failure's message.
  std::string cortex_notes() const {
    std::string all;
    for (const auto& [path, text] : notes_with(tray->cortex(), ""))
      all += fmt::format("--- {}\n{}", path.string(), text);
    return all.empty() ? "the cortex holds no note" : all;
  }

  // The one note that holds the words once it is in the cortex, with its text; an empty path
  // when there is none within the bound.
  std::pair<fs::path, std::string> note_with(const std::string& words, std::chrono::milliseconds bound = 60s) {
    std::vector<std::pair<fs::path, std::string>> notes;
    eventually(
        [&] {
          notes = notes_with(tray->cortex(), words);
          return !notes.empty();
        },
        bound);
    EXPECT_LE(notes.size(), 1u) << "the words are in more than one note";
    return notes.empty() ? std::pair<fs::path, std::string>{} : notes.front();
  }

  testkit::XServer x;
  std::unique_ptr<testkit::TrayProcess> tray;
  std::string window;
};

// Alt+F4 right after the last key: the page closes as Escape does, so the words are saved and
// the window is hidden, not destroyed; shown again, it takes more words and saves them.
TEST_F(WordsKept, TheWindowManagerClosesTheWindowRightAfterTheLastKey) {
  start(false);
  open_and_type("Closed title", "words before the close");
  x.key("alt+F4");

  auto [path, text] = note_with("words before the close");
  ASSERT_FALSE(path.empty()) << "the words never reached the cortex\n" << tray->err();
  EXPECT_EQ(path.filename(), "Closed title.md");
  EXPECT_TRUE(eventually([&] { return x.window("^Quick note$").empty(); })) << "the window is still shown";
  EXPECT_NE(x.window("^Quick note$", false), "") << "the window was destroyed";

  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually([&] { return x.focused_window() == x.window("^Quick note$"); }, 30s)) << tray->err();
  x.key("ctrl+End");
  type(" and after");
  auto [again, more] = note_with("and after");
  EXPECT_EQ(again, path) << "the words typed after the close went elsewhere\n" << cortex_notes();
  EXPECT_NE(more.find("words before the close and after"), std::string::npos) << more;
  EXPECT_EQ(tray->own_err(), "");
}

// The tray gets a termination signal 0.3 s after the last key, as at logout: before it ends the
// page keeps and saves what it holds, and the tray waits for that.
class Signalled : public WordsKept, public ::testing::WithParamInterface<int> {};

TEST_P(Signalled, TheWordsTypedJustBeforeReachTheCortex) {
  const int signal = GetParam();
  start(true);
  open_and_type("Signalled title", "words before the signal");
  std::this_thread::sleep_for(300ms);
  const auto sent = std::chrono::steady_clock::now();
  tray->process().kill(signal);
  auto finished = tray->process().wait(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(finished.has_value()) << "still running 20 s after the signal";
  std::printf("signal %d 0.3 s after the last key: ended after %lld ms (load %s)\n", signal,
              static_cast<long long>(took.count()), testkit::load_average().c_str());
  EXPECT_EQ(finished->signal, signal) << "status " << finished->status;

  // Saved before the tray ended: the engine has the note now.
  auto [path, text] = note_with("words before the signal", 5s);
  ASSERT_FALSE(path.empty()) << "the words never reached the cortex\n" << tray->err();
  EXPECT_EQ(path.filename(), "Signalled title.md");
  EXPECT_TRUE(text.ends_with("words before the signal\n")) << text;
  EXPECT_EQ(tray->own_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Signalled, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The web process that runs both pages is killed while the quick note holds words not yet saved:
// the pages are loaded again in a new one, the note comes back and is saved, the pill is drawn
// again, and the quick note takes and saves more words at once.
TEST_F(WordsKept, TheWebProcessIsKilledWithWordsNotYetSaved) {
  Screen screen(x.display());
  ASSERT_TRUE(screen.open());
  start(true);
  const auto pill = screen.settled("Plasketon overlay");
  ASSERT_FALSE(pill.empty()) << "the pill does not come to rest";
  open_with_title("Crash title");
  // The engine is held still while the words are typed, so that they cannot be saved before the
  // web process goes: they are only in the page (and, a moment after the keys, in its local
  // storage). Once they are stored, the web process goes, and then the engine goes on.
  const auto engine = testkit::engine_of(tray->data());
  ASSERT_TRUE(engine.has_value()) << tray->err();
  ASSERT_EQ(::kill(*engine, SIGSTOP), 0);
  struct Resumed {
    pid_t pid;
    ~Resumed() { ::kill(pid, SIGCONT); }
  } resumed{*engine};
  type("words before the crash");
  ASSERT_TRUE(eventually(
      [&] { return testkit::stored_under(tray->config().parent_path() / "share", "words before the crash"); }, 30s))
      << tray->err();
  ASSERT_TRUE(notes_with(tray->cortex(), "words before the crash").empty());
  const auto killed = web_processes(tray->pid());
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed.front(), SIGKILL), 0);
  ASSERT_EQ(::kill(*engine, SIGCONT), 0);

  ASSERT_TRUE(eventually(
      [&] {
        auto now = web_processes(tray->pid());
        return !now.empty() && now.front() != killed.front();
      },
      30s))
      << "no web process runs the pages again\n"
      << tray->err();
  auto [path, text] = note_with("words before the crash");
  ASSERT_FALSE(path.empty()) << "the words never reached the cortex\n" << tray->err();
  EXPECT_EQ(path.filename(), "Crash title.md");
  EXPECT_TRUE(eventually([&] { return screen.pixels("Plasketon overlay") == pill; }, 30s))
      << "the pill is not drawn again";

  ASSERT_EQ(x.focused_window(), window);
  x.key("ctrl+End");
  type(" and after");
  auto [again, more] = note_with("and after");
  EXPECT_EQ(again, path) << cortex_notes() << tray->err();
  EXPECT_NE(more.find("words before the crash and after"), std::string::npos) << more;
  EXPECT_EQ(web_processes(tray->pid()).size(), 1u) << "the pages no longer share one web process";
  EXPECT_EQ(tray->own_err(), "");
}

// A web process that ends again and again is not started again and again: after the restarts
// allowed within a minute the page is left unloaded and the tray says why, once; asking for the
// page (the overlay turned off and on) loads it again.
TEST_F(WordsKept, AWebProcessThatKeepsEndingIsNotRestartedInATightLoop) {
  Screen screen(x.display());
  ASSERT_TRUE(screen.open());
  start(true);
  const auto pill = screen.settled("Plasketon overlay");
  ASSERT_FALSE(pill.empty()) << "the pill does not come to rest";
  const auto drawn = [&] { return screen.pixels("Plasketon overlay") == pill; };
  constexpr int kRestarts = 3;  // as the window layer allows within a minute
  for (int i = 0; i <= kRestarts; ++i) {
    const auto before = web_processes(tray->pid());
    ASSERT_EQ(before.size(), 1u) << "after " << i << " ends";
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    const auto restarted = [&] {
      auto now = web_processes(tray->pid());
      return !now.empty() && now.front() != before.front();
    };
    if (i < kRestarts) {
      ASSERT_TRUE(eventually(restarted, 30s)) << "not restarted after " << i + 1 << " ends\n" << tray->err();
      // Killed again once it runs the page's scripts (its script heap has its helper threads): the
      // web engine does not take a process being killed while it is still starting it, and ends
      // this one with an error.
      ASSERT_TRUE(eventually(
          [&] {
            auto now = web_processes(tray->pid());
            return now.size() == 1 && thread_names(now.front()).contains("HeapHelper");
          },
          30s))
          << "the page does not run again after " << i + 1 << " ends\n"
          << tray->err();
    } else {
      EXPECT_FALSE(eventually(restarted, 5s)) << "restarted after " << i + 1 << " ends";
    }
  }
  EXPECT_EQ(tray->own_err(),
            "plasketon-tray: couldn't load the overlay again: its web process ended 4 times within 60 s\n");

  ASSERT_TRUE(tray->click("Show overlay"));
  ASSERT_TRUE(eventually([&] { return x.window("^Plasketon overlay$").empty(); }, 10s));
  ASSERT_TRUE(tray->click("Show overlay"));
  EXPECT_TRUE(eventually([&] { return web_processes(tray->pid()).size() == 1; }, 30s)) << tray->err();
  EXPECT_TRUE(eventually(drawn, 30s)) << "the pill is not drawn again";
}

// The quick note goes away while it dictates, by Alt+F4, by Ctrl+Alt+N hiding it, or by the page
// hiding it itself (Up into the title field, then Escape there): the session stops with the
// window, so no thread of it is left listening, and the words heard so far are in a note.
class WindowGoes : public WordsKept, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowGoes, DuringDictationTheSessionStopsAndItsWordsAreKept) {
  const std::string keys = GetParam();
  testkit::TempDir files;
  synthetic::write_model(files / "model.bin");
  // Speech for much longer than the test: only a stop ends the session.
  const auto alsa = testkit::tone_device(files, 120.0f);
  start(false, {"ALSA_CONFIG_PATH=" + alsa.string(), "PLASKETON_WHISPER_MODEL=" + (files / "model.bin").string()});

  x.key("ctrl+alt+m");
  ASSERT_TRUE(eventually([&] { return x.focused_window() == x.window("^Quick note$"); }, 30s)) << tray->err();
  ASSERT_TRUE(eventually([&] { return thread_names(tray->pid()).contains("dictation-mic"); }, 60s))
      << "dictation did not start\n"
      << tray->err();
  // The words are on the screen (the page keeps them a moment after they change).
  ASSERT_TRUE(eventually(
      [&] { return testkit::stored_under(tray->config().parent_path() / "share", synthetic::default_text); }, 60s))
      << "no dictated words on the screen\n"
      << tray->err();

  const auto closed = std::chrono::steady_clock::now();
  for (std::size_t at = 0, next = 0; at < keys.size(); at = next + 1) {
    next = std::min(keys.find(' ', at), keys.size());
    x.key(keys.substr(at, next - at));
  }
  const auto dictating = [&] {
    auto names = thread_names(tray->pid());
    // Thread names are cut to 15 bytes; the recogniser's compute threads bear its name.
    return names.contains("dictation-mic") || names.contains("dictation-whisp");
  };
  EXPECT_TRUE(eventually([&] { return !thread_names(tray->pid()).contains("dictation-mic"); }, 20s))
      << "the microphone is still on after " << keys;
  std::printf(
      "the microphone thread ended %lld ms after %s (load %s)\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()),
      keys.c_str(), testkit::load_average().c_str());
  EXPECT_TRUE(eventually([&] { return !dictating(); }, 60s)) << "a dictation thread is still running";
  EXPECT_TRUE(eventually([&] { return x.window("^Quick note$").empty(); })) << "the window is still shown";
  EXPECT_FALSE(note_with(synthetic::default_text).first.empty()) << "the dictated words never reached the cortex\n"
                                                                 << cortex_notes() << tray->err();
  EXPECT_TRUE(tray->running());
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowGoes, ::testing::Values("alt+F4", "ctrl+alt+n", "Up Escape"),
                         [](const auto& info) {
                           const std::string keys = info.param;
                           return keys == "alt+F4"       ? std::string("AltF4")
                                  : keys == "ctrl+alt+n" ? std::string("CtrlAltN")
                                                         : std::string("TitleEscape");
                         });

// Two trays of two configuration folders, one after the other under one data home: the daily
// draft that the first one's page kept is not the second one's, and does not end up in its
// daily note.
TEST_F(WordsKept, TraysOfTwoConfigurationFoldersShareNoPageStorage) {
  testkit::TempDir home;
  const std::map<std::string, std::optional<std::string>> shared = {{"XDG_DATA_HOME", (home / "data").string()},
                                                                    {"XDG_CACHE_HOME", (home / "cache").string()}};
  start(false, {}, shared);
  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually([&] { return x.focused_window() == x.window("^Quick note$"); }, 30s)) << tray->err();
  x.key("shift+Tab");
  type("draft of the first profile");
  ASSERT_TRUE(eventually([&] { return testkit::stored_under(home / "data", "draft of the first profile"); }, 30s))
      << "the first page never kept its draft\n"
      << tray->err();
  tray.reset();

  start(false, {}, shared);
  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually([&] { return x.focused_window() == x.window("^Quick note$"); }, 30s)) << tray->err();
  x.key("shift+Tab");
  type("entry of the second");
  x.key("ctrl+Return");
  auto [path, text] = note_with("entry of the second");
  ASSERT_FALSE(path.empty()) << "the entry never reached the daily note\n" << tray->err();
  EXPECT_EQ(text.find("first profile"), std::string::npos) << text;
}

// Words written in the daily mode and then carried into the note mode (Shift+Tab) are kept as
// the note's: the web process killed then, the reloaded page has them, and Save makes them a note.
TEST_F(WordsKept, WordsCarriedOutOfTheDailyModeOutliveTheWebProcess) {
  Screen screen(x.display());
  ASSERT_TRUE(screen.open());
  start(false);
  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually([&] { return x.focused_window() == x.window("^Quick note$"); }, 30s)) << tray->err();
  x.key("shift+Tab");
  type("words of the day");
  ASSERT_TRUE(eventually(
      [&] { return testkit::stored_under(tray->config().parent_path() / "share", "words of the day"); }, 30s))
      << "the daily draft was never kept\n"
      << tray->err();
  // The window's header, which names the mode (the caret blinks below it).
  constexpr int kHeader = 40;
  const auto daily = screen.settled("Quick note", 30s, kHeader);
  ASSERT_FALSE(daily.empty()) << "the quick note does not come to rest";
  x.key("shift+Tab");
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = screen.settled("Quick note", 30s, kHeader);
        return !now.empty() && now != daily;
      },
      30s))
      << "the mode did not change";

  const auto killed = web_processes(tray->pid());
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed.front(), SIGKILL), 0);
  ASSERT_TRUE(eventually(
      [&] {
        auto now = web_processes(tray->pid());
        return !now.empty() && now.front() != killed.front();
      },
      30s))
      << "no web process runs the page again\n"
      << tray->err();
  // Save, until the reloaded page has its note settings and takes it.
  std::vector<std::pair<fs::path, std::string>> notes;
  EXPECT_TRUE(eventually(
      [&] {
        x.key("ctrl+Return");
        notes = notes_with(tray->cortex(), "words of the day");
        return !notes.empty();
      },
      30s, 2s))
      << "the words did not come back\n"
      << cortex_notes() << tray->err();
}

}  // namespace

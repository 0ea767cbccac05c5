// Note paths that the quick page sends to the real tray: a link out of the cortex is refused
// before the engine, a path the tray cannot resolve (a folder closed to it) goes to the engine,
// which reports its own failure.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "permissions.hpp"
#include "tray_process.hpp"

namespace {

using namespace testkit;

// ---- note paths the page sends ---------------------------------------------------------------

// Counts the lines of the engine's log that hold the text (one line per request, as in
// `POST /api "save_note" -> 200`).
int operations(const std::string& log, const std::string& text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST(OutsideInput, NotePathsThatLeaveTheCortexAreRefusedAndOthersReachTheEngine) {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const auto engine_path = fs::path(engine_program());
  ASSERT_TRUE(fs::exists(engine_path)) << "build the minimal engine first: " << engine_path;
  testkit::XServer x;
  x.start_window_manager();
  // File permissions bind the tray and the engine as they bind a user, also when the test runs
  // as root.
  const auto bind = testkit::permissions_bind_wrapper();
  std::vector<std::string> wrapper = bind;
  const std::string path =
      engine_path.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string part : {std::string("/usr/bin/env"), std::string("NO_AT_BRIDGE=1"), "PATH=" + path}) {
    wrapper.push_back(part);
  }
  TrayProcess tray({.prepare =
                        [](TrayProcess& t) {
                          testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
                          fs::create_directories(t.dir() / "outside");
                        },
                    .wrapper = wrapper,
                    .x = &x});
  std::vector<std::string> engine_argv = bind;
  for (std::string part : {engine_path.string(), std::string("mcp"), std::string("host")}) engine_argv.push_back(part);
  testkit::Process engine({.argv = engine_argv, .env = tray.engine_env()});
  ASSERT_TRUE(eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s)) << engine.err_so_far();
  ASSERT_TRUE(tray.menu_up()) << tray.err();

  auto focused_window = [&] {
    auto window = x.capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quick note$"});
    window = window.substr(0, window.find('\n'));
    auto focus = x.capture({"/usr/bin/xdotool", "getwindowfocus"});
    return !window.empty() && focus.substr(0, focus.find('\n')) == window;
  };
  auto visible = [&] {
    return !x.capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quick note$"}).empty();
  };

  // Keys typed while the page is still getting ready are lost, so an action is repeated until
  // what it leads to shows, a few times at most.
  auto until = [&](const std::function<void()>& act, const std::function<bool()>& shown) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      act();
      if (eventually(shown, 6s)) return true;
    }
    return false;
  };
  auto type = [&](const std::string& text) { x.run({"/usr/bin/xdotool", "type", "--delay", "30", text}); };
  auto saves = [&] { return operations(engine.err_so_far(), R"(POST /api "save_note")"); };
  auto saves_done = [&] { return operations(engine.err_so_far(), R"(POST /api "save_note" -> 200)"); };

  // A first note, saved through the engine: created, then read back.
  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually(focused_window, 20s)) << tray.err();
  ASSERT_TRUE(
      until([&] { type("hello"); }, [&] { return operations(engine.err_so_far(), R"(POST /api "read_note")") >= 1; }))
      << engine.err_so_far() << tray.err();
  // The note the engine made (its name is the first line typed, which may have been typed twice).
  fs::path note;
  for (const auto& entry : fs::directory_iterator(tray.cortex())) {
    if (entry.path().extension() == ".md") note = entry.path();
  }
  ASSERT_TRUE(fs::is_regular_file(note)) << engine.err_so_far();
  // Typing may go on a moment after the note was read back: wait for its saves to settle.
  int saved = -1;
  ASSERT_TRUE(eventually(
      [&] {
        const int now = saves();
        const bool settled = now == saved;
        saved = now;
        return settled;
      },
      10s));

  // The note becomes a link to a file outside the cortex that does not exist yet: saving through
  // it would create that file. The page's save is refused before the engine; the window hides
  // once that save is over (closing saves first).
  fs::remove(note);
  fs::create_symlink(tray.dir() / "outside" / note.filename(), note);
  type(" more");
  ASSERT_TRUE(until([&] { x.key("Escape"); }, [&] { return !visible(); })) << tray.err();
  EXPECT_EQ(saves(), saved) << engine.err_so_far();
  EXPECT_TRUE(fs::is_symlink(note));
  EXPECT_TRUE(fs::is_empty(tray.dir() / "outside"));

  // The note is a file again, but the cortex is closed to the tray and the engine: not an escape,
  // so the save goes to the engine, which reports its own failure.
  fs::remove(note);
  testkit::write_file(note, "hello\n");
  fs::permissions(tray.cortex(), fs::perms::none);
  x.key("ctrl+alt+n");
  ASSERT_TRUE(eventually(focused_window, 20s)) << tray.err();
  const bool reached =
      until([&] { type(" again"); },
            [&] { return engine.err_so_far().find(R"(POST /api "save_note" -> 500)") != std::string::npos; });
  fs::permissions(tray.cortex(), fs::perms::owner_all);
  EXPECT_TRUE(reached) << engine.err_so_far();
  EXPECT_EQ(saves_done(), saved) << engine.err_so_far();
  EXPECT_EQ(testkit::read_file(note), "hello\n");
  ASSERT_TRUE(tray.running()) << tray.err();
}

}  // namespace

// The tray in a Wayland session without X: no overlay pill and no global shortcuts, so the quick
// note opens from the menu. The session is weston with a seat, on a D-Bus session of the test's
// own with no panel on it at first: the tray's icon has no StatusNotifier host to show it until
// one comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "session_bus.hpp"
#include "status_watcher.hpp"
#include "testkit.hpp"
#include "tray_process.hpp"
#include "wayland.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines on standard error that GLib's log writes as critical, whichever process wrote them.
std::string critical_lines(const std::string& err) {
  std::string found;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find("-CRITICAL **") != std::string::npos) found += line + "\n";
  }
  return found;
}

TEST(Wayland, TheQuickNoteOpensFromTheMenuAndNothingIsCritical) {
  for (const auto* tool : {"/usr/bin/weston", "/usr/bin/xdotool"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  testkit::SessionBus bus;
  testkit::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  testkit::XServer x;
  testkit::Weston weston(x);
  auto env = weston.env();
  const auto engine = fs::path(testkit::engine_program());
  env["PATH"] = engine.parent_path().string() + ":/usr/bin:/bin";
  testkit::TrayProcess tray({.env = env});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_TRUE(tray.click("Quick note")) << tray.err();

  // Typed on the X server that weston shows its session in, the words reach the quick note, which
  // has the focus there. A word is typed again until the page has taken one and saved a note.
  auto saved = [&] { return !testkit::notes_with(tray.cortex(), "Wayland").empty(); };
  for (int attempt = 0; attempt < 10 && !saved(); ++attempt) {
    x.run({"/usr/bin/xdotool", "type", "--delay", "30", "Wayland "});
    testkit::eventually(saved, 3s);
  }
  ASSERT_TRUE(saved()) << "no note in " << tray.cortex() << "\n" << tray.err();

  // A panel that comes later shows the icon.
  testkit::StatusWatcher watcher(bus.address());
  EXPECT_TRUE(watcher.registered_by(tray.pid(), 15s)) << tray.err();

  EXPECT_EQ(critical_lines(tray.err()), "") << tray.err();
  EXPECT_EQ(tray.own_err(testkit::Shortcuts::Kept),
            "plasketon-tray: couldn't take Ctrl+Alt+N: global shortcuts need an X server, and DISPLAY isn't set\n"
            "plasketon-tray: couldn't take Ctrl+Alt+M: global shortcuts need an X server, and DISPLAY isn't set\n");
}

}  // namespace

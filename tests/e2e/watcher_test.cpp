// The tray's icon registers with the desktop's StatusNotifierWatcher on every start: when the
// watcher is there first, when it comes after the tray, and when it restarts. The watcher is our
// own small GDBus service on the session bus, which records who registered.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "status_watcher.hpp"
#include "tray_process.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::TrayProcess;

using Watcher = testkit::StatusWatcher;

// The overlay off: these starts are about the icon, not the pages.
TrayProcess light_tray() {
  return TrayProcess({.prepare = [](TrayProcess& t) {
    testkit::write_file(t.config() / "tray-settings.json", "{\"overlay\":false}");
  }});
}

constexpr int kStarts = 10;

TEST(Watcher, ItemRegistersOnEveryStartWithTheWatcherThereFirst) {
  Watcher watcher;
  for (int start = 0; start < kStarts; ++start) {
    TrayProcess tray = light_tray();
    EXPECT_TRUE(watcher.registered_by(tray.pid(), 15s)) << "start " << start << ":\n" << tray.err();
    EXPECT_EQ(tray.err().find("CRITICAL"), std::string::npos) << tray.err();
  }
}

TEST(Watcher, ItemRegistersWhenTheWatcherComesAfterTheTray) {
  for (int start = 0; start < kStarts; ++start) {
    TrayProcess tray = light_tray();
    ASSERT_TRUE(tray.menu_up()) << tray.err();
    Watcher watcher;
    EXPECT_TRUE(watcher.registered_by(tray.pid(), 15s)) << "start " << start << ":\n" << tray.err();
    EXPECT_EQ(tray.err().find("CRITICAL"), std::string::npos) << tray.err();
  }
}

TEST(Watcher, ItemRegistersAgainWhenTheWatcherRestarts) {
  for (int start = 0; start < kStarts; ++start) {
    auto first = std::make_unique<Watcher>();
    TrayProcess tray = light_tray();
    EXPECT_TRUE(first->registered_by(tray.pid(), 15s)) << "start " << start << ":\n" << tray.err();
    first.reset();
    Watcher second;
    EXPECT_TRUE(second.registered_by(tray.pid(), 15s)) << "start " << start << " after the restart:\n" << tray.err();
    EXPECT_EQ(tray.err().find("CRITICAL"), std::string::npos) << tray.err();
  }
}

}  // namespace

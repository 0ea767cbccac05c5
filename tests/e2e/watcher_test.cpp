// The tray's icon registers with the desktop's StatusNotifierWatcher on every start: when the
// watcher is there first, when it comes after the tray, and when it restarts. The watcher is our
// own small GDBus service, which records who registered, on a D-Bus session of each scenario's
// own: the only watcher there is the scenario's, and no tray of another test meets it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "session_bus.hpp"
#include "status_watcher.hpp"
#include "tray_process.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::TrayProcess;

using Watcher = testkit::StatusWatcher;

// A session bus of the scenario's own, which the trays and watchers it starts use.
class OwnBus {
 public:
  OwnBus() : on_bus_("DBUS_SESSION_BUS_ADDRESS", bus_.address()) {}

 private:
  testkit::SessionBus bus_;
  testkit::ScopedEnv on_bus_;
};

// The overlay off: these starts are about the icon, not the pages.
TrayProcess light_tray() {
  return TrayProcess({.prepare = [](TrayProcess& t) {
    testkit::write_file(t.config() / "tray-settings.json", "{\"overlay\":false}");
  }});
}

constexpr int kStarts = 10;

TEST(Watcher, ItemRegistersOnEveryStartWithTheWatcherThereFirst) {
  OwnBus bus;
  Watcher watcher;
  for (int start = 0; start < kStarts; ++start) {
    TrayProcess tray = light_tray();
    EXPECT_TRUE(watcher.registered_by(tray.pid(), 15s)) << "start " << start << ":\n" << tray.err();
    EXPECT_EQ(tray.err().find("CRITICAL"), std::string::npos) << tray.err();
  }
}

TEST(Watcher, ItemRegistersWhenTheWatcherComesAfterTheTray) {
  OwnBus bus;
  for (int start = 0; start < kStarts; ++start) {
    TrayProcess tray = light_tray();
    ASSERT_TRUE(tray.menu_up()) << tray.err();
    Watcher watcher;
    EXPECT_TRUE(watcher.registered_by(tray.pid(), 15s)) << "start " << start << ":\n" << tray.err();
    EXPECT_EQ(tray.err().find("CRITICAL"), std::string::npos) << tray.err();
  }
}

TEST(Watcher, ItemRegistersAgainWhenTheWatcherRestarts) {
  OwnBus bus;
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

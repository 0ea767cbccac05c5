// The tray under an XEmbed system tray (tint2's), with no StatusNotifierWatcher on the bus: the
// indicator falls back to an X status icon, and the tooltip becomes its X window's name. Names
// of any length from the agent sessions are cut for the menu and the tooltip, so neither grows
// past what X takes and the tray stays up.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include <fmt/core.h>

#include "session_bus.hpp"
#include "tray_process.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::eventually;
using testkit::TrayProcess;

std::string repeat(char c, std::size_t times) { return std::string(times, c); }

TEST(XEmbedTray, HugeClientNamesAreCutAndTheTrayStaysUp) {
  // A D-Bus session of the test's own, with no StatusNotifierWatcher on it whatever runs on the
  // shared one: the tray and the test's reading of its menu both go there.
  testkit::SessionBus bus;
  testkit::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  testkit::XServer x;
  // tint2 waits for a window manager before it puts up its panel: a panel of a tray alone.
  x.start_window_manager();
  testkit::TempDir panel_dir;
  testkit::write_file(panel_dir / "tint2rc", "panel_items = S\npanel_size = 100% 30\n");
  auto panel = x.start({.argv = {"/usr/bin/tint2", "-c", (panel_dir / "tint2rc").string()}});
  ASSERT_TRUE(eventually([&] { return !x.window("^tint2$").empty(); }, 30s)) << panel->err_so_far();
  // 300 live sessions, each of its own client whose name is 60 KB (the presence files stay under
  // their 64 KiB cap); seen an hour ahead, so none goes stale while the test runs.
  const auto seen = std::time(nullptr) + 3600;
  TrayProcess tray({.prepare =
                        [&](TrayProcess& t) {
                          testkit::write_file(t.config() / "tray-settings.json", R"({"overlay":false})");
                          for (std::uint32_t i = 0; i < 300; ++i) {
                            testkit::write_presence(t.data() / "run", 1000 + i,
                                                    fmt::format("{:03}", i) + repeat('x', 60'000), seen);
                          }
                        },
                    .x = &x});
  ASSERT_TRUE(tray.menu_up()) << tray.err();

  // Each name cut to 48 characters, the clients' text to 160.
  std::string clients;
  for (int i = 0; i < 3; ++i) clients += fmt::format("{:03}{}\u2026, ", i, repeat('x', 44));
  clients += "003" + repeat('x', 6) + "\u2026";
  const std::vector<std::string> lines = {"Cortex: Notes", "No cortex chosen for agents", "MCP server: Not running",
                                          "Connected: " + clients};
  const std::string tooltip = "Plasketon \u00b7 Notes\nMCP server: Not running\nConnected: " + clients;
  ASSERT_TRUE(eventually([&] { return tray.lines() == lines; }, 30s)) << tray.err();
  EXPECT_EQ(tray.tooltip(), tooltip);

  // The tooltip reached X as the name of the status icon's window, docked in the panel.
  std::string icon;
  EXPECT_TRUE(eventually([&] { return !(icon = x.window("^Plasketon \u00b7 Notes")).empty(); }, 30s))
      << "no status icon window\n"
      << tray.err();
  if (!icon.empty()) {
    // Docked: the panel's tray holds the window, not the root.
    const std::string tree = x.capture({"/usr/bin/xwininfo", "-id", icon, "-tree"});
    const auto parent = tree.find("Parent window id:");
    ASSERT_NE(parent, std::string::npos) << tree;
    EXPECT_EQ(tree.substr(parent, tree.find('\n', parent) - parent).find("the root window"), std::string::npos) << tree;
    std::string escaped;  // as xprop writes it: a line feed as \n
    for (char c : tooltip) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    EXPECT_EQ(x.capture({"/usr/bin/xprop", "-id", icon, "-notype", "_NET_WM_NAME"}),
              fmt::format("_NET_WM_NAME = \"{}\"\n", escaped));
  }

  // Two more passes, each seen deleting a stale session's file: the tray is still up.
  for (int pass = 0; pass < 2; ++pass) {
    testkit::write_presence(tray.data() / "run", 42, "stale", std::time(nullptr) - 3600);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(tray.data() / "run" / "42.json"); }, 15s))
        << "pass " << pass;
  }
  EXPECT_TRUE(tray.running()) << tray.err();
  EXPECT_EQ(tray.err().find("BadLength"), std::string::npos) << tray.err();
  EXPECT_TRUE(panel->wait(0ms) == std::nullopt) << "the panel ended";
}

}  // namespace

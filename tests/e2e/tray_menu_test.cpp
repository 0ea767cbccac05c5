// The real tray program's menu, read and clicked over D-Bus as the desktop's status area does:
// its entries, the status lines as the engine and agent sessions come and go, the actions, and
// the handover to another tray build.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "session_bus.hpp"
#include "testkit.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;
using testkit::own_lines;
using testkit::Shortcuts;
using testkit::TrayProcess;

// A script that writes its argument count, process id and process group into record, once.
fs::path recorder(const fs::path& script, const fs::path& record) {
  // The record is written to a .tmp file and then renamed, so a poll that sees the record file
  // exists always reads a whole line of argument count, process id and process group id.
  testkit::write_file(script, fmt::format("#!/bin/sh\n"
                                          "printf '%s %s %s\\n' \"$#\" \"$$\" \"$(ps -o pgid= -p $$ | tr -d ' ')\""
                                          " > '{0}.tmp'\nmv '{0}.tmp' '{0}'\nsleep 2\n",
                                          record.string()));
  // Owner-only read, write and execute is enough for the tray, which runs as the same user, to
  // exec the script.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// A missing, blank or wrongly typed preference all leave the overlay checked (1); only an explicit
// false clears it (0).
TEST(TrayMenu, ElevenEntriesInOrderWithTheOverlayCheckFromThePreference) {
  const struct {
    const char* what;
    std::optional<std::string> prefs;
    int checked;
  } cases[] = {
      {"missing", std::nullopt, 1},
      {"blank", "  \n", 1},
      {"invalid", "{\"overlay\": \"no\"}", 1},
      {"false", "{\"overlay\": false}", 0},
  };
  for (const auto& c : cases) {
    TrayProcess tray({.prepare = [&](TrayProcess& t) {
      if (c.prefs) testkit::write_file(t.config() / "tray-settings.json", *c.prefs);
    }});
    ASSERT_TRUE(tray.menu_up()) << c.what << ": " << tray.process().err_so_far();
    auto entries = tray.layout();
    // Layout by index: 0–3 are the disabled status lines, 4, 7 and 9 separators, and 5, 6, 8 and
    // 10 the four enabled actions.
    ASSERT_EQ(entries.size(), 11u) << c.what;
    for (int i : {0, 1, 2, 3}) {
      EXPECT_EQ(entries[i].type, "standard");
      EXPECT_FALSE(entries[i].enabled) << i;
    }
    for (int i : {4, 7, 9}) EXPECT_EQ(entries[i].type, "separator") << i;
    const std::pair<int, const char*> actions[] = {
        {5, "Quick note"}, {6, "Open Plasketon"}, {8, "Show overlay"}, {10, "Quit Plasketon"}};
    for (const auto& [index, label] : actions) {
      EXPECT_EQ(entries[index].label, label);
      EXPECT_TRUE(entries[index].enabled) << label;
    }
    // A shortcut is a list of key combinations, each a list of key names, so Quick note has
    // exactly one combination: Control+Alt+n.
    EXPECT_EQ(entries[5].shortcut, (std::vector<std::vector<std::string>>{{"Control", "Alt", "n"}}));
    for (int i : {6, 8, 10}) EXPECT_TRUE(entries[i].shortcut.empty()) << i;
    EXPECT_EQ(entries[8].toggle_type, "checkmark");
    // toggle_state follows dbusmenu: 1 for checked, 0 for unchecked.
    EXPECT_EQ(entries[8].toggle_state, c.checked) << c.what;
    for (int i : {5, 6, 10}) EXPECT_EQ(entries[i].toggle_type, "") << i;
  }
}

TEST(TrayMenu, StatusLinesFollowTheEngineAndTheAgentSessions) {
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    const auto config = t.config();
    // settings.json and agents.json name the same cortex, agents.json with a trailing slash, and
    // the status line still reads "Agents use this cortex", so the two paths count as equal
    // despite the slash.
    testkit::write_file(config / "settings.json",
                        nlohmann::json{{"cortex", (config.parent_path() / "Notes").string()}}.dump());
    testkit::write_file(config / "agents.json",
                        nlohmann::json{{"cortex", (config.parent_path() / "Notes").string() + "/"}}.dump());
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  const std::vector<std::string> idle = {"Cortex: Notes", "Agents use this cortex", "MCP server: Not running",
                                         "Connected: None"};
  // The menu is refreshed on its own schedule, so the lines are polled rather than read once.
  EXPECT_TRUE(eventually([&] { return tray.lines() == idle; }, 5s))
      << fmt::format("{}", fmt::join(tray.lines(), " | "));
  // The tooltip is the title with the cortex name, then the MCP and Connected lines joined by
  // newlines; the first two status lines are left out.
  EXPECT_EQ(tray.tooltip(), "Plasketon \u00b7 Notes\nMCP server: Not running\nConnected: None");

  // The minimal engine comes up and three agent sessions appear.
  testkit::Process engine({.argv = {(testkit::build_dir() / "minimal-engine" / "plasketon").string(), "mcp", "host"},
                           .env = tray.engine_env()});
  // server.json appears only once the engine is serving, so its presence is the signal that the
  // engine is up.
  ASSERT_TRUE(eventually([&] { return fs::exists(tray.data() / "server.json"); }, 5s)) << engine.err_so_far();
  auto url = nlohmann::json::parse(testkit::read_file(tray.data() / "server.json"))["url"].get<std::string>();
  // For a url ending in ":4567/mcp", rfind(':') leaves "4567/mcp" and cutting at the first '/'
  // leaves "4567".
  auto port = url.substr(url.rfind(':') + 1);
  port = port.substr(0, port.find('/'));
  // Sessions of the same kind are counted together: the two claude-code presences show as "Claude
  // Code ×2", followed by Ask.
  testkit::write_presence(tray.data() / "run", 300, "claude-code");
  testkit::write_presence(tray.data() / "run", 20, "claude-code");
  testkit::write_presence(tray.data() / "run", 1000, "ask");
  const std::vector<std::string> busy = {"Cortex: Notes", "Agents use this cortex",
                                         fmt::format("MCP server: localhost:{} (running)", port),
                                         "Connected: Claude Code \u00d72, Ask"};
  EXPECT_TRUE(eventually([&] { return tray.lines() == busy; }, 5s))
      << fmt::format("{}", fmt::join(tray.lines(), " | "));
  EXPECT_EQ(tray.tooltip(), fmt::format("Plasketon \u00b7 Notes\nMCP server: localhost:{} (running)\n"
                                        "Connected: Claude Code \u00d72, Ask",
                                        port));

  // The engine stops and the sessions end.
  engine.kill(SIGTERM);
  ASSERT_TRUE(engine.wait(5s).has_value());
  // Removing the run folder removes every presence, so Connected returns to None together with the
  // stopped engine.
  fs::remove_all(tray.data() / "run");
  EXPECT_TRUE(eventually([&] { return tray.lines() == idle; }, 5s))
      << fmt::format("{}", fmt::join(tray.lines(), " | "));
  EXPECT_EQ(tray.own_err(), "");
}

TEST(TrayMenu, ShowOverlayFlipsTheStoredPreferenceAndTheCheckMarkOnce) {
  TrayProcess tray;
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  auto prefs = tray.config() / "tray-settings.json";
  // An empty string stands for "no file yet", which no saved preference can equal.
  auto stored = [&] { return fs::exists(prefs) ? testkit::read_file(prefs) : std::string(); };

  ASSERT_TRUE(tray.click("Show overlay"));
  // The first click turns the default (checked) off; the file is pretty-printed JSON with
  // two-space indentation.
  EXPECT_TRUE(eventually([&] { return stored() == "{\n  \"overlay\": false\n}"; }, 5s)) << stored();
  EXPECT_TRUE(eventually([&] { return tray.overlay_checked() == 0; }, 2s));

  ASSERT_TRUE(tray.click("Show overlay"));
  EXPECT_TRUE(eventually([&] { return stored() == "{\n  \"overlay\": true\n}"; }, 5s)) << stored();
  EXPECT_TRUE(eventually([&] { return tray.overlay_checked() == 1; }, 2s));
  // Once per click: the mark set from code does not choose the entry again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(stored(), "{\n  \"overlay\": true\n}");
  EXPECT_EQ(tray.overlay_checked(), 1);
}

TEST(TrayMenu, ShowOverlayThatCannotBeSavedStillFlipsTheMark) {
  // A directory where the preference file belongs makes every write fail with "Is a directory".
  TrayProcess tray({.prepare = [](TrayProcess& t) { fs::create_directory(t.config() / "tray-settings.json"); }});
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  EXPECT_EQ(tray.overlay_checked(), 1);
  ASSERT_TRUE(tray.click("Show overlay"));
  auto expected = fmt::format("plasketon-tray: couldn't save the overlay setting: couldn't write {}: Is a directory\n",
                              (tray.config() / "tray-settings.json").string());
  EXPECT_TRUE(eventually([&] { return tray.own_err() == expected; }, 5s)) << tray.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return tray.overlay_checked() == 0; }, 2s));
  // The failed save neither removes nor replaces the directory.
  EXPECT_TRUE(fs::is_directory(tray.config() / "tray-settings.json"));
}

TEST(TrayMenu, OpenPlasketonStartsTheAppDetached) {
  testkit::TempDir dir;
  auto app = recorder(dir / "app", dir / "app-record");
  auto other = recorder(dir / "other", dir / "other-record");
  // tray.json names another app, but the --app argument is the one started, which the absent
  // other-record proves.
  TrayProcess tray({.prepare =
                        [&](TrayProcess& t) {
                          testkit::write_file(
                              t.config() / "tray.json",
                              nlohmann::json{{"version", "0.9.1"}, {"app", other.string()}, {"tray", "/x"}}.dump());
                        },
                    .args = {"--app", app.string()}});
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  ASSERT_TRUE(tray.click("Open Plasketon"));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "app-record"); }, 5s));
  int args = -1, pid = 0, group = 0;
  std::istringstream(testkit::read_file(dir / "app-record")) >> args >> pid >> group;
  // Zero arguments, and a process group led by the app itself that differs from the tray's, show
  // it was started detached and not as part of the tray's group.
  EXPECT_EQ(args, 0);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, ::getpgid(tray.process().pid()));
  EXPECT_FALSE(fs::exists(dir / "other-record"));
}

// A record that lacks the "tray" key is treated like no record at all; only a complete record
// leads to an attempt to open the app and the system's error text.
TEST(TrayMenu, OpenPlasketonWithoutAKnownAppSaysSo) {
  const struct {
    std::optional<std::string> record;
    std::string message;
  } cases[] = {
      {std::nullopt, "plasketon-tray: the app hasn't said where it is yet\n"},
      {R"({"version": "0.9.1", "app": "/no/such/app"})", "plasketon-tray: the app hasn't said where it is yet\n"},
      {R"({"version": "0.9.1", "app": "/no/such/app", "tray": "/x"})",
       "plasketon-tray: couldn't open /no/such/app: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    TrayProcess tray({.prepare = [&](TrayProcess& t) {
      if (c.record) testkit::write_file(t.config() / "tray.json", *c.record);
    }});
    ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
    ASSERT_TRUE(tray.click("Open Plasketon"));
    EXPECT_TRUE(eventually([&] { return tray.own_err() == c.message; }, 5s)) << tray.process().err_so_far();
  }
}

// Whether a mapped window with exactly this title exists on the display.
bool window_shown(const std::string& title) {
  // The ^ and $ anchors make xdotool match the whole title, and --onlyvisible limits the search to
  // mapped windows.
  testkit::Process search({.argv = {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}});
  auto done = search.wait(5s);
  return done && done->status == 0 && !done->out.empty();
}

TEST(TrayMenu, QuickNoteOpensTheQuickNoteWindow) {
  TrayProcess tray;
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  ASSERT_TRUE(tray.click("Quick note"));
  // The window may take long to appear on a busy machine, hence the 30 s allowance.
  EXPECT_TRUE(eventually([] { return window_shown("Quick note"); }, 30s)) << tray.process().err_so_far();
}

// Under an XEmbed system tray (tint2's) and no StatusNotifier host: the icon is embedded under
// the tray's name, a click on it opens the menu, and the tray prints nothing on standard error on
// the way (GTK's own warnings included).
TEST(TrayMenu, AnXEmbedTrayEmbedsTheIconQuietly) {
  // A D-Bus session of the test's own, with no StatusNotifierWatcher on it whatever runs on the
  // shared one: the tray and the test's reading of its menu both go there.
  testkit::SessionBus bus;
  // Both the tray and the test's dbusmenu reader pick the bus from this variable, so they meet on
  // the private session.
  testkit::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  testkit::XServer x;
  x.start_window_manager();
  testkit::TempDir panel_dir;
  // panel_items = S gives a panel with only a system tray, and the icon size of 24 is what the
  // geometry check below waits for.
  testkit::write_file(panel_dir / "tint2rc",
                      "panel_items = S\n"
                      "panel_size = 100% 30\n"
                      "panel_position = bottom center horizontal\n"
                      "systray_padding = 0 0 2\n"
                      "systray_icon_size = 24\n");
  auto panel = x.start({.argv = {"/usr/bin/tint2", "-c", (panel_dir / "tint2rc").string()}});
  // The panel must be mapped before the tray starts, or there is no XEmbed host for the icon to
  // join.
  ASSERT_TRUE(eventually([&] { return !x.window("^tint2$").empty(); }, 30s)) << panel->err_so_far();
  TrayProcess tray({.prepare =
                        [](TrayProcess& t) {
                          // The pill's web processes write on the same standard error.
                          testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
                        },
                    .x = &x});
  ASSERT_TRUE(tray.menu_up()) << tray.err();

  // The icon in the panel, at the panel's icon size.
  auto find = [&](const std::string& name) {
    auto out = x.capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "^" + name + "$"});
    // xdotool prints one window id per line; the first match is taken, or an empty string when
    // none matched.
    return out.substr(0, out.find('\n'));
  };
  std::string icon;
  std::string geometry;
  ASSERT_TRUE(eventually(
      [&] {
        icon = find("plasketon");
        geometry = icon.empty() ? "" : x.capture({"/usr/bin/xdotool", "getwindowgeometry", icon});
        // The icon window can exist before the panel resizes it, so the loop waits until it has
        // exactly the panel's 24×24 size.
        return geometry.find("Geometry: 24x24") != std::string::npos;
      },
      30s))
      << "no icon embedded: " << geometry << tray.err();
  // A click on it opens the menu.
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", "--window", icon, "12", "12", "click", "1"}), 0);
  // Clicking at 12,12, the centre of the 24×24 icon, should map a window whose class name is
  // plasketon-tray: the menu.
  EXPECT_TRUE(eventually([&] { return !find("plasketon-tray").empty(); }, 30s)) << "no menu";
  // err() is the whole of standard error, not own_err(), so a GTK warning would fail this check
  // too.
  EXPECT_EQ(tray.err(), "");
}

TEST(TrayMenu, QuitEndsWithStatusZero) {
  TrayProcess tray;
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  ASSERT_TRUE(tray.click("Quit Plasketon"));
  auto done = tray.process().wait(5s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(own_lines(done->err, Shortcuts::Dropped), "");
}

TEST(TrayHandover, AnAnnouncedBuildIsStartedAndTheTrayEnds) {
  testkit::TempDir dir;
  auto next = recorder(dir / "next-tray", dir / "next-record");
  TrayProcess tray({.prepare = [&](TrayProcess& t) {
    const auto config = t.config();
    // A tray.json whose "tray" names an existing program makes the tray hand over at start-up: no
    // menu is awaited and the process is expected to end.
    testkit::write_file(config / "tray.json",
                        nlohmann::json{{"version", "1.0.0"}, {"app", "/x"}, {"tray", next.string()}}.dump());
  }});
  auto done = tray.process().wait(10s);
  ASSERT_TRUE(done.has_value()) << "the tray did not end";
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(own_lines(done->err, Shortcuts::Dropped), "");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "next-record"); }, 5s));
  int args = -1, pid = 0, group = 0;
  std::istringstream(testkit::read_file(dir / "next-record")) >> args >> pid >> group;
  EXPECT_EQ(args, 0);
  // The next build leads its own process group, as the app does when opened.
  EXPECT_EQ(group, pid);
}

TEST(TrayHandover, AMissingBuildChangesNothing) {
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    const auto config = t.config();
    testkit::write_file(config / "tray.json",
                        nlohmann::json{{"version", "1.0.0"}, {"app", "/x"}, {"tray", "/no/such/tray"}}.dump());
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  // The pause leaves time for any handover attempt; afterwards the tray must still run and must
  // have printed nothing of its own.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(tray.process().wait(0ms).has_value());
  EXPECT_EQ(tray.own_err(), "");
}

TEST(TrayHandover, ABuildThatCannotStartIsRetriedWhileTheMenuStaysLive) {
  testkit::TempDir dir;
  // The script lacks the execute bit, so starting it fails with EACCES, reported as "Permission
  // denied".
  testkit::write_file(dir / "next-tray", "#!/bin/sh\n");
  fs::permissions(dir / "next-tray", fs::perms::owner_read | fs::perms::owner_write);
  TrayProcess tray({.prepare = [&](TrayProcess& t) {
    const auto config = t.config();
    testkit::write_file(
        config / "tray.json",
        nlohmann::json{{"version", "2.0.0"}, {"app", "/x"}, {"tray", (dir / "next-tray").string()}}.dump());
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.process().err_so_far();
  auto line = fmt::format("plasketon-tray: couldn't start {}: Permission denied\n", (dir / "next-tray").string());
  // Two identical lines within 8 s show that the start is retried and not given up after the first
  // failure.
  EXPECT_TRUE(eventually([&] { return tray.own_err() == line + line; }, 8s)) << tray.process().err_so_far();
  EXPECT_FALSE(tray.process().wait(0ms).has_value());
  auto lines = tray.lines();
  // The menu still answers with its four status lines while the retries go on.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "MCP server: Not running");
}

}  // namespace

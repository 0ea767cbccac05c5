// What other programs put where the tray reads: FIFOs, devices, endless and huge files, records
// with a NUL tail. The real tray never hangs, never ends and never takes them for valid.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libdbusmenu-gtk/client.h>
#include <libdbusmenu-gtk/menu.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "loopback.hpp"
#include "tray_process.hpp"

namespace {

using namespace testkit;

std::string joined(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, " | ")); }

std::string now_rfc3339() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z",
                     std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string presence(unsigned pid, const std::string& client) {
  return fmt::format(R"({{"pid":{},"client":"{}","version":"1","exe":"/bin/a","cortex":"/c",)"
                     R"("started":"2026-05-01T09:00:00Z","seen":"{}"}})",
                     pid, client, now_rfc3339());
}

void fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

// ---- presence files and the desktop app's files that are not files ---------------------------

TEST(OutsideInput, FifosDevicesAndHugeFilesNeitherHangNorEndTheTray) {
  // Among the presence files: a FIFO, a link to /dev/zero (endless), a 300 MB file and one live
  // session; the desktop app's and the engine's own files are FIFOs or endless too.
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    // The overlay off: no web engine in the tray, whose memory is watched here.
    testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
    const auto run = t.data() / "run";
    fs::create_directories(run);
    testkit::write_file(run / "live.json", presence(7, "claude-code"));
    fifo(run / "pipe.json");
    fs::create_symlink("/dev/zero", run / "zero.json");
    testkit::write_file(run / "huge.json", "");
    fs::resize_file(run / "huge.json", std::uintmax_t{300} << 20);
    fifo(t.data() / "server.json");
    fifo(t.config() / "agents.json");
    fifo(t.config() / "tray.json");
    fs::create_symlink("/dev/zero", t.config() / "settings.json");
    fifo(t.config() / "theme.json");
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  const std::vector<std::string> expected = {"Cortex: Notes", "No cortex chosen for agents", "MCP server: Not running",
                                             "Connected: Claude Code"};
  // The first pass fills the lines: a pass takes well under a second here, plus the menu's
  // round trip.
  EXPECT_TRUE(eventually([&] { return tray.lines() == expected; }, 5s)) << joined(tray.lines()) << tray.err();
  for (const char* gone : {"pipe.json", "zero.json", "huge.json"}) {
    EXPECT_TRUE(eventually([&] { return !fs::exists(fs::symlink_status(tray.data() / "run" / gone)); }, 5s)) << gone;
  }
  EXPECT_TRUE(fs::exists(tray.data() / "run" / "live.json"));
  EXPECT_TRUE(fs::exists("/dev/zero"));
  // The desktop app's files are only read, never removed.
  EXPECT_TRUE(fs::is_fifo(tray.data() / "server.json"));
  EXPECT_TRUE(fs::is_symlink(tray.config() / "settings.json"));

  // New ones keep coming; every pass deals with them, and memory stays where it was.
  const long before = tray.snapshot().rss_kb;
  for (int round = 0; round < 3; ++round) {
    fifo(tray.data() / "run" / "pipe.json");
    fs::create_symlink("/dev/zero", tray.data() / "run" / "zero.json");
    EXPECT_TRUE(eventually(
        [&] {
          return !fs::exists(fs::symlink_status(tray.data() / "run" / "pipe.json")) &&
                 !fs::exists(fs::symlink_status(tray.data() / "run" / "zero.json"));
        },
        8s))
        << "round " << round;
  }
  ASSERT_TRUE(tray.running()) << tray.err();
  const long after = tray.snapshot().rss_kb;
  EXPECT_LT(after, before + 16 * 1024) << before << " kB, then " << after << " kB";
  EXPECT_EQ(tray.lines(), expected);
  EXPECT_EQ(tray.own_err(), "") << tray.err();
}

TEST(OutsideInput, AFifoAsTheLockFileEndsTheStartWithTheLockMessage) {
  testkit::TempDir dir;
  fifo(dir / "tray.lock");
  const auto started = std::chrono::steady_clock::now();
  testkit::Process run({.argv = {tray_program()},
                        .env = {{"PLASKETON_CONFIG_DIR", dir.path().string()},
                                {"PLASKETON_DATA_DIR", (dir / "data").string()},
                                {"GDK_BACKEND", "x11"}}});
  auto done = run.wait(5s);
  ASSERT_TRUE(done.has_value()) << "the tray hangs on the FIFO";
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(done->err, fmt::format("plasketon-tray: couldn't lock tray.lock: {} isn't a regular file\n",
                                   (dir / "tray.lock").string()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(fs::is_fifo(dir / "tray.lock"));
}

TEST(OutsideInput, ARecordFollowedByNulAndJunkIsInvalid) {
  LoopbackListener engine;  // a port that answers, as an engine's would
  const std::string endpoint =
      fmt::format(R"({{"url":"http://127.0.0.1:{}/mcp","token":"t","pid":1,"version":"0.9.1"}})", engine.port());
  using namespace std::string_literals;
  TrayProcess tray({.prepare = [&](TrayProcess& t) {
    testkit::write_file(t.data() / "server.json", endpoint + "\0garbage"s);
    fs::create_directories(t.data() / "run");
    testkit::write_file(t.data() / "run" / "tailed.json", presence(8, "claude-code") + "\0{junk"s);
    testkit::write_file(t.data() / "run" / "plain.json", presence(9, "ask"));
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  const std::vector<std::string> invalid = {"Cortex: Notes", "No cortex chosen for agents", "MCP server: Not running",
                                            "Connected: Ask"};
  EXPECT_TRUE(eventually([&] { return tray.lines() == invalid; }, 5s)) << joined(tray.lines());
  EXPECT_TRUE(eventually([&] { return !fs::exists(tray.data() / "run" / "tailed.json"); }, 5s));

  // Without the tail the same records are valid.
  testkit::write_file(tray.data() / "server.json", endpoint);
  testkit::write_file(tray.data() / "run" / "tailed.json", presence(8, "claude-code"));
  const std::vector<std::string> valid = {"Cortex: Notes", "No cortex chosen for agents",
                                          fmt::format("MCP server: localhost:{} (running)", engine.port()),
                                          "Connected: Claude Code, Ask"};
  EXPECT_TRUE(eventually([&] { return tray.lines() == valid; }, 10s)) << joined(tray.lines());
}

// ---- many members, long names ------------------------------------------------------------------

// One JSON object of `count` members "k0", "k1"..., each a number.
std::string many_keys(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  return text + "}";
}

TEST(OutsideInput, ThemeAndSettingsOfManyMembersLeaveTheMenuFilledAtOnce) {
  // 300,000 members each (about 4.5 MB): the theme is no theme, the settings name no cortex.
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
    testkit::write_file(t.config() / "theme.json", many_keys(300'000));
    testkit::write_file(t.config() / "settings.json", many_keys(300'000));
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  const std::vector<std::string> expected = {"Cortex: Notes", "No cortex chosen for agents", "MCP server: Not running",
                                             "Connected: None"};
  // A pass takes well under a second, plus the menu's round trip, on a busy machine.
  EXPECT_TRUE(eventually([&] { return tray.lines() == expected; }, 5s)) << joined(tray.lines()) << tray.err();
  EXPECT_EQ(tray.own_err(), "") << tray.err();
}

// The texts of a menu as a panel's status area shows them: the menu built from the bus by
// libdbusmenu-gtk (as xfce4-panel builds it), each item's label as drawn, once `count` labelled
// items (separators have none) are there.
std::vector<std::string> shown_by_a_panel(const std::string& bus_name, const std::string& path, std::size_t count) {
  if (!gtk_init_check(nullptr, nullptr)) return {};
  DbusmenuGtkMenu* menu = dbusmenu_gtkmenu_new(const_cast<gchar*>(bus_name.c_str()), const_cast<gchar*>(path.c_str()));
  g_object_ref_sink(menu);
  // Where the panel's menus keep their shortcuts' keys ("Quick note" has one).
  GtkAccelGroup* keys = gtk_accel_group_new();
  dbusmenu_gtkclient_set_accel_group(dbusmenu_gtkmenu_get_client(menu), keys);
  std::vector<std::string> texts;
  eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        texts.clear();
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* item = items; item != nullptr; item = item->next) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(item->data));
          if (label == nullptr || !GTK_IS_LABEL(label)) continue;
          texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
          // An access key would be drawn underlined: none of these texts has one.
          if (gtk_label_get_mnemonic_keyval(GTK_LABEL(label)) != GDK_KEY_VoidSymbol) texts.back() += " (access key)";
        }
        g_list_free(items);
        return texts.size() >= count;
      },
      10s, 20ms);
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  g_object_unref(keys);
  return texts;
}

TEST(OutsideInput, NamesWithUnderscoresAndNulsShowAsWritten) {
  // The cortex, the other cortex the agents use and the agent clients have underscores in their
  // names, one a NUL (written as \u0000 in JSON).
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})");
    fs::create_directories(t.dir() / "my_notes");
    testkit::write_file(t.config() / "settings.json",
                        nlohmann::json({{"cortex", (t.dir() / "my_notes").string()}}).dump());
    testkit::write_file(t.config() / "agents.json", R"({"cortex": "/elsewhere/agent_box"})");
    const auto run = t.data() / "run";
    fs::create_directories(run);
    testkit::write_file(run / "1.json", presence(1, "__init__"));
    testkit::write_file(run / "2.json", presence(2, "nul\\u0000name"));
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  // Over dbusmenu an underscore marks the access key and two stand for one.
  const std::vector<std::string> sent = {"Cortex: my__notes", "Agents use another cortex: agent__box",
                                         "MCP server: Not running", "Connected: ____init____, nul\uFFFDname"};
  EXPECT_TRUE(eventually([&] { return tray.lines() == sent; }, 5s)) << joined(tray.lines()) << tray.err();
  // A panel shows them as they are written.
  const std::vector<std::string> shown = {"Cortex: my_notes", "Agents use another cortex: agent_box",
                                          "MCP server: Not running", "Connected: __init__, nul\uFFFDname"};
  auto texts = shown_by_a_panel(tray.menu_bus_name(), TrayProcess::kMenu, 8);
  ASSERT_EQ(texts.size(), 8u) << joined(texts);
  texts.resize(4);
  EXPECT_EQ(texts, shown);
}

}  // namespace

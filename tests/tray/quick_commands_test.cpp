// The quick page's rows of the command table, called the way the page's requests reach them.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "testkit.hpp"
#include "tray/pill.hpp"
#include "tray/quick.hpp"

namespace {

namespace fs = std::filesystem;
using plasketon_shell::Reply;

// Gives each test an app built on an empty context and a table holding only the quick and pill
// rows, plus a settings file whose cortex lies in the test's own folder; without an X display
// every test is skipped.
class QuickCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    auto built = plasketon_shell::Builder().build(plasketon_shell::Context{});
    ASSERT_TRUE(built.has_value()) << built.error();
    app = *built;
    plasketon_tray::quick::add_commands(table);
    plasketon_tray::pill::add_commands(table);
    fs::create_directories(dir / "config");
    testkit::write_file(dir / "config/settings.json", nlohmann::json{{"cortex", (dir / "cortex").string()}}.dump());
  }

  // Runs a row's handler directly, as a page request would, with no calling window; an unknown
  // name comes back as an error reply, so the comparison fails instead of the test crashing.
  Reply call(const std::string& name, nlohmann::json args) {
    const auto* row = table.find(name);
    if (row == nullptr) return std::unexpected("no row " + name);
    plasketon_shell::Request request(*app, name, std::move(args), std::nullopt);
    return row->handler(request);
  }

  plasketon_shell::App* app = nullptr;
  plasketon_shell::CommandTable table;
  testkit::TempDir dir;
  // Declared after dir, so the folder's path exists when it is put into PLASKETON_CONFIG_DIR;
  // members are built in declaration order.
  testkit::ScopedEnv config{"PLASKETON_CONFIG_DIR", (dir / "config").string()};
};

TEST_F(QuickCommands, EveryRowIsThere) {
  for (auto name : {"quick_context", "quick_list", "quick_read", "quick_write", "quick_append", "quick_create",
                    "quick_hide", "quick_take_dictate", "pill_fit", "pill_open"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
  EXPECT_EQ(table.find("quick_read")->runs_on, plasketon_shell::RunsOn::TaskWorker);
  // Commands that parse the desktop app's files never hold up the event loop.
  EXPECT_EQ(table.find("quick_context")->runs_on, plasketon_shell::RunsOn::TaskWorker);
  EXPECT_EQ(table.find("quick_list")->runs_on, plasketon_shell::RunsOn::TaskWorker);
  EXPECT_EQ(table.find("quick_hide")->runs_on, plasketon_shell::RunsOn::EventLoop);
}

// The dictation request is a flag, not a count: the first take clears it, so the second take
// answers false.
TEST_F(QuickCommands, TakeDictateTakesTheFlagOnce) {
  plasketon_tray::quick::request_dictation();
  plasketon_tray::quick::request_dictation();  // two requests before a take count as one
  EXPECT_EQ(call("quick_take_dictate", nlohmann::json::object()), Reply(true));
  EXPECT_EQ(call("quick_take_dictate", nlohmann::json::object()), Reply(false));
}

TEST_F(QuickCommands, ListRepliesRecordsAndRefusesBadLimits) {
  fs::create_directories(dir / "cortex/Templates");
  testkit::write_file(dir / "cortex/Templates/a.md", "x");
  // A record is the path relative to the cortex, the title as the file name without .md and an
  // unsigned modified value, in that key order.
  auto listed = call("quick_list", {{"dir", "Templates"}, {"limit", 60}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["path"], "Templates/a.md");
  EXPECT_EQ((*listed)[0]["title"], "a");
  EXPECT_TRUE((*listed)[0]["modified"].is_number_unsigned());
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*listed)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "modified"}));

  // Negative, fractional, string and null limits are all refused by argument checking, before any
  // folder is listed.
  for (auto bad : {nlohmann::json(-1), nlohmann::json(2.5), nlohmann::json("3"), nlohmann::json(nullptr)}) {
    auto refused = call("quick_list", {{"dir", ""}, {"limit", bad}});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid args `limit` for command `quick_list`: ")) << refused.error();
  }
  // A folder with .. in it is refused in the words used for note paths, named by the folder joined
  // with x.md.
  EXPECT_EQ(call("quick_list", {{"dir", "a/../b"}, {"limit", 1}}),
            Reply(std::unexpected("a/../b/x.md isn't a note in the cortex")));
}

TEST_F(QuickCommands, AppendWithoutNewNoteIsRefusedByName) {
  EXPECT_EQ(call("quick_append", {{"path", "a.md"}, {"entry", "x"}}),
            Reply(std::unexpected("invalid args `newNote` for command `quick_append`: command quick_append "
                                  "missing required key newNote")));
}

// Both rows act on the window that sent the request; call passes none, so each must fail rather
// than act on some other window.
TEST_F(QuickCommands, WindowCommandsWithoutACallingWindowFail) {
  EXPECT_FALSE(call("quick_hide", nlohmann::json::object()).has_value());
  EXPECT_FALSE(call("pill_fit", {{"width", 10}, {"height", 10}}).has_value());
}

}  // namespace

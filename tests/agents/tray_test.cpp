/*
 * Tests what the tray reads from disk. AgentSettings::load parses agents.json in object or
 * positional array form. Activity::read combines those settings with the presence records under
 * the data folder's run folder and with whether an engine answers at its endpoint. Launch::read
 * parses tray.json. Each case writes files into fresh TempDirs and compares the result with
 * literal values; for errors it compares only the stable start of the message.
 */
#include "agents/tray.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agents/settings.hpp"
#include "engine.hpp"
#include "testkit.hpp"

namespace {

namespace tray = plasketon_agents::tray;
using plasketon_agents::settings::AgentSettings;
using testkit::TempDir;
using testkit::write_file;
using State = tray::AgentCortex::State;

// seen is the current time cut to whole seconds, so live counts the record as fresh. started
// defaults to "s" because only its bytes matter for sorting.
std::string fresh_record(unsigned pid, const std::string& client, const std::string& started = "s") {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format(
      R"({{"pid":{},"client":"{}","version":"1","exe":"/bin/a","cortex":"/c","started":"{}","seen":"{:%Y-%m-%dT%H:%M:%S}Z"}})",
      pid, client, started, now);
}

// AgentSettings{version, enabled, cortex} defaults to 1, true and no cortex. In the array form the
// fields go by position, with at most three. A string for enabled, a negative or fractional
// version, 4294967296, a number for cortex, and a key given twice are all errors.
TEST(AgentSettingsLoad, FileForms) {
  const struct {
    const char* text;
    std::optional<AgentSettings> expected;  // none: an error
  } cases[] = {
      {"{}", AgentSettings{1, true, {}}},
      {"[]", AgentSettings{1, true, {}}},
      {R"({"version":3,"enabled":false,"cortex":"/n","x":1})", AgentSettings{3, false, "/n"}},
      {R"({"cortex":null})", AgentSettings{1, true, {}}},
      {R"([2,false])", AgentSettings{2, false, {}}},
      {R"([2,true,"/n"])", AgentSettings{2, true, "/n"}},
      {R"([2,true,"/n",4])", {}},
      {R"({"enabled":"yes"})", {}},
      {R"({"version":-1})", {}},
      {R"({"version":1.0})", {}},
      {R"({"version":4294967296})", {}},
      {R"({"cortex":5})", {}},
      {R"({"enabled":true,"enabled":false})", {}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so no agents.json is left over from the case before.
    TempDir dir;
    write_file(dir / "agents.json", c.text);
    auto got = AgentSettings::load(dir.path());
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, c.expected) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      // Only the prefix is compared, because the JSON detail after "isn't valid: " depends on the
      // parser's message.
      EXPECT_TRUE(got.error().text().starts_with("invalid input: " + (dir / "agents.json").string() + " isn't valid: "))
          << got.error().text();
    }
  }
}

// A missing file and a blank file both load as success with no settings. A folder in the file's
// place is an io error instead.
TEST(AgentSettingsLoad, MissingBlankAndUnreadable) {
  TempDir dir;
  auto missing = AgentSettings::load(dir.path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  write_file(dir / "agents.json", "  \n");
  auto blank = AgentSettings::load(dir.path());
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(*blank, std::nullopt);
  std::filesystem::remove(dir / "agents.json");
  std::filesystem::create_directory(dir / "agents.json");
  auto folder = AgentSettings::load(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().text().starts_with("io error: couldn't read " + (dir / "agents.json").string() + ": "))
      << folder.error().text();
}

// read never fails here: an unreadable, invalid or empty file gives unset, as do a blank or empty
// cortex. enabled false gives off whatever the cortex. A pinned cortex keeps its spaces exactly as
// written.
TEST(ActivityRead, AgentCortexStates) {
  const struct {
    std::optional<std::string> agents;  // the file's text, or no file
    tray::AgentCortex expected;
  } cases[] = {
      {{}, tray::AgentCortex::unset()},
      {"", tray::AgentCortex::unset()},
      {"{", tray::AgentCortex::unset()},
      {"{}", tray::AgentCortex::unset()},
      {"[]", tray::AgentCortex::unset()},
      {R"({"enabled":false,"cortex":"/n"})", tray::AgentCortex::off()},
      {R"({"cortex":"   "})", tray::AgentCortex::unset()},
      {R"({"cortex":""})", tray::AgentCortex::unset()},
      {R"({"cortex":"  /n "})", tray::AgentCortex::pinned("  /n ")},
      {R"({"enabled":"false","cortex":"/n"})", tray::AgentCortex::unset()},
  };
  for (const auto& c : cases) {
    TempDir config;
    if (c.agents) write_file(config / "agents.json", *c.agents);
    // A null data folder means no presences are read, so only the config folder matters to
    // agent_cortex.
    EXPECT_EQ(tray::Activity::read(std::nullopt, config.path()).agent_cortex, c.expected) << c.agents.value_or("none");
  }
  // With no config folder either, the state is unset.
  EXPECT_EQ(tray::Activity::read(std::nullopt, std::nullopt).agent_cortex, tray::AgentCortex::unset());
}

TEST(ActivityRead, EngineAnsweringAndSessionsByPid) {
  TempDir data, config;
  write_file(config / "agents.json", R"({"cortex":"/notes"})");
  std::filesystem::create_directory(data / "run");
  // pid 20 appears twice, as d (client A, started "1") and b (client B, started "2"), which is why
  // A must come before B within that pid.
  write_file(data / "run/a.json", fresh_record(300, "A", "1"));
  write_file(data / "run/b.json", fresh_record(20, "B", "2"));
  write_file(data / "run/c.json", fresh_record(1000, "A", "0"));
  write_file(data / "run/d.json", fresh_record(20, "A", "1"));
  write_file(
      data / "run/old.json",
      R"({"pid":1,"client":"Z","version":"1","exe":"e","cortex":"c","started":"s","seen":"2020-01-01T00:00:00Z"})");

  // No endpoint file: down, but the sessions are still listed.
  auto without = tray::Activity::read(data.path(), config.path());
  EXPECT_TRUE(without.down);
  EXPECT_EQ(without.address, std::nullopt);
  EXPECT_EQ(without.agent_cortex, tray::AgentCortex::pinned("/notes"));
  ASSERT_EQ(without.presences.size(), 4u);
  // By pid; the two sessions of pid 20 keep their order by started.
  EXPECT_EQ(without.presences[0].client, "A");
  EXPECT_EQ(without.presences[1].client, "B");
  EXPECT_EQ(without.presences[2].pid, 300u);
  EXPECT_EQ(without.presences[3].pid, 1000u);
  // clients() counts sessions per client: A has a, c and d, which makes 3, and B has b, which
  // makes 1. The stale old.json is neither listed nor counted.
  EXPECT_EQ(without.clients(), (std::vector<std::pair<std::string, std::uint64_t>>{{"A", 3}, {"B", 1}}));
  EXPECT_FALSE(std::filesystem::exists(data / "run/old.json"));

  // An engine of any version answering on the port: up, "localhost:PORT".
  agents_test::Engine engine(data.path(), {{"PLASKETON_ENGINE_VERSION", "0.1.0"}});
  auto with = tray::Activity::read(data.path(), config.path());
  EXPECT_FALSE(with.down);
  EXPECT_EQ(with.address, fmt::format("localhost:{}", *engine.endpoint().port()));
  EXPECT_EQ(with.presences.size(), 4u);

  // An endpoint whose address is not the loopback form, or whose port is closed: down.
  for (const char* url : {"http://localhost:{}/mcp", "http://127.0.0.1:{}/mcp"}) {
    // The localhost form gets the running engine's port and the numeric form gets port 1. Both are
    // expected to read as down.
    const auto port = std::string(url).starts_with("http://localhost") ? *engine.endpoint().port() : 1;
    write_file(data / "server.json",
               fmt::format(R"({{"url":"{}","token":"t","pid":1}})", fmt::format(fmt::runtime(url), port)));
    auto down = tray::Activity::read(data.path(), config.path());
    EXPECT_TRUE(down.down) << url;
    EXPECT_EQ(down.address, std::nullopt);
  }
}

// Without a data folder the state is down and empty, yet agents.json in the config folder still
// sets agent_cortex.
TEST(ActivityRead, NoDataFolder) {
  TempDir config;
  write_file(config / "agents.json", R"({"enabled":false})");
  auto activity = tray::Activity::read(std::nullopt, config.path());
  EXPECT_TRUE(activity.down);
  EXPECT_EQ(activity.address, std::nullopt);
  EXPECT_TRUE(activity.presences.empty());
  EXPECT_TRUE(activity.clients().empty());
  EXPECT_EQ(activity.agent_cortex, tray::AgentCortex::off());
}

// A Launch needs all three strings, version, app and tray. Object keys may come in any order and
// extra keys are ignored. The array form must have exactly three elements. A missing, empty or
// non-JSON file gives nullopt.
TEST(LaunchRead, FileForms) {
  const struct {
    std::optional<std::string> text;
    std::optional<tray::Launch> expected;
  } cases[] = {
      {R"({"version":"1.0","app":"/a","tray":"/t"})", tray::Launch{"1.0", "/a", "/t"}},
      {R"({"tray":"/t","version":"1.0","app":"/a","extra":true})", tray::Launch{"1.0", "/a", "/t"}},
      {R"(["1.0","/a","/t"])", tray::Launch{"1.0", "/a", "/t"}},
      {R"(["1.0","/a"])", {}},
      {R"({"version":"1.0","app":"/a"})", {}},
      {R"({"version":1,"app":"/a","tray":"/t"})", {}},
      {"", {}},
      {"not json", {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    TempDir config;
    if (c.text) write_file(config / "tray.json", *c.text);
    EXPECT_EQ(tray::Launch::read(config.path()), c.expected) << c.text.value_or("none");
  }
}

}  // namespace

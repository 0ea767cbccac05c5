// The tray status: how activity and cortex become the menu's texts, the handover rule, theme
// comparison, and refresh passes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/core.h>

#include "testkit.hpp"
#include "tray/menu.hpp"
#include "tray/status.hpp"

namespace {

using namespace std::chrono_literals;
using plasketon_agents::tray::Activity;
using plasketon_agents::tray::AgentCortex;
using plasketon_tray::Status;

// Builds an Activity with one presence per (pid, client) pair, in the order given. The engine
// counts as down exactly when no address is given, and the agents' cortex stays unset unless one
// is passed.
Activity activity(std::vector<std::pair<std::uint32_t, std::string>> sessions, std::optional<std::string> address,
                  AgentCortex agents = AgentCortex::unset()) {
  Activity result;
  for (const auto& [pid, client] : sessions) {
    plasketon_agents::presence::Presence presence;
    presence.pid = pid;
    presence.client = client;
    result.presences.push_back(presence);
  }
  // `down` is derived from the address, so these tests never build an engine that is up without an
  // address.
  result.down = !address;
  result.address = std::move(address);
  result.agent_cortex = std::move(agents);
  return result;
}

// With no engine and no sessions, the name is the cortex path's last component, the kind is "none"
// and the count is 0.
TEST(Describe, EngineDownWithoutSessions) {
  auto status = plasketon_tray::describe(activity({}, std::nullopt), "/home/me/Notes");
  EXPECT_EQ(status, (Status{.name = "Notes",
                            .path = "/home/me/Notes",
                            .agents = "No cortex chosen for agents",
                            .serving = "Not running",
                            .sessions = "None",
                            .kind = "none",
                            .address = std::nullopt,
                            .count = 0}));
  // Without an address, server_line is just the serving text.
  EXPECT_EQ(status.server_line(), "Not running");
}

// Each case's `count` is the number of sessions, not of distinct clients. For example, four
// sessions of two clients give 4.
TEST(Describe, EngineUpWithSessions) {
  const struct {
    std::vector<std::pair<std::uint32_t, std::string>> sessions;
    std::string text;
    std::uint64_t count;
  } cases[] = {
      {{{1, "claude-code"}, {2, "claude-code"}, {3, "ask"}}, "Claude Code \u00d72, Ask", 3},
      {{{1, "codex"}}, "codex", 1},
      {{{1, "ask"}, {2, "x"}, {3, "ask"}, {4, "ask"}}, "Ask \u00d73, x", 4},
  };
  // A client with several sessions is shown once, under its client_name, followed by "×N". In each
  // case here, the repeated client also comes first.
  for (const auto& c : cases) {
    auto status = plasketon_tray::describe(activity(c.sessions, "localhost:4312"), "/n");
    EXPECT_EQ(status.sessions, c.text);
    EXPECT_EQ(status.count, c.count);
    EXPECT_EQ(status.serving, "Running");
    EXPECT_EQ(status.kind, "running");
    // With an address, server_line puts the address before "(running)".
    EXPECT_EQ(status.server_line(), "localhost:4312 (running)");
  }
}

// The pinned cortex is compared with the current one after a trailing slash, "//" and "." are
// dropped and a symlink is followed. This holds even for a path that does not exist, as in the
// "gone" cases.
TEST(Describe, AgentsLine) {
  testkit::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  // A link to "real" must count as the same cortex as "real" itself.
  std::filesystem::create_symlink(dir / "real", dir / "link");
  const auto missing = (dir / "gone").string();
  const struct {
    AgentCortex agents;
    std::string cortex;
    std::string line;
  } cases[] = {
      {AgentCortex::off(), "/n", "Agents are off"},
      {AgentCortex::unset(), "/n", "No cortex chosen for agents"},
      {AgentCortex::pinned(missing + "/"), missing, "Agents use this cortex"},
      {AgentCortex::pinned(dir.path().string() + "//./gone"), missing, "Agents use this cortex"},
      {AgentCortex::pinned((dir / "link").string()), (dir / "real").string(), "Agents use this cortex"},
      {AgentCortex::pinned((dir / "elsewhere").string() + "/"), missing, "Agents use another cortex: elsewhere"},
      {AgentCortex::pinned(" /x "), "/x", "Agents use another cortex: x "},
  };
  for (const auto& c : cases) {
    // The message shows both paths, so a failing case can be told apart.
    EXPECT_EQ(plasketon_tray::describe(activity({}, std::nullopt, c.agents), c.cortex).agents, c.line)
        << c.agents.cortex << " vs " << c.cortex;
  }
}

// name_of gives a path's last component after a trailing slash or "./" is dropped. An empty
// string, "/" and any path ending in ".." or "." come back unchanged, since ".." is not resolved.
TEST(Describe, NamesAndClients) {
  const std::pair<std::string, std::string> names[] = {
      {"/home/me/Notes", "Notes"},
      {"/home/me/Notes/", "Notes"},
      {"Notes", "Notes"},
      {"a/./", "a"},
      {"", ""},
      {"/", "/"},
      {"a/..", "a/.."},
      {"..", ".."},
      {".", "."},
      {"/x/\xff.md", "\xef\xbf\xbd.md"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(plasketon_tray::name_of(path), name) << path;
  // The replacement also applies inside a path that is returned whole because it ends in "..".
  EXPECT_EQ(plasketon_tray::name_of("/a/\xff/.."), "/a/\xef\xbf\xbd/..");

  // Only the known ids are renamed. "Ask" stays "Ask", while an unknown id such as "claude" and
  // the empty id pass through as they are.
  const std::pair<std::string, std::string> clients[] = {
      {"claude-code", "Claude Code"}, {"ask", "Ask"}, {"Ask", "Ask"}, {"claude", "claude"}, {"", ""}};
  for (const auto& [id, shown] : clients) EXPECT_EQ(plasketon_tray::client_name(id), shown) << id;
}

// The cut counts characters, not bytes. The 100 "é" (two bytes each) are cut to 47 of them plus
// "…", just as 300 "n" are cut to 47 "n" plus "…".
TEST(Describe, LongNamesAreCutAndTheClientsTextIsBounded) {
  const std::string ellipsis = "\u2026", e = "\u00e9";
  auto repeat = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  // The cortex's name and the other cortex the agents use: at most 48 characters each.
  const std::string long_name = repeat("n", 300), long_other = repeat(e, 100);
  // Both claude-code sessions merge into "Claude Code ×2" ahead of the 60,000-character client,
  // even though that client sits between them.
  auto status = plasketon_tray::describe(activity({{1, "claude-code"}, {2, repeat("c", 60'000)}, {3, "claude-code"}},
                                                  std::nullopt, AgentCortex::pinned("/elsewhere/" + long_other)),
                                         "/home/me/" + long_name);
  EXPECT_EQ(status.name, repeat("n", 47) + ellipsis);
  // The path is never cut; only the shown name is.
  EXPECT_EQ(status.path, "/home/me/" + long_name);
  EXPECT_EQ(status.agents, "Agents use another cortex: " + repeat(e, 47) + ellipsis);
  EXPECT_EQ(status.sessions, "Claude Code \u00d72, " + repeat("c", 47) + ellipsis);
  EXPECT_EQ(status.count, 3u);
  // A name that fits is shown whole, a NUL in it too.
  const std::string fits = repeat("f", 47) + std::string(1, '\0');
  EXPECT_EQ(plasketon_tray::describe(activity({{1, fits}}, std::nullopt), "/n/" + fits).name, fits);

  // 300 clients of 60 KB names: the text stops at 160 characters, however many there are.
  std::vector<std::pair<std::uint32_t, std::string>> many;
  // Each name starts with three digits, so the 300 clients are all distinct and none merge.
  for (std::uint32_t i = 0; i < 300; ++i) many.emplace_back(i, fmt::format("{:03}", i) + repeat("x", 60'000));
  const auto crowded = plasketon_tray::describe(activity(many, std::nullopt), "/n");
  EXPECT_EQ(crowded.count, 300u);
  std::string shown;
  // Each entry is 3 digits, 44 "x" and "…" (48 characters), plus ", ". Three entries make 150
  // characters, and "003" with 6 "x" and "…" brings the text to 160.
  for (int i = 0; i < 3; ++i) shown += fmt::format("{:03}", i) + repeat("x", 44) + ellipsis + ", ";
  EXPECT_EQ(crowded.sessions, shown + "003" + repeat("x", 6) + ellipsis);
}

// 100,000 members are compared in opposite orders. A value turned from the number 77 into the
// string "77", or a key renamed from "k5" to "k5 ", must both read as different.
TEST(Theme, ManyMembersComparedInAnyOrder) {
  using plasketon_core::json::Value;
  constexpr int kCount = 100'000;
  std::string forward_text, backward_text;
  for (int i = 0; i < kCount; ++i) {
    forward_text += fmt::format(",\"k{}\":{}", i, i);
    backward_text += fmt::format(",\"k{}\":{}", kCount - 1 - i, kCount - 1 - i);
  }
  const Value forward = plasketon_core::json::parse("{" + forward_text.substr(1) + "}").value();
  const Value backward = plasketon_core::json::parse("{" + backward_text.substr(1) + "}").value();
  Value changed = backward, renamed = forward;
  changed["k77"] = "77";
  renamed.erase("k5");
  renamed["k5 "] = 5;
  const std::optional<Value> a(forward);
  EXPECT_TRUE(plasketon_tray::same_theme(a, forward));
  EXPECT_TRUE(plasketon_tray::same_theme(a, backward));
  EXPECT_FALSE(plasketon_tray::same_theme(a, changed));
  EXPECT_FALSE(plasketon_tray::same_theme(a, renamed));
}

// Numbers keep their kind: 1 differs from 1.0 and from 1e0, while 1.0 equals 1.00. Object member
// order is ignored, but array order and string case are not. An absent theme differs from a null
// one.
TEST(Theme, ComparedAsJsonValues) {
  using plasketon_core::json::Value;
  auto v = [](const char* text) { return std::optional<Value>(Value::parse(text)); };
  const struct {
    std::optional<Value> a, b;
    bool same;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, v("null"), false},
      {v("null"), v("null"), true},
      {v("1"), v("1.0"), false},
      {v("1"), v("1e0"), false},
      {v("1.0"), v("1.00"), true},
      {v("-1"), v("-1"), true},
      {v("-1"), v("1"), false},
      {v(R"({"a":1,"b":[1,2]})"), v(R"({"b":[1,2],"a":1})"), true},
      {v(R"({"a":1})"), v(R"({"a":1,"b":2})"), false},
      {v("[1,2]"), v("[2,1]"), false},
      {v(R"({"a":{"x":"s","y":true}})"), v(R"({"a":{"y":true,"x":"s"}})"), true},
      {v(R"("s")"), v(R"("S")"), false},
      {v("true"), v("1"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plasketon_tray::same_theme(c.a, c.b), c.same)
        << (c.a ? c.a->dump() : "absent") << " vs " << (c.b ? c.b->dump() : "absent");
  }
}

// A missing or unparsable theme.json both give null, and the scale keeps its written form "1.0".
TEST(Theme, TrayThemeAnswersTheFileOrNull) {
  testkit::TempDir config;
  EXPECT_EQ(plasketon_tray::tray_theme(config.path()), nullptr);
  testkit::write_file(config / "theme.json", R"({"id": "dusk", "vars": {"--bg": "#101010"}, "scale": 1.0})");
  // Forwarded with its members in the file's order.
  EXPECT_EQ(plasketon_tray::tray_theme(config.path()).dump(), R"({"id":"dusk","vars":{"--bg":"#101010"},"scale":1.0})");
  testkit::write_file(config / "theme.json", "{broken");
  EXPECT_EQ(plasketon_tray::tray_theme(config.path()), nullptr);
}

// The doubled braces are literal braces for fmt, around the version and the tray path.
std::string launch_record(const std::string& version, const std::string& tray) {
  return fmt::format(R"({{"version": "{}", "app": "/usr/bin/true", "tray": "{}"}})", version, tray);
}

// In these cases, only a version written exactly "0.9.1" keeps this build. A leading "v", a
// trailing space, and even the lower "0.9.0" all hand over.
TEST(Handover, WhichBuildToHandOverTo) {
  testkit::TempDir dir;
  auto other = dir / "other-tray";
  testkit::write_file(other, "#!/bin/sh\n");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(other, dir / "link");
  // readlink does not add a terminating NUL. The zeroed buffer and the size minus one leave `self`
  // a valid C string.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const struct {
    std::optional<std::string> record;
    std::optional<std::string> handover;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {launch_record("0.9.1", other.string()), std::nullopt},
      {launch_record("v0.9.1", other.string()), other.string()},
      {launch_record("0.9.1 ", other.string()), other.string()},
      {launch_record("0.9.0", other.string()), other.string()},
      {launch_record("1.0.0", (dir / "link").string()), (dir / "link").string()},
      {launch_record("1.0.0", (dir / "missing").string()), std::nullopt},
      {launch_record("1.0.0", (dir / "folder").string()), std::nullopt},
      {launch_record("1.0.0", self), std::nullopt},
      {R"({"version": "1.0.0", "app": "/x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The record is removed first, so a case without one does not see the previous case's file.
    std::filesystem::remove(dir / "tray.json");
    if (c.record) testkit::write_file(dir / "tray.json", *c.record);
    auto found = plasketon_tray::newer_tray(dir.path());
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.handover)
        << c.record.value_or("(no record)");
  }
}

// Each test gets fresh config and data folders. PLASKETON_CONFIG_DIR points at the config folder
// for the test's life.
class RefreshPass : public ::testing::Test {
 protected:
  plasketon_tray::status::Refresh refresh() {
    // The Refresh gets empty menu Lines and a null second argument; the status is read through
    // last().
    return plasketon_tray::status::Refresh(plasketon_tray::Lines{}, nullptr, config_.path(), data_.path());
  }

  testkit::TempDir config_;
  testkit::TempDir data_;
  // Members are built in declaration order, so config_ already exists when its path is put into
  // the environment.
  testkit::ScopedEnv config_env_{"PLASKETON_CONFIG_DIR", config_.path().string()};
};

// The first pass returns Continue and stores the status. With "enabled": false the agents are off,
// and with no engine the server reads "Not running".
TEST_F(RefreshPass, FirstPassStoresTheStatusAndLaterPassesFollowChanges) {
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/somewhere/Notes"})");
  testkit::write_file(config_ / "agents.json", R"({"enabled": false})");
  auto pass = refresh();
  EXPECT_EQ(pass.pass(), plasketon_tray::status::Refresh::Outcome::Continue);
  const auto& shown = pass.last();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->name, "Notes");
  EXPECT_EQ(shown->agents, "Agents are off");
  EXPECT_EQ(shown->server_line(), "Not running");
  EXPECT_EQ(shown->sessions, "None");

  // Rewriting settings.json is enough for the next pass to show the new cortex's name.
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/elsewhere/Other"})");
  pass.pass();
  EXPECT_EQ(pass.last()->name, "Other");
}

// The name stays "Notes", yet the stored status must still take up the new path.
TEST_F(RefreshPass, AChangeTheMenuLinesDoNotShowIsTakenUpToo) {
  // Two cortexes of the same name: the menu's line reads the same, the status does not.
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/one/Notes"})");
  auto pass = refresh();
  pass.pass();
  ASSERT_TRUE(pass.last().has_value());
  EXPECT_EQ(pass.last()->path, "/one/Notes");
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/two/Notes"})");
  pass.pass();
  EXPECT_EQ(pass.last()->name, "Notes");
  EXPECT_EQ(pass.last()->path, "/two/Notes");
}

TEST_F(RefreshPass, HandsOverToAnAnnouncedBuild) {
  auto script = config_ / "next-tray";
  auto marker = config_ / "started";
  // The marker appears whole: written aside, then renamed.
  testkit::write_file(script, fmt::format("#!/bin/sh\necho \"$#\" > '{0}.tmp'\nmv '{0}.tmp' '{0}'\n", marker.string()));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  testkit::write_file(config_ / "tray.json", launch_record("1.0.0", script.string()));
  auto pass = refresh();
  EXPECT_EQ(pass.pass(), plasketon_tray::status::Refresh::Outcome::HandedOver);
  // The handed-over program runs on its own, so the marker is polled every 10 ms for up to 2 s.
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(marker); }, 2s, 10ms));
  EXPECT_EQ(testkit::read_file(marker), "0\n");  // started without arguments
  // The handover comes before anything is shown.
  EXPECT_FALSE(pass.last().has_value());
}

// The script lacks execute permission, so starting it fails with "Permission denied".
TEST_F(RefreshPass, AFailedHandoverIsReportedAndThePassGoesOn) {
  auto script = config_ / "next-tray";
  testkit::write_file(script, "#!/bin/sh\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  testkit::write_file(config_ / "tray.json", launch_record("1.0.0", script.string()));
  auto pass = refresh();
  // Each of the two passes reports the failure again on stderr and still returns Continue.
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    auto outcome = pass.pass();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, plasketon_tray::status::Refresh::Outcome::Continue);
    EXPECT_EQ(err, fmt::format("plasketon-tray: couldn't start {}: Permission denied\n", script.string()));
  }
  // After a failed handover, the pass still stores the status it read.
  EXPECT_TRUE(pass.last().has_value());
}

}  // namespace

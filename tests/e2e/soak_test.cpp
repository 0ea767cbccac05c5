// The real tray left running while the engine comes and goes and agent sessions appear and go
// stale: the menu keeps telling the truth, and the process keeps its descriptors, threads,
// children and memory. Runs about a minute; PLASKETON_SOAK_SECONDS makes it longer (600 for ten
// minutes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "tray_process.hpp"

namespace {

using namespace testkit;

std::string port_of(const fs::path& server_json) {
  auto url = nlohmann::json::parse(testkit::read_file(server_json))["url"].get<std::string>();
  auto port = url.substr(url.rfind(':') + 1);
  return port.substr(0, port.find('/'));
}

// The smallest of a few samples: a descriptor or thread that lives for a moment (an engine probe
// in flight) is not a leak.
Snapshot settled(TrayProcess& tray) {
  Snapshot best = tray.snapshot();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    auto s = tray.snapshot();
    best.descriptors = std::min(best.descriptors, s.descriptors);
    best.threads = std::min(best.threads, s.threads);
    best.children = std::min(best.children, s.children);
    best.zombies = std::min(best.zombies, s.zombies);
    best.rss_kb = std::min(best.rss_kb, s.rss_kb);
  }
  return best;
}

TEST(Soak, RefreshPassesWhileTheEngineAndSessionsComeAndGo) {
  int seconds = 60;
  if (const char* wanted = std::getenv("PLASKETON_SOAK_SECONDS"); wanted && std::atoi(wanted) > 0) {
    seconds = std::atoi(wanted);
  }
  // The overlay off: the scenario is the refresh thread's, not the pages'.
  TrayProcess tray({.prepare = [](TrayProcess& t) {
    testkit::write_file(t.config() / "tray-settings.json", "{\"overlay\":false}");
    testkit::write_file(t.config() / "settings.json", nlohmann::json{{"cortex", t.cortex().string()}}.dump());
    testkit::write_file(t.config() / "agents.json", nlohmann::json{{"cortex", t.cortex().string()}}.dump());
    fs::create_directories(t.data() / "run");
  }});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  const std::vector<std::string> idle = {"Cortex: Notes", "Agents use this cortex", "MCP server: Not running",
                                         "Connected: None"};
  ASSERT_TRUE(eventually([&] { return tray.lines() == idle; })) << fmt::format("{}", fmt::join(tray.lines(), " | "));
  // A few passes first, so what the process sets up once is in the baseline.
  std::this_thread::sleep_for(7s);
  const Snapshot before = settled(tray);

  const fs::path run = tray.data() / "run";
  std::unique_ptr<testkit::Process> engine;
  std::uint32_t next_pid = 100;
  int cycles = 0, engine_starts = 0, stale_written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    ++cycles;
    // The engine flips every cycle, so every other pass sees it up.
    if (engine) {
      engine->kill(cycles % 3 == 0 ? SIGKILL : SIGTERM);
      ASSERT_TRUE(engine->wait(5s).has_value());
      engine.reset();
    } else {
      engine = std::make_unique<testkit::Process>(
          testkit::Spawn{.argv = {engine_program(), "mcp", "host"}, .env = tray.engine_env()});
      ++engine_starts;
    }
    // A live session, one gone stale (seen two minutes ago) and, now and then, a half-written one.
    write_presence(run, next_pid++, cycles % 2 ? "claude-code" : "ask", std::time(nullptr));
    write_presence(run, next_pid++, "claude-code", std::time(nullptr) - 120);
    ++stale_written;
    if (cycles % 4 == 0) testkit::write_file(run / fmt::format("{}.json", next_pid++), "{\"pid\":");
    // Sessions that ended: their files go away.
    for (const auto& entry : fs::directory_iterator(run)) {
      auto name = entry.path().stem().string();
      if (name.find_first_not_of("0123456789") == std::string::npos && std::stoul(name) + 6 < next_pid) {
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500 + 700 * (cycles % 3)));
    ASSERT_TRUE(tray.running()) << tray.err();
  }

  // The end state: the engine up with two live sessions of one client, nothing stale.
  if (!engine) {
    engine = std::make_unique<testkit::Process>(
        testkit::Spawn{.argv = {engine_program(), "mcp", "host"}, .env = tray.engine_env()});
  }
  for (const auto& entry : fs::directory_iterator(run)) fs::remove(entry.path());
  ASSERT_TRUE(eventually([&] {
    std::error_code e;
    return fs::exists(tray.data() / "server.json", e) &&
           testkit::read_file(tray.data() / "server.json").find(fmt::format("\"pid\": {}", engine->pid())) !=
               std::string::npos;
  }));
  write_presence(run, 7, "claude-code", std::time(nullptr) + 600);
  write_presence(run, 8, "claude-code", std::time(nullptr) + 600);
  write_presence(run, 9, "ask", std::time(nullptr) - 3600);
  const std::vector<std::string> busy = {
      "Cortex: Notes", "Agents use this cortex",
      fmt::format("MCP server: localhost:{} (running)", port_of(tray.data() / "server.json")),
      "Connected: Claude Code \u00d72"};
  EXPECT_TRUE(eventually([&] { return tray.lines() == busy; })) << fmt::format("{}", fmt::join(tray.lines(), " | "));
  EXPECT_TRUE(eventually([&] { return !fs::exists(run / "9.json"); }, 5s)) << "a stale session's file is deleted";

  // And down again: back to the idle lines.
  engine->kill(SIGTERM);
  ASSERT_TRUE(engine->wait(5s).has_value());
  for (const auto& entry : fs::directory_iterator(run)) fs::remove(entry.path());
  EXPECT_TRUE(eventually([&] { return tray.lines() == idle; })) << fmt::format("{}", fmt::join(tray.lines(), " | "));

  const Snapshot after = settled(tray);
  RecordProperty("cycles", cycles);
  RecordProperty("before", ::testing::PrintToString(before));
  RecordProperty("after", ::testing::PrintToString(after));
  std::printf("soak: %d cycles over %d s, %d engine starts, %d stale files; before: %s; after: %s\n", cycles, seconds,
              engine_starts, stale_written, ::testing::PrintToString(before).c_str(),
              ::testing::PrintToString(after).c_str());
  EXPECT_LE(after.descriptors, before.descriptors) << before << " / " << after;
  EXPECT_LE(after.threads, before.threads) << before << " / " << after;
  EXPECT_EQ(after.children, before.children) << before << " / " << after;
  EXPECT_EQ(after.zombies, 0u) << after;
  // Memory: no growth beyond the allocator's slack.
  EXPECT_LE(after.rss_kb, before.rss_kb + 2048) << before << " / " << after;
  EXPECT_EQ(tray.own_err(), "") << tray.err();
}

}  // namespace

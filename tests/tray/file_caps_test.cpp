// The desktop app's files in the configuration folder, and the tray's own preferences, are read up
// to a size that fits what is written there: a file of that size is read as it is, one byte more
// and it counts as unreadable, so its reader falls back as for any unreadable file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agents/settings.hpp"
#include "agents/tray.hpp"
#include "core/cortex.hpp"
#include "core/theme.hpp"
#include "testkit.hpp"
#include "tray/prefs.hpp"

namespace {

using plasketon_agents::tray::AgentCortex;

TEST(FileCaps, EachFileIsReadUpToItsCapAndCountsAsUnreadablePastIt) {
  testkit::TempDir dir;
  const auto config = dir / "config";
  std::filesystem::create_directories(config);
  testkit::ScopedEnv config_env{"PLASKETON_CONFIG_DIR", config.string()};
  testkit::ScopedEnv cortex_env{"PLASKETON_CORTEX", (dir / "Default").string()};
  struct Case {
    const char* file;
    std::uint64_t cap;
    std::string text;
    // What the reader makes of the file: the text's value, or the fallback.
    std::function<bool()> read_as_written;
  } cases[] = {
      {"theme.json", plasketon_core::theme::kThemeLimit, R"({"base":"dark"})",
       [&] { return plasketon_core::theme::current(config).has_value(); }},
      {"settings.json", plasketon_core::cortex::kSettingsLimit, R"({"cortex":"/chosen"})",
       [&] { return plasketon_core::cortex::chosen() == std::filesystem::path("/chosen"); }},
      {"agents.json", plasketon_agents::settings::kAgentSettingsLimit, R"({"cortex":"/pinned"})",
       [&] { return plasketon_agents::tray::agent_cortex(config) == AgentCortex::pinned("/pinned"); }},
      {"tray.json", plasketon_agents::tray::kLaunchLimit, R"({"version":"1","app":"/a","tray":"/t"})",
       [&] { return plasketon_agents::tray::Launch::read(config).has_value(); }},
      {"tray-settings.json", plasketon_tray::prefs::kPrefsLimit, R"({"overlay":false})",
       [&] { return !plasketon_tray::prefs::Prefs::load(config); }},
  };
  for (const auto& c : cases) {
    // The value padded with white space to the cap, then one byte past it.
    const std::string at_cap = c.text + std::string(c.cap - c.text.size(), ' ');
    testkit::write_file(config / c.file, at_cap);
    EXPECT_TRUE(c.read_as_written()) << c.file << " of " << c.cap << " bytes";
    testkit::write_file(config / c.file, at_cap + "\n");
    EXPECT_FALSE(c.read_as_written()) << c.file << " of " << c.cap + 1 << " bytes";
    std::filesystem::remove(config / c.file);
  }
  // Past its cap, the agent settings are an I/O error that names the file and the cap.
  testkit::write_file(config / "agents.json", std::string(plasketon_agents::settings::kAgentSettingsLimit + 1, ' '));
  auto settings = plasketon_agents::settings::AgentSettings::load(config);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().text(), fmt::format("io error: couldn't read {0}: {0} is larger than 65536 bytes",
                                                 (config / "agents.json").string()));
}

}  // namespace

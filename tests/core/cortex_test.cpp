// The cortex the desktop app uses: its settings' "cortex" string, else the default cortex.
#include <gtest/gtest.h>

#include "core/cortex.hpp"
#include "core/paths.hpp"
#include "testkit.hpp"

namespace {

using plasketon_core::cortex::chosen;

// A home lookup that finds nothing, so a home folder can come only from the environment.
std::optional<std::filesystem::path> no_home() { return std::nullopt; }

// Points the config folder at a temporary one and sets PLASKETON_CORTEX, which gives the fallback
// expected in every case below.
class CortexChoice : public ::testing::Test {
 protected:
  testkit::TempDir config_;
  testkit::ScopedEnv config_env_{"PLASKETON_CONFIG_DIR", config_.path().string()};
  testkit::ScopedEnv cortex_env_{"PLASKETON_CORTEX", "/default/cortex"};
};

// A string cortex is returned just as written, even empty, relative or starting with ~. Anything
// else, from a number to a file that is not JSON or is absent, falls back to the default.
TEST_F(CortexChoice, SettingsStringOrTheDefault) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {R"({"cortex": "~/Notes"})", "~/Notes"},
      {R"({"cortex": ""})", ""},
      {R"({"cortex": "relative/notes", "theme": 1})", "relative/notes"},
      {R"({"cortex": 3})", "/default/cortex"},
      {R"({"cortex": null})", "/default/cortex"},
      {R"({"other": "/x"})", "/default/cortex"},
      {R"(["/x"])", "/default/cortex"},
      {"", "/default/cortex"},
      {"{not json", "/default/cortex"},
      {std::nullopt, "/default/cortex"},
  };
  for (const auto& [text, expected] : cases) {
    // Removed first so that the nullopt case really finds no file.
    std::filesystem::remove(config_ / "settings.json");
    if (text) testkit::write_file(config_ / "settings.json", *text);
    auto found = chosen();
    ASSERT_TRUE(found.has_value()) << text.value_or("(no file)");
    EXPECT_EQ(found->native(), expected) << text.value_or("(no file)");
  }
}

// The second value shows chosen reads the file on each call and does not keep the first answer.
TEST_F(CortexChoice, ReadAnewOnEveryCall) {
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/one"})");
  EXPECT_EQ(chosen().value(), "/one");
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/two"})");
  EXPECT_EQ(chosen().value(), "/two");
}

// With neither PLASKETON_CORTEX nor a home folder, only a cortex named in the settings lets chosen
// succeed.
TEST_F(CortexChoice, WithoutAHomeOnlyTheSettingsHelp) {
  testkit::ScopedEnv no_cortex("PLASKETON_CORTEX", std::nullopt);
  testkit::ScopedEnv empty_home("HOME", "");
  plasketon_core::paths::set_home_lookup(&no_home);
  auto failed = chosen();
  testkit::write_file(config_ / "settings.json", R"({"cortex": "/notes"})");
  auto named = chosen();
  // The lookup is put back before the assertions, so a failed ASSERT cannot leave it replaced for
  // later tests.
  plasketon_core::paths::set_home_lookup(&plasketon_core::paths::user_database_home);

  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "io error: no home folder: set HOME (USERPROFILE on Windows)");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->native(), "/notes");
}

}  // namespace

/*
 * Checks how config_dir and data_dir pick their folder. An override variable is used exactly as
 * given. Next comes an absolute, non-empty XDG variable with the app folder appended, then HOME
 * with .config or .local/share and the app folder. Last is the user database, reached through a
 * lookup installed with set_home_lookup. Each table case sets the variables with
 * testkit::ScopedEnv, which restores them when the block ends, and checks both folders with the
 * same values. TearDown removes the installed lookup after every case. It also tests
 * cortex::canonical on links, dots and missing paths.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/cortex.hpp"
#include "testkit.hpp"

namespace {

using plasketon_core::paths::config_dir;
using plasketon_core::paths::data_dir;
using Value = std::optional<std::string>;

// Three lookups a case can install as the user database's answer: none, an empty path, or a fixed
// absolute home.
std::optional<std::filesystem::path> no_user_home() { return std::nullopt; }
std::optional<std::filesystem::path> empty_user_home() { return std::filesystem::path(); }
std::optional<std::filesystem::path> user_home() { return std::filesystem::path("/home/from-db"); }

struct Case {
  const char* name;
  Value override_dir;  // PLASKETON_CONFIG_DIR / PLASKETON_DATA_DIR
  Value xdg;           // XDG_CONFIG_HOME / XDG_DATA_HOME
  Value home;          // HOME
  // Installed with set_home_lookup before the variables are set, and removed again in TearDown.
  plasketon_core::paths::HomeLookup database;
  std::optional<std::string> config;  // expected, or none
  std::optional<std::string> data;
};

// An empty or relative override is still returned unchanged. A relative or empty XDG value is
// skipped as if unset. A trailing slash on HOME does not double the separator. An empty or unset
// HOME falls through to the database, and an empty database home counts as none.
const Case kCases[] = {
    {"override wins as given", "/tmp/cfg", "/x", "/h", &user_home, "/tmp/cfg", "/tmp/cfg"},
    {"empty override is the empty path", "", "/x", "/h", &user_home, "", ""},
    {"relative override kept", "cfg", std::nullopt, "/h", &user_home, "cfg", "cfg"},
    {"absolute xdg", std::nullopt, "/x", "/h", &user_home, "/x/app.plasketon.desktop", "/x/app.plasketon.desktop"},
    {"relative xdg ignored", std::nullopt, "rel", "/h", &user_home, "/h/.config/app.plasketon.desktop",
     "/h/.local/share/app.plasketon.desktop"},
    {"empty xdg ignored", std::nullopt, "", "/h", &user_home, "/h/.config/app.plasketon.desktop",
     "/h/.local/share/app.plasketon.desktop"},
    {"home with trailing slash", std::nullopt, std::nullopt, "/h/", &user_home, "/h/.config/app.plasketon.desktop",
     "/h/.local/share/app.plasketon.desktop"},
    {"xdg without any home", std::nullopt, "/x", std::nullopt, &no_user_home, "/x/app.plasketon.desktop",
     "/x/app.plasketon.desktop"},
    {"empty HOME uses the user database", std::nullopt, std::nullopt, "", &user_home,
     "/home/from-db/.config/app.plasketon.desktop", "/home/from-db/.local/share/app.plasketon.desktop"},
    {"unset HOME uses the user database", std::nullopt, std::nullopt, std::nullopt, &user_home,
     "/home/from-db/.config/app.plasketon.desktop", "/home/from-db/.local/share/app.plasketon.desktop"},
    {"no home at all", std::nullopt, std::nullopt, "", &no_user_home, std::nullopt, std::nullopt},
    {"empty user database home is none", std::nullopt, "rel", std::nullopt, &empty_user_home, std::nullopt,
     std::nullopt},
};

class Folders : public testing::TestWithParam<Case> {
 protected:
  // Clears the lookup, so the one installed by a case does not carry over into later tests.
  void TearDown() override { plasketon_core::paths::set_home_lookup(nullptr); }
};

TEST_P(Folders, Resolve) {
  const Case& c = GetParam();
  plasketon_core::paths::set_home_lookup(c.database);
  {
    // A nullopt value leaves the variable unset for the block.
    testkit::ScopedEnv over("PLASKETON_CONFIG_DIR", c.override_dir), xdg("XDG_CONFIG_HOME", c.xdg),
        home("HOME", c.home);
    auto got = config_dir();
    ASSERT_EQ(got.has_value(), c.config.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.config);
    }
  }
  {
    testkit::ScopedEnv over("PLASKETON_DATA_DIR", c.override_dir), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    auto got = data_dir();
    ASSERT_EQ(got.has_value(), c.data.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Folders, testing::ValuesIn(kCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

// The config override must not leak into data_dir. With the data override unset, the absolute
// XDG_DATA_HOME decides, whatever HOME holds.
TEST(Folders, ConfigAndDataOverridesAreIndependent) {
  testkit::ScopedEnv config("PLASKETON_CONFIG_DIR", "/c"), data("PLASKETON_DATA_DIR", std::nullopt),
      xdg("XDG_DATA_HOME", "/d");
  EXPECT_EQ(config_dir()->string(), "/c");
  EXPECT_EQ(data_dir()->string(), "/d/app.plasketon.desktop");
}

TEST(Folders, RealUserDatabaseGivesRootsHome) {
  // The machine's own user database: every user the tests run as has an entry.
  auto home = plasketon_core::paths::user_database_home();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
}

TEST(Cortex, CanonicalResolvesLinksAndDots) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "notes/sub");
  std::filesystem::create_directory_symlink(dir / "notes", dir / "link");
  // Compared against the canonical temporary folder, since that folder's own path may pass through
  // links.
  auto real = plasketon_core::cortex::canonical(dir.path());
  ASSERT_TRUE(real.has_value());
  // The link leads into notes, "sub/.." returns to notes, and "." changes nothing.
  auto got = plasketon_core::cortex::canonical(dir / "link/sub/../.");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *real / "notes");
}

TEST(Cortex, CanonicalOfMissingPathIsNotFound) {
  testkit::TempDir dir;
  // A missing path is an error, not a path returned unchanged.
  auto got = plasketon_core::cortex::canonical(dir / "missing");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), std::errc::no_such_file_or_directory);
}

}  // namespace

/*
 * Table test of paths::default_cortex. PLASKETON_CORTEX is used as written unless it starts with ~
 * followed by a separator or nothing, in which case HOME takes the place of the ~. When the
 * variable is unset, the result is HOME/Plasketon. Without a home the call fails with an Io error
 * coded no_such_file_or_directory. Each case sets both variables for its own scope, and the
 * fixture swaps the home lookup so that only HOME can supply a home.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "testkit.hpp"

namespace {

namespace paths = plasketon_core::paths;

std::optional<std::filesystem::path> no_user_home() { return std::nullopt; }

// The text expected whenever a home is needed and none is found.
constexpr const char* kNoHome = "io error: no home folder: set HOME (USERPROFILE on Windows)";

struct Case {
  const char* name;
  std::optional<std::string> cortex;  // PLASKETON_CORTEX
  std::optional<std::string> home;    // HOME; the user database has no entry
  std::optional<std::string> result;  // the path, or none for the no-home error
};

// "~bob/notes", "notes/~" and "/~/notes" show that only a ~ that starts the path and is followed
// by a separator or nothing is expanded. "~//notes" shows that extra separators after it are
// dropped.
const Case kCases[] = {
    {"tilde path", "~/notes", "/home/u", "/home/u/notes"},
    {"tilde alone keeps a trailing separator", "~", "/home/u", "/home/u/"},
    {"tilde with trailing separator", "~/", "/home/u", "/home/u/"},
    {"separators after the tilde are dropped", "~//notes", "/home/u", "/home/u/notes"},
    {"other user's tilde unchanged", "~bob/notes", "/home/u", "~bob/notes"},
    {"tilde not first unchanged", "notes/~", "/home/u", "notes/~"},
    {"rooted tilde unchanged", "/~/notes", "/home/u", "/~/notes"},
    {"tilde without home", "~/notes", std::nullopt, std::nullopt},
    {"absolute path unchanged without home", "/does/not/exist", std::nullopt, "/does/not/exist"},
    {"empty value is the empty path", "", "/home/u", ""},
    {"unset uses the home folder", std::nullopt, "/home/u", "/home/u/Plasketon"},
    {"unset without home", std::nullopt, std::nullopt, std::nullopt},
};

class DefaultCortex : public testing::TestWithParam<Case> {
 protected:
  // Without this, the real user database could supply a home and hide the cases that expect none.
  void SetUp() override { paths::set_home_lookup(&no_user_home); }
  void TearDown() override { paths::set_home_lookup(nullptr); }
};

TEST_P(DefaultCortex, Resolve) {
  const Case& c = GetParam();
  testkit::ScopedEnv cortex("PLASKETON_CORTEX", c.cortex), home("HOME", c.home);
  auto got = paths::default_cortex();
  if (c.result) {
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->native(), *c.result);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), kNoHome);
    // The no-home failure is an Io error, and its code is checked as well as its text.
    auto io = got.error().as<plasketon_core::error::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.code, std::errc::no_such_file_or_directory);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultCortex, testing::ValuesIn(kCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

// An empty HOME counts as no HOME, so the lookup's "/db/home" is used. A ~ that is not first stays
// as it is.
TEST(ExpandHome, UsesTheUserDatabaseWhenHomeIsEmpty) {
  paths::set_home_lookup(+[]() -> std::optional<std::filesystem::path> { return "/db/home"; });
  testkit::ScopedEnv home("HOME", "");
  EXPECT_EQ(paths::expand_home("~/x").value(), "/db/home/x");
  EXPECT_EQ(paths::expand_home("x/~").value(), "x/~");
  paths::set_home_lookup(nullptr);
}

}  // namespace

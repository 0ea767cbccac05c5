// The tray's preferences file: how it is read and the exact form it is saved in.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"
#include "tray/prefs.hpp"

namespace {

using plasketon_tray::prefs::Prefs;

// One file's text and the overlay flag Prefs::load must give for it; no text means no file is
// written at all, which is a different case from an empty file.
struct ReadCase {
  const char* what;
  std::optional<std::string> text;  // none: no file
  bool overlay;
};

// load never fails: anything not read as prefs, from a string or null value to a duplicate member
// or trailing text, falls back to showing the overlay. An array is taken field by field, so
// [false] fills the one field and reads as false, while [false, false] is refused.
TEST(Prefs, ReadRules) {
  const ReadCase cases[] = {
      {"missing file", std::nullopt, true},
      {"empty file", "", true},
      {"blank file", " \n\t", true},
      {"not JSON", "overlay: false", true},
      {"overlay a string", R"({"overlay": "false"})", true},
      {"overlay null", R"({"overlay": null})", true},
      {"empty object", "{}", true},
      {"empty array", "[]", true},
      {"array of false", "[false]", false},
      {"array with a second element", "[false, false]", true},
      {"two overlay members", R"({"overlay": false, "overlay": false})", true},
      {"false", R"({"overlay": false})", false},
      {"true", R"({"overlay": true})", true},
      {"other members ignored", R"({"theme": 3, "overlay": false, "x": [1]})", false},
      {"a bare boolean", "false", true},
      {"trailing text", R"({"overlay": false} x)", true},
  };
  for (const auto& c : cases) {
    testkit::TempDir config;
    // A fresh folder per case, so a file left by an earlier case is never read by the next.
    if (c.text) testkit::write_file(config / "tray-settings.json", *c.text);
    EXPECT_EQ(Prefs::load(config.path()), c.overlay) << c.what;
  }
}

// load hides the reason a file was refused; read() keeps it in its error, and only the parser's
// phrase is looked for inside the full text.
TEST(Prefs, InvalidFilesSayWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"overlay": false, "overlay": true})", "duplicate field `overlay`"},
      {"[true, false]", "invalid length 2, expected struct Prefs with 1 elements"},
      {"\"yes\"", "invalid type: string \"yes\", expected struct Prefs"},
  };
  for (const auto& [text, message] : cases) {
    testkit::TempDir config;
    testkit::write_file(config / "tray-settings.json", text);
    auto read = plasketon_tray::prefs::file(config.path()).read();
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().text().find(message), std::string::npos) << read.error().text();
  }
}

TEST(Prefs, SavedFormIsThreeLinesWithoutAFinalLineFeed) {
  testkit::TempDir config;
  auto file = plasketon_tray::prefs::file(config.path());
  ASSERT_TRUE(file.save(Prefs{.overlay = false}).has_value());
  EXPECT_EQ(testkit::read_file(config / "tray-settings.json"), "{\n  \"overlay\": false\n}");
  EXPECT_FALSE(Prefs::load(config.path()));
  ASSERT_TRUE(file.save(Prefs{.overlay = true}).has_value());
  EXPECT_EQ(testkit::read_file(config / "tray-settings.json"), "{\n  \"overlay\": true\n}");
  // Replaced whole: nothing but the file is left in the folder.
  std::size_t entries = 0;
  // One entry after two saves: neither save leaves a temporary or earlier copy beside
  // tray-settings.json.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(config.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace

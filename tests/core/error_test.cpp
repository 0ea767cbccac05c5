/*
 * Tests error::Error: the text each kind gives, and how Error::from turns an fsx::FileError into a
 * core error. Read and write failures become Io and keep their error code, with the file error's
 * text after "io error: ". A file that is not valid JSON becomes InvalidInput. Real failures come
 * from a folder put in a file's place or a broken file, and others are built straight from an
 * errno.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "testkit.hpp"

namespace {

namespace error = plasketon_core::error;
namespace fsx = plasketon_core::fsx;
namespace io = plasketon_core::io;

TEST(CoreError, Texts) {
  struct Case {
    error::Error error;
    std::string text;
  };
  // Most kinds put a fixed prefix before their detail. Other gives its text alone, and
  // ModelNotReady carries no detail at all.
  const Case cases[] = {
      {error::Io{io::Error::custom(std::errc::no_such_file_or_directory, "gone")}, "io error: gone"},
      {error::Index{"broken"}, "index error: broken"},
      {error::Frontmatter{"a.md", "bad yaml"}, "invalid frontmatter in a.md: bad yaml"},
      {error::NotFound{"x"}, "note not found: x"},
      {error::AccessDenied{"y"}, "access denied: y"},
      {error::InvalidPath{"../z"}, "invalid path: ../z"},
      {error::InvalidInput{"w"}, "invalid input: w"},
      {error::Embedding{"v"}, "embedding failed: v"},
      {error::ModelNotReady{}, "embedding model is not ready yet"},
      {error::Other{"just this"}, "just this"},
      {error::IndexTooNew{7, 5},
       "this cortex's index was written by a newer Plasketon (index version 7, this build reads up to 5): update "
       "Plasketon and plasketon"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(CoreError, ReadErrorBecomesIoKeepingItsKind) {
  testkit::TempDir dir;
  // A folder in the file's place makes the read fail with is_a_directory.
  std::filesystem::create_directory(dir / "agents.json");
  auto got = fsx::JsonFile<plasketon_core::json::Value>{dir / "agents.json"}.read();
  ASSERT_FALSE(got.has_value());
  auto converted = error::Error::from(got.error());
  ASSERT_NE(converted.as<error::Io>(), nullptr);
  EXPECT_EQ(converted.as<error::Io>()->error.code, std::errc::is_a_directory);
  // The text is "io error: " followed by the file error's own text, which ends with the system's
  // message for the code.
  EXPECT_EQ(converted.text(), "io error: couldn't read " + (dir / "agents.json").string() + ": " +
                                  std::make_error_code(std::errc::is_a_directory).message());
}

TEST(CoreError, AccessDeniedKeepsItsKind) {
  // Built straight from an errno, so no real file is needed. EACCES becomes permission_denied.
  auto file_error = fsx::FileError::read("/x/agents.json", io::Error::from_errno(EACCES));
  auto converted = error::Error::from(file_error);
  EXPECT_EQ(converted.as<error::Io>()->error.code, std::errc::permission_denied);
  EXPECT_EQ(converted.text(), "io error: couldn't read /x/agents.json: Permission denied");
}

TEST(CoreError, WriteErrorBecomesIo) {
  auto converted = error::Error::from(fsx::FileError::write("/x/a.json", io::Error::from_errno(ENOSPC)));
  EXPECT_EQ(converted.as<error::Io>()->error.code, std::errc::no_space_on_device);
  EXPECT_EQ(converted.text(), "io error: couldn't write /x/a.json: No space left on device");
}

TEST(CoreError, InvalidFileBecomesInvalidInput) {
  testkit::TempDir dir;
  testkit::write_file(dir / "agents.json", "{broken");
  auto got = fsx::JsonFile<plasketon_core::json::Value>{dir / "agents.json"}.read();
  ASSERT_FALSE(got.has_value());
  auto converted = error::Error::from(got.error());
  ASSERT_NE(converted.as<error::InvalidInput>(), nullptr);
  // The parser's message is appended unchanged after "isn't valid: ".
  EXPECT_EQ(converted.text(),
            "invalid input: " + (dir / "agents.json").string() + " isn't valid: " + got.error().json.text());
}

}  // namespace

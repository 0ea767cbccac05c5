// The check that a page's note path names a Markdown note inside the cortex.
#include "tray/note_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using plasketon_tray::quick::folder_inside;
using plasketon_tray::quick::inside;

TEST(NotePath, AcceptsPlainMarkdownNotesJoinedToTheCortex) {
  testkit::TempDir dir;
  struct Case {
    std::string path, joined;
  };
  for (const auto& [path, joined] : {Case{"a.md", "a.md"}, Case{"Daily/2024-05-01.md", "Daily/2024-05-01.md"},
                                     Case{"a/./b.md", "a/b.md"}, Case{"a//b.md", "a/b.md"},
                                     Case{".hidden/a.md", ".hidden/a.md"}, Case{"a.b.md", "a.b.md"}}) {
    auto result = inside(dir.path(), path);
    ASSERT_TRUE(result.has_value()) << path << ": " << result.error();
    EXPECT_EQ(*result, dir.path() / joined) << path;
  }
}

TEST(NotePath, RefusesEverythingElseNamingThePathAsGiven) {
  testkit::TempDir dir;
  for (std::string path : {"/a.md", "./a.md", "../a.md", "a/../b.md", "a.MD", "a.txt", ".md", "a", "", "a/..",
                           "/", "..md/..", "a.md/.."}) {
    auto result = inside(dir.path(), path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), path + " isn't a note in the cortex");
  }
}

TEST(NotePath, LinksThatLeaveTheCortexAreRefused) {
  testkit::TempDir dir;
  auto cortex = dir / "cortex";
  fs::create_directories(cortex / "Real");
  fs::create_directories(dir / "outside");
  testkit::write_file(dir / "outside/secret.md", "x");
  fs::create_symlink(dir / "outside", cortex / "Away");
  fs::create_symlink(dir / "outside/secret.md", cortex / "secret.md");
  fs::create_symlink("Real", cortex / "Alias");

  EXPECT_EQ(inside(cortex, "Away/secret.md").error(), "Away/secret.md isn't a note in the cortex");
  EXPECT_EQ(inside(cortex, "Away/new.md").error(), "Away/new.md isn't a note in the cortex");
  EXPECT_EQ(inside(cortex, "secret.md").error(), "secret.md isn't a note in the cortex");
  // A link that stays inside is fine, and so is a note that does not exist yet.
  EXPECT_TRUE(inside(cortex, "Alias/a.md").has_value());
  EXPECT_TRUE(inside(cortex, "New/Folder/a.md").has_value());
}

TEST(NotePath, ACortexThatIsALinkItselfStillHoldsItsNotes) {
  testkit::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "cortex");
  EXPECT_EQ(inside(dir / "cortex", "a.md").value(), dir / "cortex" / "a.md");
}

TEST(NotePath, FoldersAreCheckedAsTheirProbeNote) {
  testkit::TempDir dir;
  EXPECT_EQ(folder_inside(dir.path(), "").value(), dir.path());
  EXPECT_EQ(folder_inside(dir.path(), "Templates").value(), dir / "Templates");
  EXPECT_EQ(folder_inside(dir.path(), "a/../b").error(), "a/../b/x.md isn't a note in the cortex");
  EXPECT_EQ(folder_inside(dir.path(), "/etc").error(), "/etc/x.md isn't a note in the cortex");
}

}  // namespace

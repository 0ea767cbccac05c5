// The check that a page's note path names a Markdown note inside the cortex.
#include "tray/note_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "permissions.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using plasketon_tray::quick::folder_inside;
using plasketon_tray::quick::inside;

// Each path is refused, and the refusal names it as it was given.
void expect_refused(const fs::path& cortex, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto result = inside(cortex, path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), path + " isn't a note in the cortex");
  }
}

TEST(NotePath, AcceptsPlainMarkdownNotesJoinedToTheCortex) {
  testkit::TempDir dir;
  struct Case {
    std::string path, joined;
  };
  for (const auto& [path, joined] :
       {Case{"a.md", "a.md"}, Case{"Daily/2024-05-01.md", "Daily/2024-05-01.md"}, Case{"a/./b.md", "a/b.md"},
        Case{"a//b.md", "a/b.md"}, Case{".hidden/a.md", ".hidden/a.md"}, Case{"a.b.md", "a.b.md"}}) {
    auto result = inside(dir.path(), path);
    ASSERT_TRUE(result.has_value()) << path << ": " << result.error();
    EXPECT_EQ(*result, dir.path() / joined) << path;
  }
}

TEST(NotePath, RefusesEverythingElseNamingThePathAsGiven) {
  testkit::TempDir dir;
  expect_refused(dir.path(), {"/a.md", "./a.md", "../a.md", "a/../b.md", "a.MD", "a.txt", ".md", "a", "", "a/..", "/",
                              "..md/..", "a.md/.."});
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

  expect_refused(cortex, {"Away/secret.md", "Away/new.md", "secret.md"});
  // A link that stays inside is fine, and so is a note that does not exist yet.
  EXPECT_TRUE(inside(cortex, "Alias/a.md").has_value());
  EXPECT_TRUE(inside(cortex, "New/Folder/a.md").has_value());
}

TEST(NotePath, DanglingLinksAreJudgedByWhereTheyPoint) {
  // Writing through a link whose target does not exist creates that target: one that points
  // out of the cortex is an escape like any other; one that stays inside is a note.
  testkit::TempDir dir;
  auto cortex = dir / "cortex";
  fs::create_directories(cortex);
  fs::create_symlink(dir / "outside/new.md", cortex / "away.md");
  fs::create_symlink("../outside/other.md", cortex / "relative.md");
  fs::create_symlink(dir / "gone", cortex / "GoneFolder");
  fs::create_symlink("Later/b.md", cortex / "later.md");
  fs::create_symlink("loop.md", cortex / "loop.md");

  expect_refused(cortex, {"away.md", "relative.md", "GoneFolder/a.md"});
  EXPECT_EQ(inside(cortex, "later.md").value(), cortex / "later.md");
  // A loop cannot be resolved but leads nowhere outside: the engine reports it.
  EXPECT_EQ(inside(cortex, "loop.md").value(), cortex / "loop.md");
}

TEST(NotePath, APathThatCannotBeResolvedIsNoEscape) {
  // The check refuses escapes only; a path it cannot resolve is left to the engine, which meets
  // the same failure and says so.
  testkit::TempDir dir;
  auto cortex = dir / "cortex";
  fs::create_directories(cortex / "Closed/Deeper");
  fs::create_directories(dir / "outside");
  testkit::write_file(cortex / "file.md", "x");
  fs::create_symlink(dir / "outside", cortex / "Away");
  const std::string long_name = std::string(300, 'n') + ".md";
  fs::permissions(cortex / "Closed", fs::perms::none);
  fs::permissions(dir / "outside", fs::perms::none);
  {
    testkit::PermissionsBind bind;
    for (const std::string& path :
         std::vector<std::string>{long_name, "Closed/a.md", "Closed/Deeper/a.md", "file.md/a.md"}) {
      auto result = inside(cortex, path);
      ASSERT_TRUE(result.has_value()) << path << ": " << result.error();
      EXPECT_EQ(*result, cortex / path);
    }
    EXPECT_EQ(folder_inside(cortex, "Closed").value(), cortex / "Closed");
    // Through a link out of the cortex, a failure further on is still an escape.
    EXPECT_EQ(inside(cortex, "Away/a.md").error(), "Away/a.md isn't a note in the cortex");
  }
  fs::permissions(cortex / "Closed", fs::perms::owner_all);
  fs::permissions(dir / "outside", fs::perms::owner_all);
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

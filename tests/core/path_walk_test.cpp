// Walking paths: components, where links lead, and one path within another.
#include "core/path_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace path_walk = plasketon_core::path_walk;
using Stop = path_walk::Resolved::Stop;

TEST(PathWalk, ComponentsAsPathRulesGiveThem) {
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"a", {"a"}},
      {"a//b/", {"a", "b"}},
      {"/a/./b", {"/", "a", "b"}},
      {"./a", {".", "a"}},
      {"a/../b", {"a", "..", "b"}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path_walk::components(path), expected) << path;
}

TEST(PathWalk, WithinAndBelowCompareWholeComponents) {
  EXPECT_TRUE(path_walk::within("/a/b", "/a/b"));
  EXPECT_TRUE(path_walk::within("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_walk::within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_walk::within("/a", "/a/b"));
  EXPECT_FALSE(path_walk::below("/a/b", "/a/b"));
  EXPECT_TRUE(path_walk::below("/a/b/c", "/a/b"));
}

TEST(PathWalk, ResolveFollowsLinksAndSaysWhereItStopped) {
  testkit::TempDir dir;
  const auto real = path_walk::resolve(dir.path()).reached;
  fs::create_directories(dir / "real");
  fs::create_symlink("real", dir / "alias");
  fs::create_symlink(dir / "gone" / "x", dir / "dangling");
  fs::create_symlink("loop", dir / "loop");
  testkit::write_file(dir / "file", "x");

  auto alias = path_walk::resolve(dir / "alias" / "a" / ".." / "b");
  EXPECT_EQ(alias.stop, Stop::none);
  EXPECT_EQ(alias.reached, real / "real" / "b");
  auto dangling = path_walk::resolve(dir / "dangling");
  EXPECT_EQ(dangling.stop, Stop::none);
  EXPECT_EQ(dangling.reached, real / "gone" / "x");
  auto loop = path_walk::resolve(dir / "loop" / "a");
  EXPECT_EQ(loop.stop, Stop::too_many_links);
  auto through_file = path_walk::resolve(dir / "file" / "a");
  EXPECT_EQ(through_file.stop, Stop::unreadable);
  EXPECT_EQ(through_file.reached, real / "file");
}

}  // namespace

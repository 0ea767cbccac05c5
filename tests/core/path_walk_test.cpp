// Walking paths: components, where links lead, and one path within another.
#include "core/path_walk.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace path_walk = plasketon_core::path_walk;
using Stop = path_walk::Resolved::Stop;

// Repeated and trailing slashes produce no component. A leading "/" becomes its own component, and
// "." and ".." are kept literally, not resolved.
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

// Comparison is by whole components, not string prefix, so "/a/bc" is not within "/a/b", and a
// trailing slash on the parent is ignored. within accepts equal paths, while below requires a
// strict descendant.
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
  // Expected paths are built from the resolved temporary folder, so they still match when that
  // folder's own path passes through links.
  const auto real = path_walk::resolve(dir.path()).reached;
  fs::create_directories(dir / "real");
  fs::create_symlink("real", dir / "alias");
  fs::create_symlink(dir / "gone" / "x", dir / "dangling");
  // The link points at itself, so following it never ends.
  fs::create_symlink("loop", dir / "loop");
  testkit::write_file(dir / "file", "x");

  // The alias is followed before ".." is applied, so "a/.." cancels inside real. Neither a nor b
  // needs to exist.
  auto alias = path_walk::resolve(dir / "alias" / "a" / ".." / "b");
  EXPECT_EQ(alias.stop, Stop::none);
  EXPECT_EQ(alias.reached, real / "real" / "b");
  // A dangling link is not an error: the walk reports the path the link names, even though nothing
  // is there.
  auto dangling = path_walk::resolve(dir / "dangling");
  EXPECT_EQ(dangling.stop, Stop::none);
  EXPECT_EQ(dangling.reached, real / "gone" / "x");
  auto loop = path_walk::resolve(dir / "loop" / "a");
  EXPECT_EQ(loop.stop, Stop::too_many_links);
  // Walking through a regular file stops as unreadable, with reached set to the last component
  // that did resolve.
  auto through_file = path_walk::resolve(dir / "file" / "a");
  EXPECT_EQ(through_file.stop, Stop::unreadable);
  EXPECT_EQ(through_file.reached, real / "file");
}

// The kernel's open beneath a folder and the walk that stands in for it where the kernel lacks
// it: the same answers to the same paths.
struct Opener {
  const char* name;
  std::function<std::expected<plasketon_core::Fd, std::error_code>(int, std::string_view, int, mode_t)> open;
};
// Every case below runs once per entry here, so both openers must give identical answers.
const Opener kOpeners[] = {
    {"open_beneath", [](int b, std::string_view p, int f, mode_t m) { return path_walk::open_beneath(b, p, f, m); }},
    {"open_beneath_walk",
     [](int b, std::string_view p, int f, mode_t m) { return path_walk::open_beneath_walk(b, p, f, m); }},
};

// Both overloads return 0 when stat fails. Comparing inodes identifies a file whatever path
// reached it.
ino_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(PathWalk, OpensBeneathAFolderOnlyWhatLiesInIt) {
  testkit::TempDir dir;
  const auto base = dir / "base";
  fs::create_directories(base / "real" / "deep");
  fs::create_directories(dir / "outside");
  testkit::write_file(base / "real" / "a.md", "a");
  testkit::write_file(dir / "outside" / "secret.md", "s");
  fs::create_symlink("real", base / "alias");
  fs::create_symlink("../a.md", base / "real" / "deep" / "up.md");
  fs::create_symlink("../outside", base / "out");
  // Absolute link targets are refused even when they lead back inside the base, as
  // absolute-inside.md shows. The magic link into /proc is refused the same way.
  fs::create_symlink(dir / "outside" / "secret.md", base / "absolute.md");
  fs::create_symlink(base / "real" / "a.md", base / "absolute-inside.md");
  fs::create_symlink("loop.md", base / "loop.md");
  fs::create_symlink("/proc/self/fd/0", base / "magic");
  const plasketon_core::Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  // An empty opens means the path must be refused with that errno. An empty path, or one that
  // climbs back with "..", opens the base folder itself.
  struct Case {
    std::string path;
    fs::path opens;  // empty: refused with `error`
    int error = 0;
  } cases[] = {
      {"real/a.md", base / "real" / "a.md"},
      {"alias/a.md", base / "real" / "a.md"},
      {"real/deep/up.md", base / "real" / "a.md"},
      {"real/../real/./a.md", base / "real" / "a.md"},
      {"", base},
      {"real/..", base},
      {"..", {}, EXDEV},
      {"real/../../outside/secret.md", {}, EXDEV},
      {"out/secret.md", {}, EXDEV},
      {"absolute.md", {}, EXDEV},
      {"absolute-inside.md", {}, EXDEV},
      {"/etc/hostname", {}, EXDEV},
      {"magic", {}, EXDEV},
      {"loop.md", {}, ELOOP},
      {"gone.md", {}, ENOENT},
      {"real/a.md/x", {}, ENOTDIR},
  };
  for (const auto& opener : kOpeners) {
    for (const auto& c : cases) {
      auto opened = opener.open(folder.get(), c.path, O_RDONLY, 0);
      if (c.opens.empty()) {
        ASSERT_FALSE(opened.has_value()) << opener.name << " " << c.path;
        EXPECT_EQ(opened.error().value(), c.error) << opener.name << " " << c.path << ": " << opened.error().message();
      } else {
        ASSERT_TRUE(opened.has_value()) << opener.name << " " << c.path << ": " << opened.error().message();
        EXPECT_EQ(inode_of(opened->get()), inode_of(c.opens)) << opener.name << " " << c.path;
      }
    }
    // Creating through a dangling link inside makes its target; one leading out makes nothing.
    fs::remove(base / "later.md");
    fs::create_symlink("real/later.md", base / "later.md");
    fs::create_symlink("../outside/made.md", base / "away.md");
    // O_CREAT through a dangling link inside the base creates the link's target, real/later.md.
    EXPECT_TRUE(opener.open(folder.get(), "later.md", O_WRONLY | O_CREAT, 0600).has_value()) << opener.name;
    EXPECT_TRUE(fs::is_regular_file(base / "real" / "later.md")) << opener.name;
    EXPECT_FALSE(opener.open(folder.get(), "away.md", O_WRONLY | O_CREAT, 0600).has_value()) << opener.name;
    EXPECT_FALSE(fs::exists(dir / "outside" / "made.md")) << opener.name;
    // Removing the created target and the outward link leaves the next opener facing the same
    // setup.
    fs::remove(base / "real" / "later.md");
    fs::remove(base / "away.md");
  }
}

// A folder on the way swapped again and again with a link out of the base: every open lands in
// the base, none outside it.
TEST(PathWalk, AFolderSwappedForALinkNeverLeadsAnOpenOut) {
  testkit::TempDir dir;
  const auto base = dir / "base";
  fs::create_directories(base / "sub");
  fs::create_directories(dir / "outside");
  testkit::write_file(base / "sub" / "victim.md", "inside");
  testkit::write_file(dir / "outside" / "victim.md", "outside");
  // RENAME_EXCHANGE atomically swaps the names "sub" and "link". At any moment "sub" is therefore
  // either the real folder or a link to outside.
  fs::create_symlink("../outside", base / "link");
  // Taken before the swapping starts, while the outside file sits at its original path.
  const ino_t outside = inode_of(dir / "outside" / "victim.md");
  const plasketon_core::Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Ended (and joined) however the test ends.
  std::jthread swapping([&](std::stop_token stop) {
    // The return value is ignored; the swap is retried until the test asks the thread to stop.
    while (!stop.stop_requested())
      ::renameat2(AT_FDCWD, (base / "sub").c_str(), AT_FDCWD, (base / "link").c_str(), RENAME_EXCHANGE);
  });
  for (const auto& opener : kOpeners) {
    int opened = 0;
    for (int round = 0; round < 2000; ++round) {
      auto file = opener.open(folder.get(), "sub/victim.md", O_RDONLY, 0);
      // Refusals are expected whenever an open meets "sub" as the outward link; only opens that
      // succeed are checked.
      if (!file) continue;
      ++opened;
      ASSERT_NE(inode_of(file->get()), outside) << opener.name << " opened the file outside in round " << round;
    }
    // At least one success shows the race did not simply make every open fail.
    EXPECT_GT(opened, 0) << opener.name;
  }
  swapping.request_stop();
  swapping.join();
}

}  // namespace

// The recent-notes listing over real folders in a temporary cortex.
#include "tray/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "permissions.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using plasketon_tray::quick::list;
using plasketon_tray::quick::Listed;

// Writes a note and sets its modification time to seconds (and nanoseconds) past the epoch.
void note(const fs::path& path, std::int64_t seconds, std::int64_t nanos = 0) {
  // Creates the parent folders first, so a nested note can be written in one call.
  fs::create_directories(path.parent_path());
  testkit::write_file(path, "# note\n");
  // utimensat takes the access time and then the modification time; both are set to the same
  // instant, and the listing reads the modification time.
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> paths(const std::vector<Listed>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.path);
  return out;
}

// Wraps list and records a non-fatal failure on error, returning an empty list in that case. An
// empty dir lists the whole cortex, and a limit of 1000 exceeds every note count used here.
std::vector<Listed> listed(const fs::path& cortex, std::string_view dir = "", std::uint64_t limit = 1000) {
  auto result = list(cortex, dir, limit);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(std::vector<Listed>{});
}

// Each test gets a fresh temporary folder. The cortex "Notes" exists only once a note is written
// into it, so a test can also see a missing cortex.
class Listing : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  fs::path cortex = dir / "Notes";
};

// Notes are ordered newest first by modification time. The title is the file name without its
// final ".md", so "x.b.md" becomes "x.b".
TEST_F(Listing, NewestFirstWithPathTitleAndMilliseconds) {
  note(cortex / "a.md", 1000);
  note(cortex / "Projects/b.md", 3000, 987654321);
  note(cortex / "Projects/facts/c.md", 2000);
  note(cortex / "x.b.md", 1500);

  auto notes = listed(cortex);
  ASSERT_EQ(paths(notes), (std::vector<std::string>{"Projects/b.md", "Projects/facts/c.md", "x.b.md", "a.md"}));
  EXPECT_EQ(notes[0].title, "b");
  // 3000 s plus 987654321 ns becomes 3000987 ms: the nanoseconds are cut to whole milliseconds,
  // not rounded.
  EXPECT_EQ(notes[0].modified, 3000987u);
  EXPECT_EQ(notes[2].title, "x.b");
  EXPECT_EQ(notes[3].modified, 1000000u);
  // The JSON keeps the keys in the order path, title, modified.
  EXPECT_EQ(plasketon_core::json::compact(notes[0]).value(),
            R"({"path":"Projects/b.md","title":"b","modified":3000987})");
}

TEST_F(Listing, LeavesOutReservedFoldersHiddenEntriesLinksAndOtherFiles) {
  note(cortex / "keep.md", 10);
  note(cortex / "facts/a.md", 20);
  note(cortex / "decisions/a.md", 20);
  note(cortex / "memory/a.md", 20);
  note(cortex / "Memory/kept.md", 11);  // case matters
  note(cortex / ".hidden.md", 20);
  note(cortex / ".trash/a.md", 20);
  note(cortex / "a/.sub/b.md", 20);
  note(cortex / "a.MD", 20);
  note(cortex / "a.markdown", 20);
  note(cortex / ".md", 20);
  note(cortex / "plain.txt", 20);
  fs::create_directories(cortex / "empty.md");
  fs::create_symlink(cortex / "keep.md", cortex / "l.md");
  fs::create_symlink(cortex / "Memory", cortex / "linked");

  EXPECT_EQ(paths(listed(cortex)), (std::vector<std::string>{"Memory/kept.md", "keep.md"}));
}

// The dot rule applies only below the root; the cortex's own name is not judged.
TEST_F(Listing, AHiddenCortexIsStillWalked) {
  auto hidden = dir / ".notes";
  note(hidden / "a.md", 5);
  EXPECT_EQ(paths(listed(hidden)), std::vector<std::string>{"a.md"});
}

// "Templates", "Templates/" and "Templates/./" all name the same folder. Paths stay relative to
// the cortex, not to the folder. The order is by time: b at 6, a at 5, c at 4.
TEST_F(Listing, AFolderListsItsNotesWithPathsFromTheCortex) {
  note(cortex / "Templates/a.md", 5);
  note(cortex / "Templates/Deep/b.md", 6);
  note(cortex / "Templates/facts/c.md", 4);  // only the cortex's own facts folder is left out
  note(cortex / "other.md", 7);
  auto want = std::vector<std::string>{"Templates/Deep/b.md", "Templates/a.md", "Templates/facts/c.md"};
  EXPECT_EQ(paths(listed(cortex, "Templates")), want);
  EXPECT_EQ(paths(listed(cortex, "Templates/")), want);
  EXPECT_EQ(paths(listed(cortex, "Templates/./")), want);
  EXPECT_EQ(listed(cortex, "Templates")[1].title, "a");
  EXPECT_EQ(paths(listed(cortex, "Templates/Deep")), std::vector<std::string>{"Templates/Deep/b.md"});
  // A walk that starts at a note finds that note alone.
  EXPECT_EQ(paths(listed(cortex, "other.md")), std::vector<std::string>{"other.md"});
}

// A reserved root, a missing folder and a missing cortex each give an empty list rather than an
// error.
TEST_F(Listing, EmptyForAReservedRootAMissingFolderAndAMissingCortex) {
  note(cortex / "facts/a.md", 5);
  EXPECT_TRUE(listed(cortex, "facts").empty());
  EXPECT_TRUE(listed(cortex, "nowhere").empty());
  EXPECT_TRUE(listed(dir / "no-cortex").empty());
}

// A relative link that resolves inside the cortex is walked, and the paths keep the link's name
// rather than the target's.
TEST_F(Listing, ARootThatIsALinkInsideTheCortexIsFollowed) {
  note(cortex / "Real/a.md", 5);
  fs::create_symlink("Real", cortex / "Alias");
  EXPECT_EQ(paths(listed(cortex, "Alias")), std::vector<std::string>{"Alias/a.md"});
}

// Absolute paths, "..", a ".." anywhere, a leading "." and a link that leads outside are all
// refused. The error names the given folder joined with "x.md".
TEST_F(Listing, RefusesFoldersOutsideTheCortex) {
  fs::create_directories(cortex);
  note(dir / "outside/secret.md", 5);
  fs::create_symlink(dir / "outside", cortex / "out");
  struct Case {
    std::string dir, named;
  };
  for (const auto& [given, named] : {Case{"/abs", "/abs/x.md"}, Case{"..", "../x.md"}, Case{"a/../b", "a/../b/x.md"},
                                     Case{".", "./x.md"}, Case{"out", "out/x.md"}}) {
    auto result = list(cortex, given, 10);
    ASSERT_FALSE(result.has_value()) << given;
    EXPECT_EQ(result.error(), named + " isn't a note in the cortex");
  }
}

// All eleven notes under one/ share 100 s, while new.md at 200 s goes first. The rest must follow
// the file system's own walk order, which recursive_directory_iterator reproduces here. A limit of
// 3 keeps the first three, and a limit of 0 gives nothing.
TEST_F(Listing, EqualTimesKeepTheWalkOrderAndTheLimitCuts) {
  for (auto name : {"a", "b", "c", "d", "e", "f", "g", "h"}) note(cortex / "one" / (std::string(name) + ".md"), 100);
  for (auto name : {"p", "q", "r"}) note(cortex / "one/two" / (std::string(name) + ".md"), 100);
  note(cortex / "new.md", 200);
  // The walk's order: depth first, each folder's entries as the system lists them.
  std::vector<std::string> walk{"new.md"};
  for (auto it = fs::recursive_directory_iterator(cortex); it != fs::recursive_directory_iterator(); ++it) {
    // Folders are skipped, and new.md is skipped because it is already at the front.
    if (it->is_regular_file() && it->path().filename() != "new.md") {
      walk.push_back(it->path().lexically_relative(cortex).string());
    }
  }
  EXPECT_EQ(paths(listed(cortex)), walk);
  EXPECT_EQ(paths(listed(cortex, "", 3)), std::vector<std::string>(walk.begin(), walk.begin() + 3));
  EXPECT_TRUE(listed(cortex, "", 0).empty());
}

TEST_F(Listing, EqualTimesAcrossManyFoldersKeepTheWalkOrder) {
  // Folders three levels deep, walked on several threads, most notes sharing one of two times:
  // the list is the walk's order sorted by time alone, whatever the limit cuts.
  for (int i = 0; i < 400; ++i) {
    // Folders come from i%5, i%4 and i%6, and every ninth note sits one level higher, in the b
    // folder. Notes with i%13 == 0 get 500 s. For example, i=13 goes to a3/b1/c1/n13.md at 500 s.
    auto folder =
        cortex / ("a" + std::to_string(i % 5)) / ("b" + std::to_string(i % 4)) / ("c" + std::to_string(i % 6));
    note((i % 9 == 0 ? folder.parent_path() : folder) / ("n" + std::to_string(i) + ".md"), i % 13 == 0 ? 500 : 100);
  }
  std::vector<std::pair<std::int64_t, std::string>> walk;
  for (auto it = fs::recursive_directory_iterator(cortex); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    struct stat info {};
    ASSERT_EQ(::stat(it->path().c_str(), &info), 0);
    walk.emplace_back(info.st_mtim.tv_sec, it->path().lexically_relative(cortex).string());
  }
  // The sort compares seconds only and is stable, so among equal times the walk order is kept.
  std::stable_sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> want;
  for (const auto& [seconds, path] : walk) want.push_back(path);
  ASSERT_EQ(want.size(), 400u);
  // Among 0..399 the multiples of 13 (0 to 390) number 31. So a limit of 31 takes exactly the 500
  // s notes, and 30 cuts one of them off.
  for (std::uint64_t limit : {1u, 30u, 31u, 60u, 217u, 400u, 1000u}) {
    auto front = std::vector<std::string>(
        want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, want.size())));
    EXPECT_EQ(paths(listed(cortex, "", limit)), front) << "limit " << limit;
  }
}

TEST_F(Listing, EveryLimitGivesTheFrontOfTheWholeList) {
  // Many notes over a few folders, with times that repeat: whatever the limit, the list is the
  // front of the whole list, newest first and equal times in walk order.
  for (int i = 0; i < 300; ++i) {
    // The seconds are 1000 plus (i*37)%11, and odd i adds half a second. For example, i=1 gives
    // 1004 s plus 0.5 s, so modified is 1004500.
    note(cortex / ("f" + std::to_string(i % 7)) / ("sub" + std::to_string(i % 3)) / (std::to_string(i) + ".md"),
         1000 + (i * 37) % 11, (i % 2) * 500'000'000);
  }
  auto all = listed(cortex);
  ASSERT_EQ(all.size(), 300u);
  // The comparison uses greater-than, so this checks that modified never increases along the list.
  EXPECT_TRUE(
      std::is_sorted(all.begin(), all.end(), [](const Listed& a, const Listed& b) { return a.modified > b.modified; }));
  auto whole = paths(all);
  // 301 exceeds the 300 notes, so that limit yields the whole list.
  for (std::uint64_t limit : {1u, 2u, 17u, 60u, 299u, 300u, 301u}) {
    auto front = std::vector<std::string>(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, whole.size())));
    EXPECT_EQ(paths(listed(cortex, "", limit)), front) << "limit " << limit;
  }
}

// 0xFF is never valid UTF-8, so both path and title carry U+FFFD (bytes EF BF BD) in its place.
TEST_F(Listing, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  note(cortex / "bad\xff.md", 5);
  auto notes = listed(cortex);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].path, "bad\xEF\xBF\xBD.md");
  EXPECT_EQ(notes[0].title, "bad\xEF\xBF\xBD");
}

TEST_F(Listing, UnreadableFoldersAreLeftOutWithTheirNotes) {
  note(cortex / "open/a.md", 5);
  note(cortex / "closed/b.md", 6);
  note(cortex / "closed/deeper/c.md", 7);
  // With every permission removed, closed and everything below it, including deeper/c.md, drop out
  // of the whole-cortex walk.
  fs::permissions(cortex / "closed", fs::perms::none);
  testkit::PermissionsBind bind;  // root too is kept out of the folder
  EXPECT_EQ(paths(listed(cortex)), std::vector<std::string>{"open/a.md"});
  // An unreadable folder asked for by name, or a folder below it, lists nothing: no error.
  EXPECT_TRUE(listed(cortex, "closed").empty());
  EXPECT_TRUE(listed(cortex, "closed/deeper").empty());
}

TEST_F(Listing, BeforeTheEpochIsLeftOut) {
  // A time 100 s before the epoch drops the note entirely; it is not listed with a modified value
  // of zero.
  note(cortex / "old.md", -100);
  note(cortex / "new.md", 100);
  EXPECT_EQ(paths(listed(cortex)), std::vector<std::string>{"new.md"});
}

}  // namespace

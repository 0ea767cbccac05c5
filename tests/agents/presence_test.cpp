/*
 * Tests the presence folder reader: parse_rfc3339 turns timestamps into Instants, and live lists
 * the records in a folder whose seen time is no more than 60 seconds before a given now, deleting
 * files it cannot use or finds stale. Each test fills a TempDir with files made by record, calls
 * live with the fixed kNow or with the real clock, and then checks both the returned pids and
 * which files are left on disk. Records come as JSON objects or as positional arrays, and the
 * expected order is by the bytes of started, then by pid.
 */
#include "agents/presence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "permissions.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace presence = plasketon_agents::presence;
using presence::Instant;
using testkit::TempDir;
using testkit::write_file;

// Every freshness case below is measured against this instant: 09:59:00Z is exactly 60 s before it
// and still live, while 09:58:59Z is 61 s before it and stale.
const Instant kNow = *presence::parse_rfc3339("2026-05-01T10:00:00Z");

// Fills all seven fields that every object record needs. started and client have defaults, so most
// cases vary only pid and seen. The braces are doubled because fmt would otherwise read them as
// replacement fields.
std::string record(unsigned pid, const std::string& seen, const std::string& started = "2026-05-01T09:00:00Z",
                   const std::string& client = "claude") {
  // The pid is written as a bare number. The other fields go inside quotes unescaped, so callers
  // pass text that needs no escaping.
  return fmt::format(
      R"({{"pid":{},"client":"{}","version":"1","exe":"/bin/a","cortex":"/c","started":"{}","seen":"{}"}})", pid,
      client, started, seen);
}

// Keeps the order live returned, so comparing the result with a vector checks the ordering as well
// as the members.
std::vector<unsigned> pids(const std::vector<presence::Presence>& list) {
  std::vector<unsigned> out;
  for (const auto& p : list) out.push_back(p.pid);
  return out;
}

// Offsets are taken away to reach UTC: 12:00+02:00 and 07:30-02:30 both land on 10:00Z. Lowercase
// t and z are accepted. Digits past the ninth fractional place are dropped, so .123456789123 gives
// 123456789 ns.
TEST(PresenceTime, Rfc3339Forms) {
  using std::chrono::sys_days;
  const Instant ten = Instant(sys_days(std::chrono::year(2026) / 5 / 1)) + 10h;
  EXPECT_EQ(presence::parse_rfc3339("2026-05-01T12:00:00+02:00"), ten);
  EXPECT_EQ(presence::parse_rfc3339("2026-05-01T07:30:00-02:30"), ten);
  EXPECT_EQ(presence::parse_rfc3339("2026-05-01t10:00:00z"), ten);
  EXPECT_EQ(presence::parse_rfc3339("2026-05-01T10:00:00.5Z"), ten + 500ms);
  EXPECT_EQ(presence::parse_rfc3339("2026-05-01T10:00:00.123456789123Z"), ten + 123456789ns);
  // The last second of year 9999 compares equal to Instant::max().
  EXPECT_EQ(presence::parse_rfc3339("9999-12-31T23:59:59Z"), Instant::max());
  // Refused: no time, no offset, no seconds, a day or hour that does not exist, an offset without
  // its colon, a dot with no digits, a space at either end, and the empty string.
  for (const char* bad : {"2026-05-01", "2026-05-01T10:00:00", "2026-05-01T10:00Z", "soon", "2026-02-30T10:00:00Z",
                          "2026-05-01T24:00:00Z", "2026-05-01T10:00:00+0200", "2026-05-01T10:00:00.Z",
                          "2026-05-01T10:00:00Z ", " 2026-05-01T10:00:00Z", ""}) {
    EXPECT_EQ(presence::parse_rfc3339(bad), std::nullopt) << bad;
  }
}

TEST(PresenceLive, FreshnessBoundaryAndTimeZones) {
  TempDir dir;
  write_file(dir / "exact.json", record(1, "2026-05-01T09:59:00Z"));           // 60 s: live
  write_file(dir / "stale.json", record(2, "2026-05-01T09:58:59Z"));           // 61 s: stale
  write_file(dir / "nano.json", record(3, "2026-05-01T09:58:59.999999999Z"));  // 60 s and 1 ns: stale
  write_file(dir / "future.json", record(4, "2026-05-01T11:00:00Z"));          // an hour ahead: live
  write_file(dir / "offset.json", record(5, "2026-05-01T12:00:00+02:00"));     // 10:00 UTC: live
  write_file(dir / "west.json", record(6, "2026-05-01T07:58:00-02:00"));       // 09:58 UTC: stale
  // live deletes stale files as it goes, which is why the checks below look at the disk as well as
  // at the result.
  const auto live = presence::live(dir.path(), kNow);
  EXPECT_EQ(pids(live), (std::vector<unsigned>{1, 4, 5}));
  for (const char* kept : {"exact.json", "future.json", "offset.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept));
  for (const char* gone : {"stale.json", "nano.json", "west.json"}) EXPECT_FALSE(std::filesystem::exists(dir / gone));
}

TEST(PresenceLive, DeletesUnusableFilesAndLeavesOthers) {
  TempDir dir;
  const std::string fresh = "2026-05-01T10:00:00Z";
  // listed means the pid appears in live's result and kept means the file is still on disk
  // afterwards. A .json file that cannot be used is deleted whatever the reason. Files with any
  // other name are left alone even when they hold junk. The array form is accepted with exactly
  // ten or eleven elements, in the order pid, client, client_info, version, exe, cortex, cwd,
  // started, seen, last_call, via. For negative.json, index 7 of record(0, ...) is the 0 after
  // "pid":, so the replace makes the pid -1.
  const struct {
    const char* name;
    std::string text;
    bool listed;
    bool kept;
  } cases[] = {
      {"empty.json", "", false, false},
      {"blank.json", " \n\t ", false, false},
      {"broken.json", "{\"pid\":", false, false},
      {"no-started.json", R"({"pid":9,"client":"c","version":"1","exe":"e","cortex":"c","seen":")" + fresh + "\"}",
       false, false},
      {"negative.json", record(0, fresh).replace(7, 1, "-1"), false, false},
      {"bad-seen.json", record(9, "yesterday"), false, false},
      {"no-offset.json", record(9, "2026-05-01T10:00:00"), false, false},
      {"not-utf8.json", "{\"pid\":9,\"client\":\"\xFF\"}", false, false},
      {"bom.json", "\xEF\xBB\xBF" + record(9, fresh), false, false},
      {"nine.json", R"([7,"c",null,"1","e","c",null,"s",")" + fresh + "\"]", false, false},
      {"ten.json", R"([10,"c",null,"1","e","c",null,"s",")" + fresh + "\",null]", true, true},
      {"eleven.json", R"([11,"c","i","1","e","c","/w","s",")" + fresh + "\",\"x\",\"v\"]", true, true},
      {"twelve.json", R"([12,"c","i","1","e","c","/w","s",")" + fresh + "\",\"x\",\"v\",1]", false, false},
      {"a.b.json", record(13, fresh), true, true},
      {".a.json", record(14, fresh), true, true},
      {"extra.json", record(15, fresh).insert(1, R"("unknown":[1,2],)"), true, true},
      {"nulls.json", record(16, fresh).insert(1, R"("client_info":null,"cwd":null,"last_call":null,"via":null,)"), true,
       true},
      {"notes.txt", "junk", false, true},
      {"x.JSON", "junk", false, true},
      {".json", "junk", false, true},
      {"x.json.tmp", "junk", false, true},
      {"nodot", "junk", false, true},
  };
  // Each case writes its own text, including the empty and blank ones, so a file exists for each
  // of them before the walk.
  for (const auto& c : cases) write_file(dir / c.name, c.text);
  // A folder whose name ends in .json is neither read nor removed, as the is_directory check below
  // shows.
  std::filesystem::create_directory(dir / "x.json");

  const auto live = presence::live(dir.path(), kNow);
  // Ordered by started: the object records ("2026-...") before the array records ("s").
  EXPECT_EQ(pids(live), (std::vector<unsigned>{13, 14, 15, 16, 10, 11}));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.kept) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x.json"));

  // Asserted first so that the indexing below stays in range. By the order 13, 14, 15, 16, 10, 11,
  // index 3 is nulls.json, index 4 is ten.json and index 5 is eleven.json.
  ASSERT_EQ(live.size(), 6u);
  const auto& ten = live[4];
  // ten.json has only ten elements and its last one, last_call, is null, so via is absent
  // altogether.
  EXPECT_EQ(ten.via, std::nullopt);
  const auto& eleven = live[5];
  EXPECT_EQ(eleven.client_info, "i");
  EXPECT_EQ(eleven.cwd, "/w");
  EXPECT_EQ(eleven.last_call, "x");
  EXPECT_EQ(eleven.via, "v");
  // Explicit JSON nulls for the optional fields read the same as leaving them out.
  const auto& nulls = live[3];
  EXPECT_EQ(nulls.client_info, std::nullopt);
  EXPECT_EQ(nulls.via, std::nullopt);
}

TEST(PresenceLive, WhatIsNotARegularFileOrTooLargeIsUnreadableAndDeleted) {
  // Anything can sit in the folder: none of it holds the walk up or is read whole, and each is
  // deleted (the link, not what it points to) like any unreadable file.
  TempDir dir;
  TempDir elsewhere;
  const std::string fresh = "2026-05-01T10:00:00Z";
  write_file(dir / "live.json", record(1, fresh));
  // A FIFO would make an ordinary blocking open wait for a writer. It must be refused by its type
  // and never opened for reading.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  std::filesystem::create_symlink("/dev/null", dir / "null.json");
  write_file(dir / "huge.json", "");
  // 300 << 20 is 314572800 bytes, a sparse file that takes almost no disk. Its size alone has to
  // be enough to refuse it.
  std::filesystem::resize_file(dir / "huge.json", std::uintmax_t{300} << 20);
  // One byte over the limit, though it starts with a live record.
  std::string over = record(2, fresh);
  // Pads the record with spaces to kPresenceLimit + 1 bytes, so the content is valid JSON and only
  // the size makes it fail.
  over += std::string(presence::kPresenceLimit + 1 - over.size(), ' ');
  write_file(dir / "over.json", over);
  // At the limit it is read.
  std::string at = record(3, fresh);
  // Exactly kPresenceLimit bytes, which is still accepted.
  at += std::string(presence::kPresenceLimit - at.size(), ' ');
  write_file(dir / "at.json", at);
  // A link to a live record elsewhere is read through; a link to nothing is absent.
  write_file(elsewhere / "target", record(4, fresh));
  std::filesystem::create_symlink(elsewhere / "target", dir / "link.json");
  std::filesystem::create_symlink(elsewhere / "nothing", dir / "dangling.json");

  const auto live = presence::live(dir.path(), kNow);
  EXPECT_EQ(pids(live), (std::vector<unsigned>{1, 3, 4}));
  for (const char* gone : {"fifo.json", "zero.json", "null.json", "huge.json", "over.json", "dangling.json"}) {
    // symlink_status looks at the link itself, so a link that was deleted is not confused with a
    // target that still exists, or with a dangling link that exists only as a link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / gone))) << gone;
  }
  for (const char* kept : {"live.json", "at.json", "link.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  // Deleting a link into the folder must leave the file it points to in place.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "target"));
  EXPECT_TRUE(std::filesystem::exists("/dev/zero"));
}

// started is compared as raw bytes, not as a time. b and c share it, so pid 10 comes before 20.
// The shorter "2026-01-02" sorts before every longer string that starts with it, and a byte above
// 0x7F sorts after the ASCII digits.
TEST(PresenceLive, OrdersByStartedBytesThenPid) {
  TempDir dir;
  const std::string fresh = "2026-05-01T10:00:00Z";
  write_file(dir / "a.json", record(30, fresh, "2026-01-10T00:00:00Z"));
  write_file(dir / "b.json", record(20, fresh, "2026-01-02T00:00:00Z"));
  write_file(dir / "c.json", record(10, fresh, "2026-01-02T00:00:00Z"));
  write_file(dir / "d.json", record(40, fresh, "2026-01-02"));  // a proper prefix sorts first
  write_file(dir / "e.json", record(5, fresh, "\xC3\xA9"));     // bytes above 0x7F sort last
  EXPECT_EQ(pids(presence::live(dir.path(), kNow)), (std::vector<unsigned>{40, 10, 20, 30, 5}));
}

TEST(PresenceLive, ReadsLargeRecordsWhole) {
  // A record longer than one read block (a long working folder) is read whole and kept.
  TempDir dir;
  // 9008 bytes of cwd, more than one read block, so the record comes only from several reads
  // joined together.
  const std::string cwd = "/home/u/" + std::string(9000, 'd');
  write_file(dir / "big.json",
             fmt::format(R"({{"pid":7,"client":"c","version":"1","exe":"/bin/a","cortex":"/c","cwd":"{}",)"
                         R"("started":"2026-05-01T09:00:00Z","seen":"2026-05-01T10:00:00Z"}})",
                         cwd));
  auto live = presence::live(dir.path(), kNow);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].cwd, cwd);
  EXPECT_TRUE(std::filesystem::exists(dir / "big.json"));
}

TEST(PresenceLive, MissingFolderStaysMissing) {
  TempDir dir;
  // Asking for a folder that does not exist gives no records and does not create it.
  EXPECT_TRUE(presence::live(dir / "run", kNow).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "run"));
  write_file(dir / "file", "");
  // A path that names a file rather than a folder also gives an empty list.
  EXPECT_TRUE(presence::live(dir / "file", kNow).empty());
}

// Mode 0555 takes away the write bit, so the stale record cannot be unlinked. live still leaves it
// out of the result and reports nothing.
TEST(PresenceLive, ReadOnlyFolderKeepsStaleFilesQuietly) {
  TempDir dir;
  write_file(dir / "stale.json", record(1, "2026-05-01T09:00:00Z"));
  ::chmod(dir.path().c_str(), 0555);
  {
    testkit::PermissionsBind bind;  // root too may not delete in a read-only folder
    EXPECT_TRUE(presence::live(dir.path(), kNow).empty());
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(std::filesystem::exists(dir / "stale.json"));
}

TEST(PresenceLive, UsesTheCurrentTime) {
  TempDir dir;
  // Cut to whole seconds to match the seconds-only form written below. The record is then fresh as
  // long as live runs within 60 s.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  write_file(dir / "now.json", record(1, fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now)));
  write_file(dir / "old.json", record(2, "2020-01-01T00:00:00Z"));
  // This is the overload without a now argument; the 2020 record can only be dropped if it
  // measures against the present clock.
  EXPECT_EQ(pids(presence::live(dir.path())), (std::vector<unsigned>{1}));
}

}  // namespace

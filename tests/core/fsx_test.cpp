/*
 * Tests the fsx file helpers. JsonFile::read sorts a file into absent, a value, a read error or
 * invalid JSON, and save writes through write_atomic. Further tests cover modes, symbolic links,
 * failures that must leave the old file whole, the UTF-8 check and read_text. The outside
 * namespace covers files that other programs may put in place, such as FIFOs, devices and huge or
 * size-less files: each must be refused promptly. promptly runs a call on a detached thread so
 * that one which hangs fails the test rather than blocking it.
 */
#include "core/fsx.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/utf8.hpp"
#include "permissions.hpp"
#include "testkit.hpp"

namespace prefs_sample {

// A single field whose default is true, so a loaded false can only have come from a file.
struct Prefs {
  bool overlay = true;
  bool operator==(const Prefs&) const = default;
};
// Tells the json library how to read and write Prefs: the record is named "Prefs" and the
// "overlay" key maps to Prefs::overlay through json::defaulted.
constexpr auto json_record(plasketon_core::json::tag<Prefs>) {
  namespace json = plasketon_core::json;
  return json::record<Prefs>("Prefs", json::defaulted("overlay", &Prefs::overlay));
}

}  // namespace prefs_sample

namespace {

namespace fs = std::filesystem;
namespace fsx = plasketon_core::fsx;
using plasketon_core::json::Value;
using prefs_sample::Prefs;

// Names that start with a dot and end in .tmp. The write tests expect none of them to be left
// behind.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits as well as the permission bits.
  return st.st_mode & 07777;
}

// Absent is success with no value, Value is success with one, Read is a failed read, and Invalid
// is text that is not a valid Prefs.
enum class Outcome { Absent, Value, Read, Invalid };

struct ReadCase {
  const char* name;
  std::optional<std::string> bytes;  // none: no file at all
  Outcome outcome;
};

// Text made only of whitespace, Unicode whitespace included, counts as absent. A no-break space
// after the object, a byte order mark or any other extra text makes the file invalid. Bytes that
// are not UTF-8 count as a read error, not as invalid JSON.
const ReadCase kReadCases[] = {
    {"missing", std::nullopt, Outcome::Absent},
    {"zero bytes", "", Outcome::Absent},
    {"spaces and line feeds", "  \n\n \r\n\t", Outcome::Absent},
    {"only no break spaces", "\xC2\xA0\xC2\xA0", Outcome::Absent},
    {"only line separators", "\xE2\x80\xA8", Outcome::Absent},
    {"object", "{\"overlay\": false}\n", Outcome::Value},
    {"byte order mark", "\xEF\xBB\xBF{\"overlay\": false}", Outcome::Invalid},
    {"trailing word", "{\"overlay\": false} yes", Outcome::Invalid},
    {"trailing no break space", "{\"overlay\": false}\xC2\xA0", Outcome::Invalid},
    {"wrong type", "{\"overlay\": 1}", Outcome::Invalid},
    {"not json", "overlay = true", Outcome::Invalid},
    {"not utf8", "{\"overlay\": \"\xFF\"}", Outcome::Read},
};

class JsonFileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonFileRead, Outcome) {
  const ReadCase& c = GetParam();
  testkit::TempDir dir;
  fs::path file = dir / "tray-settings.json";
  if (c.bytes) testkit::write_file(file, *c.bytes);
  auto got = fsx::JsonFile<Prefs>{file}.read();
  switch (c.outcome) {
    case Outcome::Absent:
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_FALSE(got->has_value());
      break;
    case Outcome::Value:
      ASSERT_TRUE(got.has_value()) << got.error().text();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, Prefs{false});
      break;
    case Outcome::Read:
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, fsx::FileError::Kind::Read);
      EXPECT_EQ(got.error().text(), "couldn't read " + file.string() + ": stream did not contain valid UTF-8");
      break;
    case Outcome::Invalid:
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, fsx::FileError::Kind::Invalid);
      EXPECT_EQ(got.error().text(), file.string() + " isn't valid: " + got.error().json.text());
      EXPECT_FALSE(got.error().json.text().empty());
      break;
  }
  // load_or_default gives the value or, in every other case, the default.
  Prefs loaded = fsx::JsonFile<Prefs>{file}.load_or_default();
  // false only for the Value case; every other outcome, errors included, gives the default true.
  EXPECT_EQ(loaded, c.outcome == Outcome::Value ? Prefs{false} : Prefs{true});
}

INSTANTIATE_TEST_SUITE_P(Table, JsonFileRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

TEST(JsonFileRead, FolderInPlaceOfTheFileIsAReadError) {
  testkit::TempDir dir;
  fs::create_directory(dir / "theme.json");
  auto got = fsx::JsonFile<Value>{dir / "theme.json"}.read();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, fsx::FileError::Kind::Read);
  // The system's is_a_directory code is kept on the error.
  EXPECT_EQ(got.error().io.code, std::errc::is_a_directory);
  EXPECT_TRUE(got.error().text().starts_with("couldn't read " + (dir / "theme.json").string() + ": "));
}

TEST(JsonFileRead, AccessDeniedIsAReadError) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a.json", "{}");
  fs::permissions(dir / "a.json", fs::perms::none);
  testkit::PermissionsBind bind;  // root too is denied
  auto got = fsx::JsonFile<Value>{dir / "a.json"}.read();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().io.code, std::errc::permission_denied);
}

// The invalid byte in the path shows up in the message as the replacement character sequence.
TEST(JsonFileRead, PathNotUtf8IsShownWithReplacementCharacter) {
  testkit::TempDir dir;
  fs::path file = dir / "bad\xFFname.json";
  testkit::write_file(file, "nope");
  auto got = fsx::JsonFile<Value>{file}.read();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with((dir / "bad\xEF\xBF\xBDname.json").string() + " isn't valid: "))
      << got.error().text();
}

TEST(JsonFileSave, WritesPrettyJsonWithOrWithoutLineFeed) {
  testkit::TempDir dir;
  // The second argument decides whether a line feed ends the file. Either way the JSON is indented
  // by two spaces.
  ASSERT_TRUE((fsx::JsonFile<Prefs>{dir / "a.json", false}.save(Prefs{true})).has_value());
  EXPECT_EQ(testkit::read_file(dir / "a.json"), "{\n  \"overlay\": true\n}");
  ASSERT_TRUE((fsx::JsonFile<Prefs>{dir / "b.json", true}.save(Prefs{false})).has_value());
  EXPECT_EQ(testkit::read_file(dir / "b.json"), "{\n  \"overlay\": false\n}\n");
  EXPECT_EQ(fsx::JsonFile<Prefs>{dir / "b.json"}.read().value(), Prefs{false});
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A string that is not valid UTF-8 cannot be saved. The error is Invalid and the old file is left
// as it was.
TEST(JsonFileSave, ValueThatCannotBeWrittenIsInvalidAndLeavesTheFile) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a.json", "old");
  auto saved = fsx::JsonFile<Value>{dir / "a.json"}.save(Value("\xFF"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, fsx::FileError::Kind::Invalid);
  EXPECT_EQ(testkit::read_file(dir / "a.json"), "old");
}

TEST(WriteAtomic, CreatesFolderChainAndFileWithUmaskMode) {
  testkit::TempDir dir;
  // With umask 027 a new file gets 0666 & ~027 = 0640 and each new folder gets 0777 & ~027 = 0750,
  // which the checks below expect.
  mode_t old = ::umask(027);
  auto written = fsx::write_atomic(dir / "x/y/z/file.json", "hello");
  ::umask(old);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(testkit::read_file(dir / "x/y/z/file.json"), "hello");
  EXPECT_EQ(mode_of(dir / "x/y/z/file.json"), 0640u);
  EXPECT_EQ(mode_of(dir / "x/y"), 0750u);
  EXPECT_TRUE(temporaries(dir / "x/y/z").empty());
}

TEST(WriteAtomic, KeepsPermissionBitsOfTheTarget) {
  testkit::TempDir dir;
  // Includes setuid (04751) and sticky (01644) modes, which the replacement file must take on too.
  for (mode_t mode : {0600u, 04751u, 01644u}) {
    testkit::write_file(dir / "f", "old");
    ASSERT_EQ(::chmod((dir / "f").c_str(), mode), 0);
    ASSERT_TRUE(fsx::write_atomic(dir / "f", "new").has_value());
    EXPECT_EQ(testkit::read_file(dir / "f"), "new");
    EXPECT_EQ(mode_of(dir / "f"), mode);
  }
}

// The relative link is resolved against its own folder. The target is replaced in place, and no
// temporary is left in either folder.
TEST(WriteAtomic, ThroughRelativeLinkReplacesTheTargetAndKeepsTheLink) {
  testkit::TempDir dir;
  fs::create_directory(dir / "real");
  testkit::write_file(dir / "real/settings.json", "old");
  ::chmod((dir / "real/settings.json").c_str(), 0600);
  fs::create_symlink("real/settings.json", dir / "link.json");
  ASSERT_TRUE(fsx::write_atomic(dir / "link.json", "new").has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(testkit::read_file(dir / "real/settings.json"), "new");
  EXPECT_EQ(mode_of(dir / "real/settings.json"), 0600u);
  EXPECT_TRUE(temporaries(dir / "real").empty());
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(WriteAtomic, ThroughDanglingLinkCreatesTheDestinationAndItsFolder) {
  testkit::TempDir dir;
  // The link points into a folder that does not exist yet. Both that folder and the file are
  // created, and the link stays a link.
  fs::create_symlink(dir / "later/made.json", dir / "link.json");
  ASSERT_TRUE(fsx::write_atomic(dir / "link.json", "x").has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(testkit::read_file(dir / "later/made.json"), "x");
}

// Builds link1 -> link2 -> ... -> linkN -> target.json in dir and returns link1.
fs::path chain(const fs::path& dir, int links) {
  testkit::write_file(dir / "target.json", "old");
  for (int i = links; i >= 1; --i) {
    // Each link names the next one relatively, and the last names target.json, so the whole chain
    // lives in dir.
    fs::path to = i == links ? fs::path("target.json") : fs::path("link" + std::to_string(i + 1));
    fs::create_symlink(to, dir / ("link" + std::to_string(i)));
  }
  return dir / "link1";
}

TEST(WriteAtomic, FollowsAChainOf39Links) {
  testkit::TempDir dir;
  fs::path first = chain(dir.path(), 39);
  ASSERT_TRUE(fsx::write_atomic(first, "new").has_value());
  EXPECT_EQ(testkit::read_file(dir / "target.json"), "new");
  EXPECT_TRUE(fs::is_symlink(first));
}

// At 40 or more links the chain is not followed. Instead the first link is replaced by a regular
// file holding the new text, and target.json keeps its old text.
TEST(WriteAtomic, ChainsOf40Or41LinksAreNotFollowed) {
  for (int links : {40, 41}) {
    testkit::TempDir dir;
    fs::path first = chain(dir.path(), links);
    ASSERT_TRUE(fsx::write_atomic(first, "new").has_value());
    EXPECT_EQ(testkit::read_file(dir / "target.json"), "old") << links;
    EXPECT_FALSE(fs::is_symlink(first)) << links;
    EXPECT_EQ(testkit::read_file(first), "new") << links;
  }
}

// A loop is handled like a chain that is too long: a becomes a regular file while b stays a link.
TEST(WriteAtomic, LinkLoopReplacesTheLinkItself) {
  testkit::TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  ASSERT_TRUE(fsx::write_atomic(dir / "a", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "a"));
  EXPECT_EQ(testkit::read_file(dir / "a"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "b"));
}

TEST(WriteAtomic, PathWithoutFileNameFails) {
  testkit::TempDir dir;
  // None of these has a final file name: "sub/.." ends in a parent step, "/" is the root, and ""
  // is empty.
  for (fs::path path : {dir / "sub/..", fs::path("/"), fs::path("")}) {
    auto written = fsx::write_atomic(path, "x");
    ASSERT_FALSE(written.has_value()) << path;
    EXPECT_EQ(written.error().code, std::errc::invalid_argument);
    EXPECT_EQ(written.error().text(), path.string() + " isn't a file path");
  }
  // save wraps the same failure as "couldn't write <path>: " followed by write_atomic's message.
  auto saved = fsx::JsonFile<Value>{dir / "sub/.."}.save(Value(1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(),
            "couldn't write " + (dir / "sub/..").string() + ": " + (dir / "sub/..").string() + " isn't a file path");
}

TEST(WriteAtomic, FolderInTheTargetsPlaceFailsAndLeavesNoTemporary) {
  testkit::TempDir dir;
  // The folder has content inside it, and it must come through the failed save untouched.
  fs::create_directories(dir / "target.json/inside");
  auto saved = fsx::JsonFile<Value>{dir / "target.json"}.save(Value(1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, fsx::FileError::Kind::Write);
  EXPECT_TRUE(saved.error().text().starts_with("couldn't write " + (dir / "target.json").string() + ": "));
  EXPECT_TRUE(fs::is_directory(dir / "target.json/inside"));
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(WriteAtomic, FileInTheFoldersPlaceFails) {
  testkit::TempDir dir;
  testkit::write_file(dir / "folder", "a file");
  auto written = fsx::write_atomic(dir / "folder/target.json", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(testkit::read_file(dir / "folder"), "a file");
}

TEST(WriteAtomic, FailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  // A file size limit makes the write itself fail (EFBIG) even for root; it is set in a child
  // process so that the test program keeps its own limits.
  testkit::TempDir dir;
  testkit::write_file(dir / "target.json", "old content");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes, well below the 100000 that the write tries.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = fsx::write_atomic(dir / "target.json", std::string(100000, 'x'));
    ::_exit(!written.has_value() && written.error().code == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal would not count as a normal exit, so this is checked before the
  // code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testkit::read_file(dir / "target.json"), "old content");
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(WriteAtomic, UnwritableFolderFails) {
  testkit::TempDir dir;
  fs::create_directory(dir / "ro");
  testkit::write_file(dir / "ro/a.json", "old");
  // Read and search only, so no file can be created in the folder, whether temporary or not.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Declared outside the block so the result outlives bind, which is released before the
  // assertions.
  std::expected<void, plasketon_core::io::Error> written;
  {
    testkit::PermissionsBind bind;  // root too may not write there
    written = fsx::write_atomic(dir / "ro/a.json", "new");
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, std::errc::permission_denied);
  EXPECT_EQ(testkit::read_file(dir / "ro/a.json"), "old");
}

TEST(WriteAtomic, BareFileNameWritesInTheWorkingFolder) {
  testkit::TempDir dir;
  fs::path before = fs::current_path();
  // A name with no folder part is written in the working folder. The working folder is restored
  // before any assertion can end the test.
  fs::current_path(dir.path());
  auto written = fsx::write_atomic("bare.json", "x");
  fs::current_path(before);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(testkit::read_file(dir / "bare.json"), "x");
}

TEST(FsxText, Utf8CheckAtEveryPosition) {
  // Bytes that are not UTF-8, or a character cut short, are caught wherever they sit in a long
  // run of ASCII: inside a block of eight, across two, or in the tail.
  const std::string bad[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"};
  const std::string good[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"};
  // Each sequence is placed at offsets 0 to 19, with or without 17 ASCII bytes after it.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'a');
    for (const std::string& b : bad) {
      EXPECT_FALSE(plasketon_core::utf8::valid(before + b + std::string(17, 'z'))) << at;
      EXPECT_FALSE(plasketon_core::utf8::valid(before + b)) << at;
    }
    for (const std::string& g : good) {
      EXPECT_TRUE(plasketon_core::utf8::valid(before + g + std::string(17, 'z'))) << at;
      EXPECT_TRUE(plasketon_core::utf8::valid(before + g)) << at;
    }
  }
  EXPECT_TRUE(plasketon_core::utf8::valid(""));
}

TEST(FsxText, ListedRegularFileIsReadWhole) {
  // A file that was listed as a regular file ends at a short read; longer files than one read
  // block still come whole, and the same rules for blank and non-UTF-8 text apply.
  testkit::TempDir dir;
  // Sizes around 4096 and one far past it; the two quotes make each text valid JSON two bytes
  // longer.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{70000}}) {
    std::string text = "\"" + std::string(size, 'x') + "\"";
    testkit::write_file(dir / "a.json", text);
    // Both ways of calling must return the same whole text.
    for (auto known : {fsx::Known::nothing, fsx::Known::listed_regular}) {
      auto got = fsx::read_text(dir / "a.json", known);
      ASSERT_TRUE(got.has_value() && got->has_value()) << size;
      EXPECT_EQ(**got, text) << size;
    }
  }
  testkit::write_file(dir / "blank.json", " \n");
  // Whitespace-only text gives success with no value, as in JsonFile::read.
  auto blank = fsx::read_text(dir / "blank.json", fsx::Known::listed_regular);
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(blank->has_value());
  // The bad byte sits after 5000 spaces, past the first block, and must still be caught.
  testkit::write_file(dir / "bad.json", std::string(5000, ' ') + "\xFF");
  auto bad = fsx::read_text(dir / "bad.json", fsx::Known::listed_regular);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, fsx::FileError::Kind::Read);
}

}  // namespace

// ---- files that other programs put in place: anything can sit there ----------------------------

namespace outside {

namespace fs = std::filesystem;
namespace fsx = plasketon_core::fsx;
using plasketon_core::json::Value;
using namespace std::chrono_literals;

// Runs fn on a thread of its own and gives its result when it comes within a few seconds, else
// nullopt: a call that hangs (in open() on a FIFO, in a read that never ends) fails the test
// instead of holding it. The thread then stays behind in the call; it owns fn and all that fn
// holds, so it touches nothing of the test's.
template <class Fn>
std::optional<std::invoke_result_t<Fn>> promptly(Fn fn) {
  using Result = std::invoke_result_t<Fn>;
  // Shared through a shared_ptr, so it lives on with the detached thread after promptly has
  // returned.
  struct Run {
    explicit Run(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::mutex mutex;
    std::optional<Result> result;
  };
  auto run = std::make_shared<Run>(std::move(fn));
  std::thread([run] {
    auto result = run->fn();
    // The mutex guards result, which the worker sets and the waiting side polls.
    std::lock_guard lock(run->mutex);
    run->result.emplace(std::move(result));
  }).detach();
  const auto returned = [&] {
    std::lock_guard lock(run->mutex);
    return run->result.has_value();
  };
  // eventually checks every 5 ms for up to 5 s.
  if (!testkit::eventually(returned, 5s, 5ms)) return std::nullopt;
  std::lock_guard lock(run->mutex);
  // Taken out under the lock, since the worker may still hold run.
  return std::move(run->result);
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> make;  // puts something at the path
  std::uint64_t limit;
  std::string cause;  // the I/O error's text; "{}" is the path; empty: the file reads as a value
};

// kFileLimit is 16777216 bytes, as the expected text shows. 300 << 20 is 314572800 bytes, far
// above it. /proc/self/status gives a size that says nothing, so its content is read only until it
// passes 16 bytes. "[" plus 998 spaces plus "]" is exactly 1000 bytes, an empty array that is
// accepted at a limit of 1000.
const Case kCases[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fsx::kFileLimit,
     "{} isn't a regular file"},
    {"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fsx::kFileLimit,
     "{} isn't a regular file"},
    {"LinkToDevNull", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, fsx::kFileLimit,
     "{} isn't a regular file"},
    // A file whose size says more than the limit is refused before a byte is read.
    {"OneByteOverTheLimit",
     [](const fs::path& p) {
       testkit::write_file(p, "");
       fs::resize_file(p, 1001);
     },
     1000, "{} is larger than 1000 bytes"},
    {"HugeSparseFile",
     [](const fs::path& p) {
       testkit::write_file(p, "");
       fs::resize_file(p, std::uintmax_t{300} << 20);
     },
     fsx::kFileLimit, "{} is larger than 16777216 bytes"},
    // A file whose size says nothing (as in /proc) is read up to one byte over the limit only.
    {"FileThatDoesNotSayItsSize", [](const fs::path& p) { fs::create_symlink("/proc/self/status", p); }, 16,
     "{} is larger than 16 bytes"},
    {"ExactlyAtTheLimit", [](const fs::path& p) { testkit::write_file(p, "[" + std::string(998, ' ') + "]"); }, 1000,
     ""},
};

class OutsideFile : public testing::TestWithParam<Case> {};

TEST_P(OutsideFile, IsRefusedPromptlyWithoutReadingIt) {
  const auto& c = GetParam();
  testkit::TempDir dir;
  const auto path = dir / "server.json";
  c.make(path);
  // The path and limit are captured by value, because the worker thread may outlive this test.
  const auto got =
      promptly([path, limit = c.limit] { return fsx::JsonFile<Value>{.file_path = path, .limit = limit}.read(); });
  ASSERT_TRUE(got.has_value()) << "the read hangs";
  if (c.cause.empty()) {
    ASSERT_TRUE(got->has_value()) << got->error().text();
    EXPECT_TRUE(got->value().has_value());
    return;
  }
  ASSERT_FALSE(got->has_value());
  const auto& error = got->error();
  EXPECT_EQ(error.kind, fsx::FileError::Kind::Read);
  const auto cause = fmt::format(fmt::runtime(c.cause), path.string());
  // The expected text is "couldn't read <path>: " followed by the case's cause with the path
  // filled in.
  EXPECT_EQ(error.text(), fmt::format("couldn't read {}: {}", path.string(), cause));
}

INSTANTIATE_TEST_SUITE_P(Table, OutsideFile, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutsideFile, FifoWithAWriterIsRefusedToo) {
  testkit::TempDir dir;
  const auto path = dir / "p.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // Someone keeps the FIFO open and writes a valid record into it.
  const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  // Even with a valid record ready to read, the FIFO is refused by its type.
  auto got = fsx::JsonFile<Value>{path}.read();
  ::close(writer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().io.text(), path.string() + " isn't a regular file");
}

TEST(OpenRegular, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testkit::TempDir dir;
  const auto fifo = dir / "tray.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for writing waits for a reader; here it is refused at once.
  const auto got = promptly([fifo] { return fsx::open_regular(fifo, O_WRONLY | O_CREAT, 0666); });
  ASSERT_TRUE(got.has_value()) << "the open hangs";
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().text(), fifo.string() + " isn't a regular file");

  // A regular file opens, blocking again, and a missing one is the system's error.
  auto made = fsx::open_regular(dir / "made.lock", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  // O_NONBLOCK is off once the open has succeeded, so later reads and writes on a regular file
  // block as usual.
  EXPECT_EQ(::fcntl(made->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "made.lock"));
  // Without O_CREAT, a missing path fails with the system's no_such_file_or_directory.
  auto missing = fsx::open_regular(dir / "missing", O_RDONLY);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace outside

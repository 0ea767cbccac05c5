/*
 * Exercises the host side of the agents: reading the port out of an endpoint URL, ordering engine
 * versions, parsing server.json, encoding header values, probing a port, and judging an engine
 * live. Most tests drive ensure, which keeps a live engine or starts a detached one and waits for
 * its server.json. Real engines come from Engine in engine.hpp, and a Reaper kills each detached
 * engine's process group when the test ends. The /proc helpers inspect the started process: its
 * command line, descriptors, group, parent and any zombies left behind. Tests that start engines
 * point PLASKETON_DATA_DIR at their temporary folder so the engine writes server.json there.
 */
#include "agents/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agents/engine_version.hpp"
#include "engine.hpp"
#include "loopback.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace host = plasketon_agents::host;
using agents_test::Engine;
using agents_test::Reaper;
using testkit::closed_port;
using testkit::read_file;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::write_file;

// Only the URL matters to the callers; token "t", pid 1 and an empty by and version fill the rest.
host::Endpoint with_url(std::string url) { return host::Endpoint{std::move(url), "t", 1, {}, {}}; }

TEST(EndpointPort, UrlForms) {
  const struct {
    const char* url;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://127.0.0.1:4545/mcp", 4545},
      {"http://127.0.0.1:4545", 4545},
      {"http://127.0.0.1:+80", 80},
      {"http://127.0.0.1:0", 0},
      {"http://127.0.0.1:65535/", 65535},
      {"http://localhost:4545/mcp", {}},
      {"https://127.0.0.1:4545", {}},
      {"http://127.0.0.1:", {}},
      {"http://127.0.0.1:65536", {}},
      {"http://127.0.0.1:-1", {}},
      {"http://127.0.0.1:80?x", {}},
      {"http://127.0.0.1:+", {}},
      {"http://127.0.0.1", {}},
      {"", {}},
  };
  // Streaming the URL names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(with_url(c.url).port(), c.port) << c.url;
}

// older(a, b) is true when a sorts before b. A missing part counts as lower ("0.9" before
// "0.9.1"), and parts compare as numbers ("0.10.0" after "0.9.1"). A pre-release or build suffix
// on the same numbers is not older. Text that doesn't parse ("", "v1.0", "x") and a part too large
// to hold count as older.
TEST(EngineVersion, OlderTable) {
  const struct {
    const char* first;
    const char* second;
    bool older;
  } cases[] = {
      {"0.9", "0.9.1", true},
      {"0.9.1-beta", "0.9.1", false},
      {"0.9.1+build", "0.9.1", false},
      {"0.10.0", "0.9.1", false},
      {"0.9.1.0", "0.9.1", false},
      {"", "0.9.1", true},
      {"v1.0", "0.9.1", true},
      {"x", "0.9.1", true},
      {"1", "0.9.1", false},
      {"2.0", "10.0.0-rc1", true},
      {"0.9.1", "0.9.1", false},
      {"0.9.0", "0.9.1", true},
      {"99999999999999999999999.0", "0.9.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plasketon_agents::engine_version::older(c.first, c.second), c.older) << c.first;
}

// Both an object (url, token, pid, then optional by and version, where null is the same as absent
// and unknown keys are ignored) and an array of three to five items in that order are accepted. A
// missing, negative, fractional or 7.0 pid is refused. So is a pid above 4294967295, which is
// itself accepted. A duplicate key, leading bytes before the JSON, trailing text, and empty or
// incomplete input are refused too.
TEST(EndpointRead, FileForms) {
  const struct {
    const char* text;
    std::optional<host::Endpoint> expected;
  } cases[] = {
      {R"({"url":"http://127.0.0.1:1/mcp","token":"t","pid":7,"by":"app","version":"0.9.1","extra":[1]})",
       host::Endpoint{"http://127.0.0.1:1/mcp", "t", 7, "app", "0.9.1"}},
      {R"({"pid":7,"token":"t","url":"u"})", host::Endpoint{"u", "t", 7, {}, {}}},
      {R"({"url":"u","token":"t","pid":7,"by":null,"version":null})", host::Endpoint{"u", "t", 7, {}, {}}},
      {R"(["u","t",7])", host::Endpoint{"u", "t", 7, {}, {}}},
      {R"(["u","t",7,null,"1.0"])", host::Endpoint{"u", "t", 7, {}, "1.0"}},
      {R"(["u","t",7,null,"1.0","more"])", {}},
      {R"({"url":"u","token":"t"})", {}},
      {R"({"url":"u","token":"t","pid":-1})", {}},
      {R"({"url":"u","token":"t","pid":2.5})", {}},
      {R"({"url":"u","token":"t","pid":7.0})", {}},
      {R"({"url":"u","token":"t","pid":4294967296})", {}},
      {R"({"url":"u","token":"t","pid":4294967295})", host::Endpoint{"u", "t", 4294967295u, {}, {}}},
      {R"({"url":"u","url":"v","token":"t","pid":7})", {}},
      {"\xEF\xBB\xBF{\"url\":\"u\",\"token\":\"t\",\"pid\":7}", {}},
      {"{\"url\":\"u\",\"token\":\"t\",\"pid\":7} x", {}},
      {"", {}},
      {" \n\t", {}},
      {"{", {}},
  };
  // A fresh folder per case, so no file of an earlier case is read.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "server.json", c.text);
    EXPECT_EQ(host::Endpoint::read(dir.path()), c.expected) << c.text;
  }
  // A missing server.json and a folder in its place both give nullopt rather than an error.
  TempDir empty;
  EXPECT_EQ(host::Endpoint::read(empty.path()), std::nullopt);
  std::filesystem::create_directory(empty / "server.json");
  EXPECT_EQ(host::Endpoint::read(empty.path()), std::nullopt);
}

// Printable ASCII stays as is, including space, backslash, colon, underscore, dash, dot and tilde.
// Bytes of multi-byte characters, '+', '&', newline and '%' itself are percent-encoded. A byte
// that is not valid UTF-8 becomes the encoded sequence shown instead of passing through.
TEST(HostEncode, CortexHeaderValues) {
  EXPECT_EQ(host::encode("/home/u/My Notes"), "/home/u/My Notes");
  EXPECT_EQ(host::encode("/home/u/Caf\xC3\xA9"), "/home/u/Caf%C3%A9");
  EXPECT_EQ(host::encode("/a+b&c"), "/a%2Bb%26c");
  EXPECT_EQ(host::encode("/x\xFFy"), "/x%EF%BF%BDy");
  EXPECT_EQ(host::encode("C:\\n_o-t.e~s"), "C:\\n_o-t.e~s");
  EXPECT_EQ(host::encode("a\nb%"), "a%0Ab%25");
}

TEST(HostProbe, OpenAndClosedPorts) {
  testkit::LoopbackListener listener;
  EXPECT_TRUE(host::probe(listener.port(), 1s));
  EXPECT_FALSE(host::probe(closed_port(), 1s));
}

// An engine that stops accepting connections: once its queue is full the kernel drops further
// connection requests unanswered, and the probe (the status refresh's only contact with the
// engine) gives up at its bound instead of waiting for the system's own time-out.
TEST(HostProbe, AnEngineThatTakesNoMoreConnectionsIsGivenUpAtTheBound) {
  testkit::LoopbackListener listener(0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One connection that is never accepted fills the queue.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The filler must be connected before the probe, or the queue is not full and the test proves
  // nothing.
  ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(host::probe(listener.port(), 1s));
  // The probe's bound is 1s, and 3s leaves room for scheduling. Exceeding it would mean the probe
  // fell back on the kernel's connection time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  ::close(filler);
}

// An engine is live when its port answers and its version is not older than 0.9.1, so "0.9.1-rc1"
// passes and "" fails. Each Engine waits for a server.json naming its own pid, so the file left by
// the previous iteration's engine is not mistaken for it.
TEST(HostLive, PortAndVersionGate) {
  TempDir dir;
  const struct {
    std::optional<std::string> version;  // the engine's, or none
    bool live;
  } cases[] = {{"0.9.1", true}, {"0.10.0", true}, {"0.9.1-rc1", true}, {"0.9.0", false}, {"", false}};
  for (const auto& c : cases) {
    Engine engine(dir.path(), {{"PLASKETON_ENGINE_VERSION", c.version}});
    EXPECT_EQ(host::live(engine.endpoint()), c.live) << *c.version;
  }
  // The right version on a closed port is not live.
  auto dead = with_url(fmt::format("http://127.0.0.1:{}/mcp", closed_port()));
  dead.version = "0.9.1";
  EXPECT_FALSE(host::live(dead));
  // localhost yields no port, so this endpoint is not live even with a good version.
  auto named = with_url("http://localhost:1/mcp");
  named.version = "0.9.1";
  EXPECT_FALSE(host::live(named));
}

// The program path doesn't exist, yet ensure succeeds: with a live engine already present, it runs
// nothing and leaves host.log untouched.
TEST(HostEnsure, KeepsALiveEngineAndLeavesHostLogAlone) {
  TempDir dir;
  Engine engine(dir.path());
  write_file(dir / "host.log", "earlier output\n");
  auto got = host::ensure(dir / "no-such-program", dir.path(), 5s);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, engine.endpoint());
  EXPECT_EQ(read_file(dir / "host.log"), "earlier output\n");
}

// With an error_code, a missing link gives an empty path instead of throwing.
std::string proc_link(pid_t pid, const std::string& what) {
  std::error_code error;
  return std::filesystem::read_symlink(fmt::format("/proc/{}/{}", pid, what), error).string();
}

// Binary mode, because cmdline separates arguments with NUL bytes.
std::string proc_text(pid_t pid, const std::string& what) {
  std::ifstream in(fmt::format("/proc/{}/{}", pid, what), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process's state letter and parent, from /proc/PID/stat.
std::pair<char, long> state_and_parent(pid_t pid) {
  // The command name in parentheses may itself hold spaces or ')', so the search starts from the
  // last ')'. Two characters later come the state and the parent. For example, "42 (plasketon) S
  // 17 ..." yields {'S', 17}.
  const std::string stat = proc_text(pid, "stat");
  const auto close = stat.rfind(')');
  // A process that vanished reads as empty and gives {0, 0}, which matches neither a zombie nor
  // our pid.
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  long parent = 0;
  rest >> state >> parent;
  return {state, parent};
}

// Children of this process that are zombies.
int zombie_children() {
  // Only /proc entries with all-digit names are processes.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto [state, parent] = state_and_parent(std::stoi(name));
    if (parent == ::getpid() && state == 'Z') ++count;
  }
  return count;
}

TEST(HostEnsure, StartsTheEngineDetachedWhenTheEndpointIsStale) {
  TempDir dir;
  ScopedEnv data("PLASKETON_DATA_DIR", dir.path().string());
  write_file(
      dir / "server.json",
      fmt::format(R"({{"url":"http://127.0.0.1:{}/mcp","token":"old","pid":1,"version":"0.9.1"}})", closed_port()));
  write_file(dir / "host.log", "output of an earlier start that is much longer than the new one will be\n");
  // A descriptor of ours without close-on-exec: the engine must not get it.
  const int ours = ::open((dir / "ours").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(ours, 0);

  Reaper reaper;
  // The Reaper is declared before ensure so that the engine's group is killed even when a later
  // assertion fails.
  auto got = host::ensure(agents_test::engine_program(), dir.path(), 10s);
  ::close(ours);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const auto pid = static_cast<pid_t>(got->pid);
  reaper.watch(pid);
  // A different token shows that the new engine rewrote server.json.
  EXPECT_NE(got->token, "old");
  EXPECT_TRUE(host::live(*got));

  const std::string cmdline = proc_text(pid, "cmdline");
  // Each argument ends in NUL. The suffix "\0mcp\0host\0" is 1+3+1+4+1 = 10 bytes, hence the
  // explicit length.
  EXPECT_EQ(cmdline, agents_test::engine_program().string() + std::string("\0mcp\0host\0", 10));
  // The engine leads its own process group, which is what lets the Reaper's kill of -pid reach it.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(proc_link(pid, "fd/0"), "/dev/null");
  EXPECT_EQ(proc_link(pid, "fd/1"), "/dev/null");
  EXPECT_EQ(proc_link(pid, "fd/2"), (dir / "host.log").string());
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    EXPECT_NE(proc_link(pid, "fd/" + fd.path().filename().string()), (dir / "ours").string());
  }
  // Never our child, and the process that started it is gone without a trace.
  EXPECT_NE(state_and_parent(pid).second, ::getpid());
  EXPECT_EQ(zombie_children(), 0);
  // host.log was emptied: it holds only the new engine's output.
  EXPECT_TRUE(read_file(dir / "host.log").starts_with("plasketon-minimal-engine: serving"))
      << read_file(dir / "host.log");
}

// Without PLASKETON_ENGINE_VERSION set here, the newly started engine reports 0.9.1. The old
// Engine is ended when the test ends.
TEST(HostEnsure, ReplacesAnEngineThatIsTooOld) {
  TempDir dir;
  ScopedEnv data("PLASKETON_DATA_DIR", dir.path().string());
  Engine old(dir.path(), {{"PLASKETON_ENGINE_VERSION", "0.9.0"}});
  Reaper reaper;
  auto got = host::ensure(agents_test::engine_program(), dir.path(), 10s);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  reaper.watch(static_cast<pid_t>(got->pid));
  EXPECT_NE(got->pid, static_cast<std::uint32_t>(old.pid()));
  EXPECT_EQ(got->version, "0.9.1");
}

// A 500ms start delay forces ensure to keep polling. PATH holds only the build folder, so the bare
// name "plasketon" resolves through it. The cmdline keeps argv[0] as given: 9+1+3+1+4+1 = 19
// bytes.
TEST(HostEnsure, WaitsForAnEngineThatIsSlowToStartAndFindsItOnPath) {
  TempDir dir;
  ScopedEnv data("PLASKETON_DATA_DIR", dir.path().string());
  ScopedEnv delay("PLASKETON_ENGINE_TEST_START_DELAY_MS", "500");
  ScopedEnv path("PATH", agents_test::engine_program().parent_path().string());
  Reaper reaper;
  auto got = host::ensure("plasketon", dir.path(), 10s);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  reaper.watch(static_cast<pid_t>(got->pid));
  EXPECT_EQ(proc_text(static_cast<pid_t>(got->pid), "cmdline"), std::string("plasketon\0mcp\0host\0", 19));
}

TEST(HostEnsure, TimesOutWhenNoLiveEngineAppears) {
  // The inherited version 0.9.0 makes every engine too old to be live, so ensure must time out.
  // Even with 0ms the engine is still started, as the wait below shows.
  for (auto timeout : {0ms, 300ms}) {
    TempDir dir;
    ScopedEnv data("PLASKETON_DATA_DIR", dir.path().string());
    ScopedEnv version("PLASKETON_ENGINE_VERSION", "0.9.0");
    auto got = host::ensure(agents_test::engine_program(), dir.path(), timeout);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), host::StartError::Kind::Timeout);
    EXPECT_EQ(got.error().text(), "the engine didn't start in time; see " + (dir / "host.log").string());
    // The started engine keeps running.
    auto endpoint = agents_test::wait_endpoint(dir.path());
    ASSERT_TRUE(endpoint.has_value());
    Reaper reaper;
    reaper.watch(static_cast<pid_t>(endpoint->pid));
    // Signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(endpoint->pid), 0), 0);
  }
}

TEST(HostEnsure, FailsAtOnceWhenTheProgramOrFoldersCannotBeHad) {
  TempDir dir;
  write_file(dir / "not-a-folder", "");
  write_file(dir / "not-executable", "#!/bin/sh\n");
  // PATH holds only the temporary folder, so bare names resolve there or nowhere.
  ScopedEnv path("PATH", dir.path().string());

  auto missing = host::ensure(dir / "no-such-program", dir / "data", 10s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), host::StartError::Kind::Io);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().text(), std::error_code(ENOENT, std::system_category()).message());
  // The data folder and host.log already exist when the missing program fails, so they are made
  // before the program is run.
  EXPECT_TRUE(std::filesystem::exists(dir / "data/host.log"));
  // The data folder it made will hold the engine's token: its user's alone.
  EXPECT_EQ(std::filesystem::status(dir / "data").permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_all);

  auto not_on_path = host::ensure("plasketon-nowhere", dir / "data", 10s);
  ASSERT_FALSE(not_on_path.has_value());
  EXPECT_EQ(not_on_path.error().code(), std::errc::no_such_file_or_directory);

  // A file without any execute bit (mode 0644) cannot be run, not even by root.
  auto denied = host::ensure(dir / "not-executable", dir / "data", 10s);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code(), std::errc::permission_denied);
  // A bare name found on PATH that cannot be run gives permission_denied, not "not found".
  auto plain = host::ensure("not-executable", dir / "data", 10s);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().code(), std::errc::permission_denied);

  // A plain file in the path of the data folder fails with not_a_directory, as an Io error.
  auto folder = host::ensure(agents_test::engine_program(), dir / "not-a-folder/data", 10s);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), host::StartError::Kind::Io);
  EXPECT_EQ(folder.error().code(), std::errc::not_a_directory);

  // A folder where host.log should be yields the CreatingLog kind, with the system's EISDIR
  // message after the "creating host.log: " prefix.
  std::filesystem::create_directories(dir / "logdir/host.log");
  auto log = host::ensure(agents_test::engine_program(), dir / "logdir", 10s);
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().kind(), host::StartError::Kind::CreatingLog);
  EXPECT_EQ(log.error().text(), "creating host.log: " + std::error_code(EISDIR, std::system_category()).message());
  // Failed starts leave no zombie child behind.
  EXPECT_EQ(zombie_children(), 0);
}

}  // namespace

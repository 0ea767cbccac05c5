// Plasketon's minimal engine as a real process: its endpoint file, its loopback listener and
// token, its answers to good and bad requests, its writes, and how it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "../agents/engine.hpp"
#include "agents/client.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "proc.hpp"
#include "raw_http.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_test::Connection;
using engine_test::post;
using nlohmann::json;

std::uint16_t port_of(const plasketon_agents::host::Endpoint& endpoint) { return *endpoint.port(); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

class MinimalEngine : public ::testing::Test {
 protected:
  MinimalEngine() { fs::create_directories(cortex); }

  // One request on a fresh connection, with the right token and cortex unless told otherwise.
  engine_test::Reply call(const json& request, std::optional<std::string> cortex_header = std::nullopt) {
    return send(post({"authorization: Bearer " + engine.endpoint().token,
                      "x-plasketon-cortex: " + cortex_header.value_or(plasketon_agents::host::encode(cortex.string()))},
                     request.dump()));
  }
  engine_test::Reply send(const std::string& bytes) {
    Connection connection(port_of(engine.endpoint()));
    EXPECT_TRUE(connection.connected());
    EXPECT_TRUE(connection.send(bytes));
    auto reply = connection.receive();
    EXPECT_TRUE(reply.has_value()) << bytes;
    return reply.value_or(engine_test::Reply{});
  }

  testkit::TempDir dir;
  fs::path data = dir / "data";
  fs::path config = dir / "config";
  fs::path cortex = dir / "Notes";
  fs::path outside = dir / "outside";
  // The cortex it serves is the one the tray would choose: no settings of the app, so this one.
  agents_test::Engine engine{data, {{"PLASKETON_CONFIG_DIR", config.string()}, {"PLASKETON_CORTEX", cortex.string()}}};
};

// The most memory the process has had resident (VmHWM), in kB.
long peak_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  const auto fields = testkit::stat_fields(pid);
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;
}

// Waits until the engine closes the connection (or the deadline passes); when it closed.
std::optional<std::chrono::steady_clock::time_point> closed_by(int fd, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return std::chrono::steady_clock::now();
  }
  return std::nullopt;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(MinimalEngine, WritesAnEndpointFileThatTheTrayReads) {
  const auto& endpoint = engine.endpoint();
  EXPECT_EQ(endpoint.url, fmt::format("http://127.0.0.1:{}/mcp", port_of(endpoint)));
  EXPECT_EQ(endpoint.token.size(), 48u);
  EXPECT_EQ(endpoint.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(endpoint.pid, static_cast<std::uint32_t>(engine.pid()));
  EXPECT_EQ(endpoint.by, "plasketon-minimal-engine");
  EXPECT_EQ(endpoint.version, std::string(plasketon_core::kVersion));
  // Written through a temporary file that is gone: the folder holds the endpoint file alone.
  EXPECT_EQ(names_in(data), std::set<std::string>{"server.json"});
}

// The endpoint file holds the token: nobody but its user may read it, whatever the folder.
TEST(MinimalEngineToken, TheEndpointFileIsForItsUserAlone) {
  testkit::TempDir dir;
  // Another user may look into the test's folder, as into a home folder.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // A data folder the engine makes itself (and the folder above it), and one made before it that
  // all may read, holding an endpoint file of an earlier engine that all may read.
  const fs::path made = dir / "share" / "data";
  const fs::path open = dir / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  testkit::write_file(open / "server.json", "{}");
  fs::permissions(open / "server.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  for (const auto& data : {made, open}) {
    agents_test::Engine engine(data);
    EXPECT_EQ(mode_of(data / "server.json"), 0600u) << data;
    if (data == made) {
      EXPECT_EQ(mode_of(made), 0700u);
      EXPECT_EQ(mode_of(made.parent_path()), 0700u);
    } else {
      EXPECT_EQ(mode_of(open), 0755u) << "a folder that was there keeps its mode";
    }
    if (::geteuid() != 0) continue;  // only root can be another user here
    testkit::Process other({.argv = {"/bin/cat", (data / "server.json").string()}, .uid = 65534});
    auto done = other.wait(10s);
    ASSERT_TRUE(done.has_value());
    EXPECT_NE(done->status, 0) << data;
    EXPECT_EQ(done->out.find(engine.endpoint().token), std::string::npos) << data << ": another user read the token";
  }
}

TEST_F(MinimalEngine, ServesTheNotesOfTheChosenCortexOnly) {
  fs::create_directories(outside);
  testkit::write_file(outside / "secret.md", "not for the engine\n");
  testkit::write_file(cortex / "note.txt", "text\n");
  fs::create_symlink(cortex, dir / "alias");
  const std::string auth = "authorization: Bearer " + engine.endpoint().token;
  auto read = [](const std::string& path) { return json{{"op", "read_note"}, {"path", path}}.dump(); };
  auto save = [](const std::string& path) {
    return json{{"op", "save_note"}, {"path", path}, {"content", "#!/bin/sh\n"}, {"base", nullptr}}.dump();
  };
  const std::string other = "this engine serves the cortex " + cortex.string() + ", not ";
  struct Case {
    std::string cortex;  // as the header names it
    std::string request;
    int status;
    std::string error;
  } cases[] = {
      {"/", read("etc/hostname"), 403, other + "/"},
      {"/", save("tmp/evil.md"), 403, other + "/"},
      {outside.string(), read("secret.md"), 403, other + outside.string()},
      {cortex.string() + "/..", read("outside/secret.md"), 403, other + cortex.string() + "/.."},
      {cortex.string(), save("evil.sh"), 400, "the path evil.sh isn't a note: notes are .md files"},
      {cortex.string(), read("note.txt"), 400, "the path note.txt isn't a note: notes are .md files"},
      {cortex.string(), save("sub/.md"), 400, "the path sub/.md isn't a note: notes are .md files"},
  };
  for (const auto& c : cases) {
    auto reply = send(post({auth, "x-plasketon-cortex: " + plasketon_agents::host::encode(c.cortex)}, c.request));
    EXPECT_EQ(reply.status, c.status) << c.cortex << " " << c.request;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(names_in(cortex), std::set<std::string>{"note.txt"}) << "nothing written";
  EXPECT_EQ(names_in(outside), std::set<std::string>{"secret.md"});

  // Another path to the same folder is the same cortex.
  EXPECT_EQ(call(json::parse(save("a.md")), (dir / "alias").string()).status, 200);
  EXPECT_EQ(testkit::read_file(cortex / "a.md"), "#!/bin/sh\n");
  // The app chooses another cortex: served from the next request on, the old one no longer.
  fs::create_directories(config);
  testkit::write_file(config / "settings.json", json{{"cortex", outside.string()}}.dump());
  EXPECT_EQ(call(json::parse(read("secret.md")), outside.string()).status, 200);
  EXPECT_EQ(call(json::parse(read("a.md"))).status, 403);
}

// Nothing a request carries reaches the log as a line of its own or as a terminal's control
// sequence: control bytes are written as \xNN.
TEST_F(MinimalEngine, ControlBytesOfARequestAreEscapedInTheLog) {
  const std::string forged = "plasketon-minimal-engine: POST /api \"save_note\" -> 200";
  const std::string targets[] = {
      "/api\x1b[2J\x1b[H",
      "/x\nplasketon-minimal-engine:\x1b[31mforged\r",
      "/api%0D%0Aplasketon-minimal-engine:%20POST%20/api%20%22save_note%22%20-%3E%20200%1B[8m",
  };
  for (const auto& target : targets) {
    Connection connection(port_of(engine.endpoint()));
    ASSERT_TRUE(connection.send(post({}, "{}", target)));
    (void)connection.receive();
  }
  Connection last(port_of(engine.endpoint()));
  ASSERT_TRUE(last.send(post({}, "{}", "/last")));
  ASSERT_TRUE(testkit::eventually([&] { return engine.log().find("/last") != std::string::npos; }, 10s))
      << engine.log();
  const std::string log = engine.log();
  EXPECT_NE(log.find("\\x1b"), std::string::npos) << log;
  std::size_t start = 0;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("plasketon-minimal-engine: ")) << line;
    EXPECT_FALSE(line.starts_with(forged)) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " in " << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// A program without the token cannot fill the disk through the log (unbounded, a few hundred
// refused requests with long targets wrote a line of 60 kB each): a target is logged cut to
// its first 200 bytes, and lines about refused requests come ten at once, then one a second,
// with a count of those left out.
TEST_F(MinimalEngine, RefusedRequestsCannotFillTheLog) {
  const std::uint16_t port = port_of(engine.endpoint());
  const std::string refused = "GET /" + std::string(60000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto refuse = [&] {
    Connection connection(port);
    return connection.send(refused) && connection.receive().has_value();
  };
  const auto started = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < 300; ++i) answered += refuse();
  EXPECT_EQ(answered, 300);
  // Refused once more until the count of what was left out is logged.
  EXPECT_TRUE(testkit::eventually([&] { return refuse() && engine.log().find("left out") != std::string::npos; }, 10s))
      << engine.log().size() << " bytes of log";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A request with the token is logged as ever.
  EXPECT_EQ(call({{"op", "read_note"}, {"path", "gone.md"}}).status, 404);
  ASSERT_TRUE(testkit::eventually([&] { return engine.log().find("\"read_note\" -> 404") != std::string::npos; }));

  const std::string log = engine.log();
  // Ten lines at once and one a second after that, each with the count line that may come with
  // it; none longer than the prefix, 200 bytes of target and a few words.
  const auto most_lines = static_cast<std::size_t>(2 * (10 + seconds + 1) + 2);
  std::size_t lines = 0, longest = 0;
  for (std::size_t start = 0; start < log.size(); ++lines) {
    const auto end = std::min(log.find('\n', start), log.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  EXPECT_LE(lines, most_lines) << seconds << " s";
  EXPECT_LT(longest, 400u);
  EXPECT_NE(log.find("GET /" + std::string(199, 'a') + "... (60001 bytes) -> 404"), std::string::npos)
      << log.substr(0, 400);
}

// A request without the token is answered from its head: its body, however large, is never read
// or held, and the log names no operation for it.
TEST_F(MinimalEngine, ABodyWithoutTheTokenIsNeverRead) {
  const std::string head = "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nx-plasketon-cortex: " + cortex.string() +
                           "\r\nContent-Length: " + std::to_string(16u << 20) + "\r\n\r\n";
  const std::string body(16u << 20, '[');
  const long before = peak_kb(engine.pid());
  std::vector<std::future<std::optional<engine_test::Reply>>> replies;
  for (int i = 0; i < 2; ++i) {
    replies.push_back(std::async(std::launch::async, [&] {
      Connection connection(port_of(engine.endpoint()));
      if (!connection.send(head)) return std::optional<engine_test::Reply>();
      auto sending = std::async(std::launch::async, [&] { (void)connection.send(body); });
      auto reply = connection.receive();
      sending.wait();
      return reply;
    }));
  }
  for (auto& reply : replies) {
    auto got = reply.get();
    ASSERT_TRUE(got.has_value()) << engine.log();
    EXPECT_EQ(got->status, 401);
    EXPECT_EQ(got->error(), "no token: send \"authorization: Bearer\" and the token of server.json");
  }
  const long grown = peak_kb(engine.pid()) - before;
  EXPECT_LT(grown, 4096) << "kB more at the peak";
  EXPECT_EQ(agents_test::count_lines(engine.log(), "POST /api -> 401"), 2) << engine.log();
  // Still serving.
  EXPECT_EQ(call({{"op", "read_note"}, {"path", "gone.md"}}).status, 404);
}

// Connections that bring no whole request in time are closed (the head within 10 s of the
// connection, the body within 20 s of the head) while others are served; requests whose lines
// end in a bare line feed are answered too.
TEST_F(MinimalEngine, SlowAndIdleConnectionsEndAtTheirBounds) {
  using Clock = std::chrono::steady_clock;
  const std::uint16_t port = port_of(engine.endpoint());
  const std::string auth = "authorization: Bearer " + engine.endpoint().token;
  const std::string where = "x-plasketon-cortex: " + cortex.string();
  // Taken before the connections are made: the engine may take one (and start its clock) before
  // the next is made, and on a busy machine some milliseconds before.
  const auto opened = Clock::now();
  Connection idle(port), slow_head(port), slow_body(port);
  ASSERT_TRUE(slow_head.send("POST /api HTTP/1.1\r\n"));
  ASSERT_TRUE(
      slow_body.send("POST /api HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" + where + "\r\nContent-Length: 1000\r\n\r\n"));
  std::atomic<bool> done{false};
  // A byte every half second on both: never idle, never whole.
  std::thread dripping([&] {
    while (!done) {
      (void)slow_head.send("x");
      (void)slow_body.send("x");
      std::this_thread::sleep_for(500ms);
    }
  });
  // Meanwhile a request is answered, one with bare line feeds too.
  EXPECT_EQ(call({{"op", "save_note"}, {"path", "a.md"}, {"content", "x"}, {"base", nullptr}}).status, 200);
  const std::string body = json{{"op", "read_note"}, {"path", "a.md"}}.dump();
  auto bare = send("POST /api HTTP/1.1\nHost: x\n" + auth + "\n" + where +
                   "\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body);
  EXPECT_EQ(bare.status, 200) << bare.body;

  const auto deadline = opened + 40s;
  auto idle_end = std::async(std::launch::async, [&] { return closed_by(idle.fd(), deadline); });
  auto head_end = std::async(std::launch::async, [&] { return closed_by(slow_head.fd(), deadline); });
  auto body_end = std::async(std::launch::async, [&] { return closed_by(slow_body.fd(), deadline); });
  const auto idle_at = idle_end.get(), head_at = head_end.get(), body_at = body_end.get();
  done = true;
  dripping.join();
  const auto seconds = [&](std::optional<Clock::time_point> at) {
    return at ? std::chrono::duration<double>(*at - opened).count() : -1.0;
  };
  // Never before the bound; after it within what a busy machine adds.
  EXPECT_TRUE(seconds(idle_at) >= 10 && seconds(idle_at) < 18) << seconds(idle_at) << " s";
  EXPECT_TRUE(seconds(head_at) >= 10 && seconds(head_at) < 18) << seconds(head_at) << " s";
  EXPECT_TRUE(seconds(body_at) >= 20 && seconds(body_at) < 28) << seconds(body_at) << " s";
  EXPECT_EQ(call({{"op", "read_note"}, {"path", "a.md"}}).status, 200);
}

TEST(MinimalEngineLimits, AcceptingPausesWhenDescriptorsRunOut) {
  testkit::TempDir dir;
  const auto cortex = dir / "Notes";
  fs::create_directories(cortex);
  // Few descriptors: idle connections use them up long before the engine's own limit.
  testkit::Process process(
      {.argv = {"/usr/bin/prlimit", "--nofile=24", agents_test::engine_program().string(), "mcp", "host"},
       .env = {{"PLASKETON_DATA_DIR", (dir / "data").string()},
               {"PLASKETON_CONFIG_DIR", (dir / "config").string()},
               {"PLASKETON_CORTEX", cortex.string()}}});
  const auto endpoint = agents_test::wait_endpoint(dir / "data", process.pid());
  ASSERT_TRUE(endpoint.has_value()) << process.err_so_far();
  // A few idle connections more than there are descriptors left: they wait, and the engine's
  // next accept fails for want of a descriptor.
  const auto fds = fmt::format("/proc/{}/fd", process.pid());
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = testkit::entries(fds); i < 24 + 3; ++i)
    idle.push_back(std::make_unique<Connection>(*endpoint->port()));
  ASSERT_TRUE(testkit::eventually([&] { return testkit::entries(fds) >= 24; }, 10s)) << testkit::entries(fds);

  // With no descriptor left for the next connection, the engine waits instead of spinning.
  const long before = cpu_ticks(process.pid());
  std::this_thread::sleep_for(3s);  // the span the CPU time is measured over
  const long used = cpu_ticks(process.pid()) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) * 3 / 10) << "ticks of CPU in 3 s";

  // Once the idle ones are dropped, a request waiting behind them is answered.
  Connection waiting(*endpoint->port());
  const std::string body = json{{"op", "save_note"}, {"path", "a.md"}, {"content", "x"}, {"base", nullptr}}.dump();
  ASSERT_TRUE(
      waiting.send(post({"authorization: Bearer " + endpoint->token, "x-plasketon-cortex: " + cortex.string()}, body)));
  std::optional<engine_test::Reply> reply;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !reply && std::chrono::steady_clock::now() < deadline;)
    reply = waiting.receive();
  ASSERT_TRUE(reply.has_value()) << process.err_so_far();
  EXPECT_EQ(reply->status, 200);
  const int said = agents_test::count_lines(process.err_so_far(), "couldn't take a connection: Too many open files");
  EXPECT_TRUE(said >= 1 && said <= 3) << process.err_so_far();
}

// A folder of the cortex swapped again and again with a link out of it while notes in it are
// saved and read: nothing is ever written or read outside the cortex.
TEST_F(MinimalEngine, AFolderSwappedForALinkNeverTakesANoteOutOfTheCortex) {
  fs::create_directories(cortex / "sub");
  fs::create_directories(outside);
  testkit::write_file(outside / "victim.md", "outside\n");
  testkit::write_file(cortex / "sub" / "victim.md", "inside\n");
  fs::create_symlink("../outside", cortex / "link");
  // Ended (and joined) however the test ends.
  std::jthread swapping([&](std::stop_token stop) {
    while (!stop.stop_requested())
      ::renameat2(AT_FDCWD, (cortex / "sub").c_str(), AT_FDCWD, (cortex / "link").c_str(), RENAME_EXCHANGE);
  });
  int saved = 0;
  for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
    auto save = call({{"op", "save_note"}, {"path", "sub/victim.md"}, {"content", "inside\n"}, {"base", nullptr}});
    saved += save.status == 200;
    ASSERT_EQ(testkit::read_file(outside / "victim.md"), "outside\n") << "written outside in round " << round;
    auto read = call({{"op", "read_note"}, {"path", "sub/victim.md"}});
    if (read.status == 200) {
      EXPECT_EQ(json::parse(read.body)["content"], "inside\n") << "read outside in round " << round;
    }
  }
  swapping.request_stop();
  swapping.join();
  EXPECT_GT(saved, 0);
  EXPECT_EQ(names_in(outside), std::set<std::string>{"victim.md"});
}

TEST_F(MinimalEngine, ListensOnTheLoopbackAddressOnly) {
  EXPECT_TRUE(Connection(port_of(engine.endpoint()), "127.0.0.1").connected());
  // Another address of this machine: refused, as every address but 127.0.0.1 is.
  EXPECT_FALSE(Connection(port_of(engine.endpoint()), "127.0.0.2").connected());
}

TEST_F(MinimalEngine, TheTokenOfTheEndpointFileIsNeeded) {
  const std::string body = json{{"op", "create_note"}, {"dir", ""}, {"title", "t"}, {"body", nullptr}}.dump();
  const std::string where = "x-plasketon-cortex: " + cortex.string();
  const std::string token = engine.endpoint().token;
  struct Case {
    std::vector<std::string> headers;
    std::string error;
  } cases[] = {
      {{where}, "no token: send \"authorization: Bearer\" and the token of server.json"},
      {{where, "authorization: Bearer wrong"}, "the token isn't valid"},
      {{where, "authorization: Bearer " + token + "0"}, "the token isn't valid"},
      {{where, "authorization: Bearer " + token.substr(1)}, "the token isn't valid"},
      {{where, "authorization: " + token}, "the token isn't valid"},
      {{where, "authorization: bearer " + token}, "the token isn't valid"},
      {{where, "authorization: Bearer "}, "the token isn't valid"},
  };
  for (const auto& c : cases) {
    auto reply = send(post(c.headers, body));
    EXPECT_EQ(reply.status, 401) << c.headers.back();
    EXPECT_EQ(reply.kind(), "access_denied");
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(cortex)) << "no refused request writes";
  EXPECT_EQ(send(post({where, "authorization: Bearer " + token}, body)).status, 200);

  // SIGHUP: a new token in the endpoint file; the old one is refused from then on.
  engine.signal(SIGHUP);
  std::optional<plasketon_agents::host::Endpoint> fresh;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    fresh = plasketon_agents::host::Endpoint::read(data);
    if (fresh && fresh->token != token) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fresh && fresh->token != token);
  EXPECT_EQ(send(post({where, "authorization: Bearer " + token}, body)).status, 401);
  EXPECT_EQ(send(post({where, "authorization: Bearer " + fresh->token}, body)).status, 200);
}

TEST_F(MinimalEngine, EveryBadRequestGetsAClearError) {
  fs::create_directories(outside);
  fs::create_symlink(outside, cortex / "out");
  fs::create_symlink(outside / "new.md", cortex / "dangling.md");
  testkit::write_file(cortex / "note.md", "# Note\n");
  fs::create_directories(cortex / "folder.md");
  const std::string auth = "authorization: Bearer " + engine.endpoint().token;
  const std::string where = "x-plasketon-cortex: " + cortex.string();
  auto read = [](const json& path) { return json{{"op", "read_note"}, {"path", path}}; };
  auto save = [](const json& path) {
    return json{{"op", "save_note"}, {"path", path}, {"content", "x"}, {"base", nullptr}};
  };
  auto create = [](const json& dir, const json& title) {
    return json{{"op", "create_note"}, {"dir", dir}, {"title", title}, {"body", nullptr}};
  };
  struct Case {
    std::string name;
    std::string request;  // the whole request as sent
    int status;
    std::string kind;   // empty for a plain-text answer
    std::string error;  // the API error text, or the plain body
  } cases[] = {
      {"another method", "GET /api HTTP/1.1\r\nHost: x\r\n\r\n", 405, "", "the API takes POST only\n"},
      {"another target", post({auth, where}, read("note.md").dump(), "/mcp"), 404, "",
       "nothing at /mcp: the API is POST /api\n"},
      {"no length", "POST /api HTTP/1.1\r\n" + auth + "\r\n\r\n", 411, "", "a POST needs a Content-Length\n"},
      {"chunked", "POST /api HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501, "",
       "bodies must come with a Content-Length, not a transfer encoding\n"},
      {"two lengths", "POST /api HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, "",
       "conflicting Content-Length headers\n"},
      {"a body too large", "POST /api HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", 413, "",
       "the body is larger than 16777216 bytes\n"},
      {"no cortex", post({auth}, read("note.md").dump()), 400, "invalid",
       "no cortex named: send the header x-plasketon-cortex"},
      {"a relative cortex", post({auth, "x-plasketon-cortex: Notes"}, read("note.md").dump()), 400, "invalid",
       "the cortex must be an absolute path, not Notes"},
      {"a NUL in the cortex", post({auth, "x-plasketon-cortex: /tmp%00/x"}, read("note.md").dump()), 400, "invalid",
       "the cortex path holds a NUL byte"},
      {"a cortex badly encoded", post({auth, "x-plasketon-cortex: /tmp/%G1"}, read("note.md").dump()), 400, "invalid",
       "the cortex header isn't percent-encoded: a % without two hexadecimal digits"},
      {"no JSON", post({auth, where}, "{op"), 400, "invalid", "the request isn't valid JSON (UTF-8)"},
      {"not UTF-8", post({auth, where}, "{\"op\":\"read_note\",\"path\":\"\xff.md\"}"), 400, "invalid",
       "the request isn't valid JSON (UTF-8)"},
      {"no object", post({auth, where}, "[1]"), 400, "invalid", "the request isn't a JSON object"},
      {"no op", post({auth, where}, "{\"path\":\"note.md\"}"), 400, "invalid", "the request has no op"},
      {"another op", post({auth, where}, "{\"op\":\"tree\"}"), 501, "unavailable",
       "the minimal engine doesn't do tree"},
      {"no path", post({auth, where}, "{\"op\":\"read_note\"}"), 400, "invalid", "read_note needs path as text"},
      {"a path that is no text", post({auth, where}, read(7).dump()), 400, "invalid", "read_note needs path as text"},
      {"an absolute path", post({auth, where}, read((outside / "x.md").string()).dump()), 400, "invalid",
       "the path " + (outside / "x.md").string() + " is absolute: paths are relative to the cortex"},
      {"a path out by ..", post({auth, where}, read("../outside/x.md").dump()), 400, "invalid",
       "the path ../outside/x.md leaves the cortex"},
      {"a path out by .. later", post({auth, where}, save("a/../../x.md").dump()), 400, "invalid",
       "the path a/../../x.md leaves the cortex"},
      {"a path out by a link", post({auth, where}, save("out/x.md").dump()), 400, "invalid",
       "the path out/x.md leaves the cortex"},
      {"a path out by a dangling link", post({auth, where}, save("dangling.md").dump()), 400, "invalid",
       "the path dangling.md leaves the cortex"},
      {"a NUL in a path", post({auth, where}, save(std::string("a\0b.md", 6)).dump()), 400, "invalid",
       "the path holds a NUL byte"},
      {"the cortex as a note", post({auth, where}, save("a/..").dump()), 400, "invalid",
       "the path a/.. names the cortex, not a note"},
      {"a folder as a note", post({auth, where}, save("folder.md").dump()), 400, "invalid",
       "folder.md is a folder, not a note"},
      {"no content", post({auth, where}, json{{"op", "save_note"}, {"path", "n.md"}}.dump()), 400, "invalid",
       "save_note needs content as text"},
      {"a base that is no text",
       post({auth, where}, json{{"op", "save_note"}, {"path", "n.md"}, {"content", ""}, {"base", 1}}.dump()), 400,
       "invalid", "save_note takes base as text or null"},
      {"a dir out by ..", post({auth, where}, create("..", "t").dump()), 400, "invalid",
       "the dir .. leaves the cortex"},
      {"an absolute dir", post({auth, where}, create(outside.string(), "t").dump()), 400, "invalid",
       "the dir " + outside.string() + " is absolute: paths are relative to the cortex"},
      {"a dir out by a link", post({auth, where}, create("out", "t").dump()), 400, "invalid",
       "the dir out leaves the cortex"},
      {"a NUL in a title", post({auth, where}, create("", std::string("a\0b", 3)).dump()), 400, "invalid",
       "the title holds a NUL byte"},
      {"no title", post({auth, where}, create("", nullptr).dump()), 400, "invalid", "create_note needs title as text"},
      {"a body that is no text",
       post({auth, where}, json{{"op", "create_note"}, {"dir", ""}, {"title", "t"}, {"body", 2}}.dump()), 400,
       "invalid", "create_note takes body as text or null"},
      {"a note that is not there", post({auth, where}, read("gone.md").dump()), 404, "not_found",
       "note not found: gone.md"},
  };
  for (const auto& c : cases) {
    auto reply = send(c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.body;
    EXPECT_EQ(reply.kind(), c.kind) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was written outside the cortex";
  EXPECT_EQ(names_in(cortex), (std::set<std::string>{"note.md", "folder.md", "out", "dangling.md"}));
  // Still serving after all that.
  EXPECT_EQ(call(read("note.md")).status, 200);
}

// What is not HTTP at all the HTTP server refuses in its own words (400) or by closing at once;
// either way the connection ends, nothing is written and the engine serves on.
TEST_F(MinimalEngine, RequestsThatAreNotHttpEndTheirConnection) {
  const std::string auth = "authorization: Bearer " + engine.endpoint().token;
  const std::string body = json{{"op", "save_note"}, {"path", "a.md"}, {"content", "x"}, {"base", nullptr}}.dump();
  const std::string requests[] = {
      "hello\r\n\r\n",
      "POST /api HTTP/2\r\n\r\n",
      "POST /api HTTP/1.1\r\n" + auth + "\r\nno colon\r\n\r\n",
      "POST /api HTTP/1.1\r\n" + auth + "\r\nContent-Length: 1x\r\n\r\n" + body,
      "POST /api\x01 HTTP/1.1\r\n" + auth + "\r\nContent-Length: 1\r\n\r\n",
  };
  for (const auto& request : requests) {
    Connection connection(port_of(engine.endpoint()));
    ASSERT_TRUE(connection.send(request));
    auto reply = connection.receive();
    if (reply) {
      EXPECT_EQ(reply->status / 100, 4) << request;
    }
    EXPECT_TRUE(connection.closed()) << request;
  }
  EXPECT_TRUE(fs::is_empty(cortex));
  EXPECT_EQ(call(json::parse(body)).status, 200);
}

TEST_F(MinimalEngine, AnswersManyRequestsOnOneConnectionUntilItIsClosed) {
  Connection connection(port_of(engine.endpoint()));
  const std::string auth = "authorization: Bearer " + engine.endpoint().token;
  const std::string where = "x-plasketon-cortex: " + cortex.string();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        connection.send(post({auth, where}, json{{"op", "create_note"}, {"dir", "in"}, {"title", "n"}}.dump())));
    auto reply = connection.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, i == 0 ? "\"in/n.md\"" : fmt::format("\"in/n {}.md\"", i + 1));
  }
  // A bad request ends the connection after its answer.
  ASSERT_TRUE(connection.send("POST /api HTTP/2\r\n\r\n"));
  auto reply = connection.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 400);
  EXPECT_NE(reply->head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(connection.closed());
}

TEST_F(MinimalEngine, SavingReplacesTheNoteWholeThroughANewFile) {
  testkit::write_file(cortex / "plan.md", "old text\n");
  // A reader that opened the note before the save keeps reading the old text whole: the save
  // put a new file in place instead of writing into this one.
  std::ifstream before(cortex / "plan.md");
  const std::string text(100000, 'n');
  auto reply = call({{"op", "save_note"}, {"path", "./deep/../plan.md"}, {"content", text}, {"base", nullptr}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(testkit::read_file(cortex / "plan.md"), text);
  std::string old((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "old text\n");
  // A save into a new folder makes it; no temporary file stays behind.
  EXPECT_EQ(call({{"op", "save_note"}, {"path", "a/b/c.md"}, {"content", "c"}, {"base", nullptr}}).status, 200);
  EXPECT_EQ(names_in(cortex), (std::set<std::string>{"plan.md", "a", "a/b", "a/b/c.md"}));
}

// A save never lets more users at a note's new text than its old file let in: the file that
// replaces a note of mode 0600 is made 0600, not open to all for the moment before its bits are
// set (anyone who opened it then could read what is written into it). That moment is widened
// here: the engine runs under strace, which holds every fchmod back for 3 s.
TEST(MinimalEngineFiles, TheFileThatReplacesAPrivateNoteIsNeverOpenToOthers) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << strace << " is not installed (scripts/setup.sh installs it)";
  testkit::TempDir dir;
  const auto cortex = dir / "Notes";
  fs::create_directories(cortex);
  testkit::write_file(cortex / "plan.md", "private\n");
  fs::permissions(cortex / "plan.md", fs::perms::owner_read | fs::perms::owner_write);
  // With the file-creation mask of most desktops, 022: a file made 0666 is readable by all.
  testkit::Process traced({.argv = {"/bin/sh", "-c", "umask 022 && exec \"$@\"", "sh", strace.string(), "-f", "-qq",
                                    "-o", "/dev/null", "-e", "trace=fchmod", "-e", "inject=fchmod:delay_enter=3000000",
                                    agents_test::engine_program().string(), "mcp", "host"},
                           .env = {{"PLASKETON_DATA_DIR", (dir / "data").string()},
                                   {"PLASKETON_CONFIG_DIR", (dir / "config").string()},
                                   {"PLASKETON_CORTEX", cortex.string()}}});
  const auto endpoint = agents_test::wait_endpoint(dir / "data", 0, 30s);
  ASSERT_TRUE(endpoint.has_value()) << traced.err_so_far();
  // The engine is strace's child: ended here, whatever becomes of strace.
  const struct Ends {
    pid_t pid;
    ~Ends() { ::kill(pid, SIGKILL); }
  } ends{static_cast<pid_t>(endpoint->pid)};

  auto saved = std::async(std::launch::async, [&] {
    Connection connection(*endpoint->port());
    const std::string body =
        json{{"op", "save_note"}, {"path", "plan.md"}, {"content", "new\n"}, {"base", nullptr}}.dump();
    (void)connection.send(
        post({"authorization: Bearer " + endpoint->token, "x-plasketon-cortex: " + cortex.string()}, body));
    return connection.receive();
  });
  fs::path made;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(cortex))
          if (entry.path().filename() != "plan.md") made = entry.path();
        return !made.empty();
      },
      20s));
  EXPECT_EQ(mode_of(made), 0600u) << made.filename() << " while its bits are not yet set";
  const auto reply = saved.get();
  ASSERT_TRUE(reply.has_value()) << traced.err_so_far();
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(testkit::read_file(cortex / "plan.md"), "new\n");
  EXPECT_EQ(mode_of(cortex / "plan.md"), 0600u);
}

TEST_F(MinimalEngine, CreatingANoteNeverReplacesOne) {
  testkit::write_file(cortex / "Plan.md", "mine\n");
  fs::create_directories(outside);
  fs::create_symlink(outside / "x.md", cortex / "Plan 2.md");  // a dangling link is a name taken too
  auto reply = call({{"op", "create_note"}, {"dir", ""}, {"title", "Plan"}, {"body", "hello"}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "\"Plan 3.md\"");
  EXPECT_EQ(testkit::read_file(cortex / "Plan.md"), "mine\n");
  EXPECT_TRUE(fs::is_empty(outside));
  const std::string made = testkit::read_file(cortex / "Plan 3.md");
  EXPECT_TRUE(made.starts_with("---\nid: ")) << made;
  EXPECT_NE(made.find("\ntitle: Plan\n"), std::string::npos) << made;
  EXPECT_TRUE(made.ends_with("---\n\nhello")) << made;

  // Many at once, same title: each gets a file of its own, and each file is whole.
  std::vector<std::thread> threads;
  std::vector<std::string> paths(16);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] {
      paths[i] =
          call({{"op", "create_note"}, {"dir", "many"}, {"title", "Same"}, {"body", fmt::format("n{}", i)}}).body;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto path = json::parse(paths[i]).get<std::string>();
    EXPECT_TRUE(testkit::read_file(cortex / path).ends_with(fmt::format("\n\nn{}", i))) << path;
  }
  EXPECT_EQ(names_in(cortex / "many").size(), paths.size()) << "no temporary file stays behind";
}

TEST_F(MinimalEngine, FileNamesFromTitles) {
  std::string long_title;
  for (int i = 0; i < 150; ++i) long_title += "é";  // 300 bytes
  struct Case {
    std::string title;
    std::string file;
  } cases[] = {
      {"a/b\\c", "a-b-c.md"},
      {".hidden", "-.hidden.md"},
      {"", "Untitled.md"},
      {"tab\there", "tab-here.md"},
      {long_title, long_title.substr(0, 200) + ".md"},
  };
  for (const auto& c : cases) {
    auto reply = call({{"op", "create_note"}, {"dir", ""}, {"title", c.title}, {"body", nullptr}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, json(c.file).dump());
    EXPECT_TRUE(fs::is_regular_file(cortex / c.file)) << c.file;
  }
}

TEST_F(MinimalEngine, ReadsWhatItWroteAndSaysWhenANoteIsNotText) {
  auto created = call({{"op", "create_note"}, {"dir", "Inbox"}, {"title", "Idea: one"}, {"body", "text"}});
  ASSERT_EQ(created.status, 200);
  auto read = call({{"op", "read_note"}, {"path", json::parse(created.body)}});
  ASSERT_EQ(read.status, 200) << read.body;
  auto view = json::parse(read.body);
  EXPECT_EQ(view["summary"]["title"], "Idea: one");
  EXPECT_EQ(view["summary"]["path"], "Inbox/Idea: one.md");
  EXPECT_EQ(view["content"], testkit::read_file(cortex / "Inbox/Idea: one.md"));

  testkit::write_file(cortex / "binary.md", "\xff\xfe");
  auto refused = call({{"op", "read_note"}, {"path", "binary.md"}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.kind(), "failed");
  EXPECT_NE(refused.error().find("binary.md"), std::string::npos) << refused.error();
  EXPECT_TRUE(plasketon_core::utf8::valid(refused.body));
}

// SIGTERM and Ctrl+C end the engine at once, also with connections open and a request unanswered.
TEST(MinimalEngineStop, EndsPromptlyOnSigtermAndCtrlC) {
  for (int number : {SIGTERM, SIGINT}) {
    testkit::TempDir dir;
    agents_test::Engine engine(dir / "data", {{"PLASKETON_ENGINE_TEST_HANG", "1"}});
    Connection idle(*engine.endpoint().port());
    Connection waiting(*engine.endpoint().port());
    ASSERT_TRUE(waiting.send(post({}, "{}")));
    ASSERT_TRUE(testkit::eventually([&] { return engine.log().find("(not answering)") != std::string::npos; }, 10s));
    engine.signal(number);
    auto done = engine.process().wait(1s);
    ASSERT_TRUE(done.has_value()) << strsignal(number);
    EXPECT_EQ(done->status, 0);
    EXPECT_NE(done->err.find("stopped"), std::string::npos) << done->err;
    EXPECT_TRUE(plasketon_agents::host::Endpoint::read(dir / "data").has_value()) << "the endpoint file stays whole";
  }
}

TEST(MinimalEngineFolders, PrintsTheFoldersTheTrayUses) {
  testkit::TempDir dir;
  fs::create_directories(dir / "config");
  const auto run = [&] {
    testkit::Process folders({.argv = {agents_test::engine_program().string(), "folders"},
                              .env = {{"PLASKETON_CONFIG_DIR", (dir / "config").string()},
                                      {"PLASKETON_DATA_DIR", (dir / "data").string()},
                                      {"PLASKETON_CORTEX", (dir / "from env").string()}}});
    auto done = folders.wait(10s);
    return done ? done->out : std::string("(still running)");
  };
  EXPECT_EQ(run(), fmt::format("notes {}\ndata {}\nconfig {}\n", (dir / "from env").string(), (dir / "data").string(),
                               (dir / "config").string()));
  testkit::write_file(dir / "config/settings.json", json{{"cortex", "/chosen/in the app"}}.dump());
  EXPECT_EQ(run(), fmt::format("notes /chosen/in the app\ndata {}\nconfig {}\n", (dir / "data").string(),
                               (dir / "config").string()));
}

}  // namespace

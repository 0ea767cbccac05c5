/*
 * Runs client::Client against a real engine process, a raw socket capture or a scripted server,
 * pinning down its request bytes, endpoint handling and error texts. Each test gets a Folders set
 * whose environment points engines at its own data folder and cortex. The client reads server.json
 * there, and write_endpoint can overwrite that file to aim it at another url or token. Starters
 * injected with with_start count their calls, showing when the client tries to start an engine.
 * Failures other than recognized API errors come back as Unreachable, prefixed with kPrefix.
 */
#include "agents/client.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine.hpp"
#include "loopback.hpp"
#include "scripted_server.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace client = plasketon_agents::client;
namespace host = plasketon_agents::host;
using agents_test::count_lines;
using agents_test::Engine;
using agents_test::Reaper;
using plasketon_agents::api::ErrorKind;
using testkit::closed_port;
using testkit::read_file;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::write_file;

// The prefix every Unreachable text starts with.
constexpr std::string_view kPrefix = "couldn't reach Plasketon's engine: ";

// Overwrites the file the client reads its url and token from; the pid and version are fixed
// values.
void write_endpoint(const std::filesystem::path& data_dir, const std::string& url, const std::string& token) {
  write_file(data_dir / "server.json",
             nlohmann::json{{"url", url}, {"token", token}, {"pid", 1}, {"version", "0.9.1"}}.dump());
}

// A folder pair for one test: the data folder (also PLASKETON_DATA_DIR for engines that the
// starter runs) and a cortex, the one those engines serve (no settings of the app name another).
struct Folders {
  // Members are built in declaration order, so root exists before the paths derived from it and
  // the environment that names them.
  TempDir root;
  std::filesystem::path data = root / "data";
  std::filesystem::path cortex = root / "notes";
  ScopedEnv env{"PLASKETON_DATA_DIR", data.string()};
  ScopedEnv config_env{"PLASKETON_CONFIG_DIR", (root / "config").string()};
  ScopedEnv cortex_env{"PLASKETON_CORTEX", cortex.string()};
  Folders() {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(cortex);
  }
};

// An engine starter that keeps or starts the minimal engine, counting its calls.
struct Starter {
  std::filesystem::path data;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Reaper> reaper = std::make_shared<Reaper>();
  // The lambda copies the shared pointers, so every copy of the starter bumps one counter and
  // feeds one reaper.
  client::EngineStarter get() const {
    return [data = data, calls = calls, reaper = reaper]() -> std::expected<void, std::string> {
      ++*calls;
      // Starts or reuses an engine for the data folder within ten seconds; its pid is handed to
      // the reaper.
      auto endpoint = host::ensure(agents_test::engine_program(), data, 10s);
      if (!endpoint) return std::unexpected(endpoint.error().text());
      reaper->watch(static_cast<pid_t>(endpoint->pid));
      return {};
    };
  }
};

// Fails every time with its own text, which the tests check never reaches the client's error.
client::EngineStarter failing_starter(std::shared_ptr<std::atomic<int>> calls) {
  return [calls]() -> std::expected<void, std::string> {
    ++*calls;
    return std::unexpected(std::string("the starter's own text"));
  };
}

TEST(Client, CreatesReadsAndSavesNotesThroughTheEngine) {
  Folders f;
  Engine engine(f.data);
  client::Client c(f.data, f.cortex);

  auto created = c.create_note("Inbox", "Groceries", "milk");
  ASSERT_TRUE(created.has_value()) << created.error().text();
  // The client returns the path, relative to the cortex, of the note the engine created.
  EXPECT_EQ(*created, "Inbox/Groceries.md");
  const std::string text = read_file(f.cortex / "Inbox/Groceries.md");
  // The created file opens with front matter holding an id, and the body follows after a blank
  // line.
  EXPECT_TRUE(text.starts_with("---\nid: ")) << text;
  EXPECT_TRUE(text.ends_with("---\n\nmilk")) << text;

  auto view = c.read_note("Inbox/Groceries.md");
  ASSERT_TRUE(view.has_value()) << view.error().text();
  EXPECT_EQ(view->content, text);
  EXPECT_EQ(view->summary.title, "Groceries");
  EXPECT_EQ(view->summary.path, "Inbox/Groceries.md");

  ASSERT_TRUE(c.save_note("Inbox/Groceries.md", "eggs\n").has_value());
  EXPECT_EQ(read_file(f.cortex / "Inbox/Groceries.md"), "eggs\n");
  // The base text does not stop this save, and the note lands under its path.
  ASSERT_TRUE(c.save_note_from("Daily/2024-05-01.md", "new", "ignored base").has_value());
  EXPECT_EQ(read_file(f.cortex / "Daily/2024-05-01.md"), "new");

  auto missing = c.read_note("nope.md");
  ASSERT_FALSE(missing.has_value());
  // A missing note is an Api error that keeps the engine's kind and message.
  EXPECT_EQ(missing.error().kind(), client::Error::Kind::Api);
  EXPECT_EQ(missing.error().api_error().kind, ErrorKind::not_found);
  EXPECT_EQ(missing.error().text(), "note not found: nope.md");
}

TEST(Client, IgnoresProxySettings) {
  Folders f;
  Engine engine(f.data);
  const auto proxy = fmt::format("http://127.0.0.1:{}", closed_port());
  // Every proxy variable points at a closed port, so the save succeeds only because the client
  // connects to the engine directly.
  ScopedEnv lower("http_proxy", proxy), upper("HTTP_PROXY", proxy), all("ALL_PROXY", proxy), none("NO_PROXY", "");
  client::Client c(f.data, f.cortex);
  auto saved = c.save_note("a.md", "x");
  EXPECT_TRUE(saved.has_value()) << saved.error().text();
}

TEST(Client, CortexHeaderNamesTheCortex) {
  Folders f;
  const auto cortex = f.root / "My Caf\xC3\xA9 + notes";
  // The engine is told to serve the same folder, so the save lands there.
  ScopedEnv served("PLASKETON_CORTEX", cortex.string());
  Engine engine(f.data);
  client::Client c(f.data, cortex);
  // The header carries the path as host::encode renders it, here for a name with a space, bytes
  // above ASCII and a plus sign.
  EXPECT_EQ(c.cortex_header(), host::encode(cortex.native()));
  ASSERT_TRUE(c.save_note("a.md", "x").has_value());
  EXPECT_EQ(read_file(cortex / "a.md"), "x");
}

TEST(Client, UrlFormsOfTheEndpoint) {
  Folders f;
  Engine engine(f.data);
  const auto port = *engine.endpoint().port();
  const auto& token = engine.endpoint().token;
  // The client drops a trailing /mcp from the url path and appends /api to what is left. An empty
  // path gives /api, / gives //api, and /mcp/ keeps its path and gives /mcp//api. Saves succeed
  // only for /api, though every target reaches the engine's log.
  const struct {
    std::string url;
    std::string target;  // what the engine saw
  } cases[] = {
      {fmt::format("http://127.0.0.1:{}/mcp", port), "POST /api "},
      {fmt::format("http://127.0.0.1:{}", port), "POST /api "},
      {fmt::format("http://localhost:{}/mcp", port), "POST /api "},
      {fmt::format("http://127.0.0.1:{}/", port), "POST //api "},
      {fmt::format("http://127.0.0.1:{}/mcp/", port), "POST /mcp//api "},
  };
  for (const auto& c : cases) {
    write_endpoint(f.data, c.url, token);
    client::Client cl(f.data, f.cortex);
    // Counted before and after, since one engine logs every case in turn.
    const int before = count_lines(engine.log(), c.target);
    auto saved = cl.save_note("a.md", "x");
    EXPECT_EQ(saved.has_value(), c.target == "POST /api ") << c.url;
    EXPECT_EQ(count_lines(engine.log(), c.target), before + 1) << c.url << "\n" << engine.log();
  }
}

// Accepts one connection, keeps the raw request and answers "null".
struct Capture {
  testkit::LoopbackListener listener{4};
  std::uint16_t port = listener.port();
  std::string request;
  std::thread thread;
  Capture() {
    thread = std::thread([this] {
      const int fd = ::accept(listener.fd(), nullptr, nullptr);
      char buffer[4096];
      for (;;) {
        // Reads until the blank line after the headers plus Content-Length bytes of body; 16 is
        // the length of that header name with its colon and space.
        const auto head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const auto at = request.find("Content-Length: ");
          const auto length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
          if (request.size() >= head_end + 4 + length) break;
        }
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // null is the reply a save expects, so the client's call succeeds.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnull";
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  ~Capture() {
    listener.shut_down();
    if (thread.joinable()) thread.join();
  }
};

TEST(Client, SendsExactlyTheTokenTheCortexAndTheRecord) {
  Folders f;
  Capture capture;
  write_endpoint(f.data, fmt::format("http://127.0.0.1:{}/mcp", capture.port), "s3cret");
  client::Client c(f.data, "/home/u/My Notes");
  ASSERT_TRUE(c.save_note("Inbox/a.md", "hi").has_value());
  // Joining first makes sure the capture thread has finished writing request before it is read.
  capture.thread.join();
  const std::string& r = capture.request;
  EXPECT_TRUE(r.starts_with("POST /api HTTP/1.1\r\n")) << r;
  // Header names are lowercase and matched with the surrounding line breaks, so each must be a
  // whole line; authorization must come before the cortex header.
  const auto auth = r.find("\r\nauthorization: Bearer s3cret\r\n");
  const auto cortex = r.find("\r\nx-plasketon-cortex: /home/u/My Notes\r\n");
  EXPECT_NE(auth, std::string::npos) << r;
  EXPECT_NE(cortex, std::string::npos) << r;
  EXPECT_LT(auth, cortex);
  // Neither a content type nor an Expect header is sent, and the body follows the blank line
  // directly.
  EXPECT_EQ(r.find("Content-Type"), std::string::npos) << r;
  EXPECT_EQ(r.find("Expect"), std::string::npos) << r;
  EXPECT_TRUE(
      r.ends_with("\r\n\r\n"
                  R"({"op":"save_note","path":"Inbox/a.md","content":"hi","base":null})"))
      << r;
}

TEST(Client, NoEndpointAndNoStarter) {
  Folders f;
  client::Client c(f.data, f.cortex);
  auto got = c.save_note("a.md", "x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), client::Error::Kind::Unreachable);
  // Without server.json and without a starter, the client reports that no host is running.
  EXPECT_EQ(got.error().text(), "couldn't reach Plasketon's engine: no host is running");
}

TEST(Client, NoEndpointStartsTheEngineOnce) {
  Folders f;
  Starter starter{f.data};
  client::Client c(f.data, f.cortex);
  c.with_start(starter.get());
  ASSERT_TRUE(c.save_note("a.md", "x").has_value());
  // The missing endpoint triggers one start, after which the request goes to the new engine.
  EXPECT_EQ(*starter.calls, 1);
  EXPECT_EQ(read_file(f.cortex / "a.md"), "x");
  // The endpoint is cached: the next call neither starts nor fails.
  ASSERT_TRUE(c.save_note("a.md", "y").has_value());
  EXPECT_EQ(*starter.calls, 1);
}

TEST(Client, AFailingStarterNeverShowsItsText) {
  Folders f;
  auto calls = std::make_shared<std::atomic<int>>(0);
  client::Client c(f.data, f.cortex);
  c.with_start(failing_starter(calls));
  auto none = c.save_note("a.md", "x");
  ASSERT_FALSE(none.has_value());
  // The starter's failure is reported as the plain no-host text.
  EXPECT_EQ(none.error().text(), "couldn't reach Plasketon's engine: no host is running");
  EXPECT_EQ(*calls, 1);

  // A stale endpoint on a closed port makes the connection fail and the starter run again. The
  // text then names the connection failure rather than a missing host or the starter.
  write_endpoint(f.data, fmt::format("http://127.0.0.1:{}/mcp", closed_port()), "t");
  auto dead = c.save_note("a.md", "x");
  ASSERT_FALSE(dead.has_value());
  EXPECT_EQ(dead.error().kind(), client::Error::Kind::Unreachable);
  EXPECT_TRUE(dead.error().text().starts_with(kPrefix)) << dead.error().text();
  EXPECT_EQ(dead.error().text().find("no host"), std::string::npos) << dead.error().text();
  EXPECT_EQ(dead.error().text().find("starter"), std::string::npos) << dead.error().text();
  EXPECT_EQ(*calls, 2);
}

TEST(Client, ADeadEngineIsRestartedOnce) {
  Folders f;
  // The first engine answers once and exits, leaving its endpoint file behind.
  Engine first(f.data, {{"PLASKETON_ENGINE_TEST_EXIT_AFTER", "1"}});
  Starter starter{f.data};
  client::Client c(f.data, f.cortex);
  c.with_start(starter.get());
  ASSERT_TRUE(c.save_note("a.md", "one").has_value());
  // Waiting for the exit makes sure the second save meets a dead endpoint.
  ASSERT_TRUE(first.process().wait(5s).has_value());
  ASSERT_TRUE(c.save_note("a.md", "two").has_value());
  // One restart serves the second save, and server.json then names a new pid.
  EXPECT_EQ(*starter.calls, 1);
  EXPECT_EQ(read_file(f.cortex / "a.md"), "two");
  EXPECT_NE(host::Endpoint::read(f.data)->pid, static_cast<std::uint32_t>(first.pid()));
}

TEST(Client, ANewTokenIsPickedUpAfterA401) {
  Folders f;
  Engine engine(f.data);
  client::Client c(f.data, f.cortex);
  ASSERT_TRUE(c.save_note("a.md", "one").has_value());
  const auto old_token = engine.endpoint().token;
  // SIGHUP makes the engine write a new token to server.json; the loop waits up to five seconds
  // for it to appear.
  engine.signal(SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (host::Endpoint::read(f.data)->token == old_token && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(c.save_note("a.md", "two").has_value());
  EXPECT_EQ(read_file(f.cortex / "a.md"), "two");
  // The cached old token draws one 401; the client then rereads the token and retries, so the log
  // holds one 401 and two 200s in all.
  EXPECT_EQ(count_lines(engine.log(), "-> 401"), 1) << engine.log();
  EXPECT_EQ(count_lines(engine.log(), "-> 200"), 2) << engine.log();
}

TEST(Client, FailedRepliesAndTheirTexts) {
  // Each scripted reply is a status, a colon and a body, separated by | and used by one request in
  // turn. A 401 is retried once and the second body becomes the text. A body that read_error
  // accepts becomes an Api error whatever the status. Any other failure is Unreachable with the
  // status and body, and a 200 whose body is not null fails with the parser's message.
  const struct {
    const char* fail;  // the engine's scripted replies
    client::Error::Kind kind;
    std::optional<ErrorKind> api_kind;
    std::string text;
    int requests;
  } cases[] = {
      {"401:first|401:second", client::Error::Kind::Api, ErrorKind::access_denied, "second", 2},
      {"401:|401:", client::Error::Kind::Api, ErrorKind::access_denied, "", 2},
      {"404:nope", client::Error::Kind::Api, ErrorKind::not_found, "nope", 1},
      {"500:boom", client::Error::Kind::Unreachable, {}, "couldn't reach Plasketon's engine: 500 boom", 1},
      {"418:", client::Error::Kind::Unreachable, {}, "couldn't reach Plasketon's engine: 418 ", 1},
      {R"(409:{"kind":"conflict","error":"changed on disk"})", client::Error::Kind::Api, ErrorKind::conflict,
       "changed on disk", 1},
      {R"(500:["unavailable","busy"])", client::Error::Kind::Api, ErrorKind::unavailable, "busy", 1},
      {R"(400:{"kind":"NOT_FOUND","error":"x"})",
       client::Error::Kind::Unreachable,
       {},
       R"(couldn't reach Plasketon's engine: 400 {"kind":"NOT_FOUND","error":"x"})",
       1},
      {"200:{}",
       client::Error::Kind::Unreachable,
       {},
       "couldn't reach Plasketon's engine: invalid type: map, expected unit",
       1},
      {"200:\"x\"",
       client::Error::Kind::Unreachable,
       {},
       "couldn't reach Plasketon's engine: invalid type: string \"x\", expected unit",
       1},
  };
  for (const auto& c : cases) {
    Folders f;
    Engine engine(f.data, {{"PLASKETON_ENGINE_TEST_FAIL", c.fail}});
    client::Client cl(f.data, f.cortex);
    auto got = cl.save_note("a.md", "x");
    ASSERT_FALSE(got.has_value()) << c.fail;
    EXPECT_EQ(got.error().kind(), c.kind) << c.fail;
    if (c.api_kind) {
      EXPECT_EQ(got.error().api_error().kind, *c.api_kind) << c.fail;
    }
    EXPECT_EQ(got.error().text(), c.text) << c.fail;
    // requests counts how often the client posted, which shows the one retry after a 401.
    EXPECT_EQ(count_lines(engine.log(), "POST /api"), c.requests) << c.fail << "\n" << engine.log();
  }
}

TEST(Client, RepliesOfTheWrongTypeFail) {
  Folders f;
  // The three replies are used in order: an empty body for the save, null for a create that
  // expects a path string, and a summary of the wrong type for the read.
  Engine engine(f.data, {{"PLASKETON_ENGINE_TEST_FAIL", "200:|200:null|200:{\"summary\":1}"}});
  client::Client c(f.data, f.cortex);
  auto empty = c.save_note("a.md", "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().text().starts_with(kPrefix)) << empty.error().text();
  auto created = c.create_note("", "t", std::nullopt);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().text(), "couldn't reach Plasketon's engine: invalid type: null, expected a string");
  auto view = c.read_note("a.md");
  ASSERT_FALSE(view.has_value());
  EXPECT_TRUE(view.error().text().starts_with(kPrefix)) << view.error().text();
}

TEST(Client, ReplyBodyLimit) {
  // Pads the reply body: a padding of 10,485,759 is accepted, while 10,485,760 is refused with the
  // limit's message.
  for (const std::size_t size : {std::size_t{10'485'759}, std::size_t{10'485'760}}) {
    Folders f;
    Engine engine(f.data, {{"PLASKETON_ENGINE_TEST_PAD", std::to_string(size)}});
    client::Client c(f.data, f.cortex);
    auto got = c.save_note("a.md", "x");
    if (size < 10'485'760) {
      EXPECT_TRUE(got.has_value()) << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(),
                "couldn't reach Plasketon's engine: the reply body is larger than the limit of 10485760 bytes");
      // An oversize reply is not asked for again.
      EXPECT_EQ(count_lines(engine.log(), "POST /api"), 1);
    }
  }
}

TEST(Client, AnEngineThatNeverAnswersIsBounded) {
  Folders f;
  Engine engine(f.data, {{"PLASKETON_ENGINE_TEST_HANG", "1"}});
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Short limits make the hanging engine fail the call within seconds.
  client::Client c(f.data, f.cortex, plasketon_agents::http::Limits{2000ms, 500ms});
  c.with_start(failing_starter(calls));
  auto got = c.save_note("a.md", "x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), client::Error::Kind::Unreachable);
  EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
  // The engine has the request and may still carry it out: it is neither sent again nor
  // handed to a second engine.
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(count_lines(engine.log(), "POST /api"), 1) << engine.log();
}

TEST(Client, ATokenAHeaderCannotCarryIsNeverSent) {
  Folders f;
  Engine engine(f.data);
  // The line break in the token would start another header line, so the client refuses to build
  // the request.
  const std::string token = "abc\r\nx-other: 1";
  write_endpoint(f.data, engine.endpoint().url, token);
  auto calls = std::make_shared<std::atomic<int>>(0);
  client::Client c(f.data, f.cortex);
  c.with_start(failing_starter(calls));
  auto got = c.save_note("a.md", "x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            "couldn't reach Plasketon's engine: the authorization header holds a character that HTTP doesn't allow");
  // The refused token counts as a failed endpoint, so the starter is tried once, yet the engine
  // sees no request.
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(count_lines(engine.log(), "POST"), 0) << engine.log();
}

TEST(Client, AnEndpointUrlThatIsNoHttpUrl) {
  // An empty url, one without a host, an https url and a file url all fail with the prefix, each
  // after one start attempt.
  for (const char* url : {"", "http://", "https://127.0.0.1:1/mcp", "file:///etc/passwd"}) {
    Folders f;
    write_endpoint(f.data, url, "t");
    auto calls = std::make_shared<std::atomic<int>>(0);
    client::Client c(f.data, f.cortex);
    c.with_start(failing_starter(calls));
    auto got = c.save_note("a.md", "x");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().text().starts_with(kPrefix)) << got.error().text();
    EXPECT_EQ(got.error().text().find("starter"), std::string::npos);
    EXPECT_EQ(*calls, 1) << url;
  }
}

}  // namespace

TEST(Client, ASlowEngineIsWaitedForAndAskedOnce) {
  // Well inside the bound on a whole exchange: the reply is waited for, and the note is asked
  // for once.
  Folders f;
  // A quoted path, the JSON string a create returns.
  const std::string reply = "\"Inbox/a.md\"";
  // One scripted reply, paired with a 1500 ms wait.
  testkit::ScriptedServer engine(testkit::Script{
      {{fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", reply.size(), reply),
        1500ms}}});
  write_endpoint(f.data, engine.url("/mcp"), "t");
  auto calls = std::make_shared<std::atomic<int>>(0);
  client::Client c(f.data, f.cortex);
  c.with_start(failing_starter(calls));
  auto created = c.create_note("Inbox", "a", std::nullopt);
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ(*created, "Inbox/a.md");
  // One request and no start attempt: the slow reply is waited for, not treated as a dead engine.
  EXPECT_EQ(engine.requests(), 1);
  EXPECT_EQ(*calls, 0);
}

// The engine client against engines that misbehave on the wire: every call ends in bounded time
// with the engine-unreachable text, holds no more than the reply limit in memory, and never sends
// a request again once the engine may have it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "agents/client.hpp"
#include "scripted_server.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace client = plasketon_agents::client;
using testkit::Script;
using testkit::ScriptedServer;

constexpr std::string_view kPrefix = "couldn't reach Plasketon's engine: ";
using testkit::chunk;
constexpr const char* kOk = testkit::kHttpOk;

struct Case {
  const char* name;
  Script script;
  // Found in the error text after the prefix (the transport's or the JSON reader's own words).
  std::string says;
};

struct Outcome {
  std::expected<std::string, client::Error> reply;
  std::chrono::steady_clock::duration took;
  int requests = 0;
  int starts = 0;
  std::uint64_t sent = 0;
};

// One create_note through a client with the default limits against a server playing the script;
// the engine starter only counts its calls.
Outcome run(const Script& script) {
  testkit::TempDir root;
  const auto data = root / "data";
  std::filesystem::create_directories(data);
  ScriptedServer server(script);
  testkit::write_file(
      data / "server.json",
      nlohmann::json{{"url", server.url("/mcp")}, {"token", "t"}, {"pid", 1}, {"version", "0.9.1"}}.dump());
  auto starts = std::make_shared<std::atomic<int>>(0);
  client::Client c(data, root / "notes");
  c.with_start([starts]() -> std::expected<void, std::string> {
    ++*starts;
    return std::unexpected(std::string("not started"));
  });
  const auto began = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.reply = c.create_note("Inbox", "a", std::nullopt);
  outcome.took = std::chrono::steady_clock::now() - began;
  outcome.requests = server.requests();
  outcome.starts = *starts;
  outcome.sent = server.sent();
  return outcome;
}

TEST(HostileEngine, EveryCallEndsBoundedWithTheUnreachableText) {
  const std::string lots(65536, 'x');
  const std::string header_line = "x-filler: " + std::string(1000, 'y') + "\r\n";
  const std::vector<Case> cases = {
      {"accepts and never answers", {{}, false, false}, "timed out"},
      {"headers, then a byte now and then for ever",
       {{{std::string(kOk) + "Content-Length: 100000\r\n\r\n"}, {"x", 200ms}}, true},
       "timed out"},
      {"no length and no end", {{{std::string(kOk) + "\r\n\"Inbox/"}}, false, false}, "timed out"},
      {"a status line that never ends", {{{"HTTP/1.1 200"}, {" ", 200ms}}, true}, "timed out"},
      {"a length larger than what comes", {{{std::string(kOk) + "Content-Length: 100\r\n\r\n\"Inbox/a"}}}, "closed"},
      {"closes in the middle of a chunked body",
       {{{std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n" + chunk("\"Inbox/")}}},
       "closed"},
      {"a length of many gigabytes",
       {{{std::string(kOk) + "Content-Length: 8000000000\r\n\r\n"}, {lots}}, true},
       "the reply body is larger than the limit of 10485760 bytes"},
      {"an endless chunked body",
       {{{std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n"}, {chunk(lots)}}, true},
       "the reply body is larger than the limit of 10485760 bytes"},
      {"an endless body without a length",
       {{{std::string(kOk) + "Connection: close\r\n\r\n"}, {lots}}, true},
       "the reply body is larger than the limit of 10485760 bytes"},
      {"endless headers", {{{kOk}, {header_line}}, true}, "Too large response headers"},
      {"one endless header line",
       {{{std::string(kOk) + "x-filler: "}, {std::string(65536, 'y')}}, true},
       "Out of memory"},
      {"an invalid chunk size",
       {{{std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\"a\"\r\n0\r\n\r\n"}}},
       "chunked-encoding"},
      {"a body that is no JSON", {{{std::string(kOk) + "Content-Length: 15\r\n\r\n<html>oops</htm"}}}, "parse error"},
      {"truncated JSON", {{{std::string(kOk) + "Content-Length: 7\r\n\r\n\"Inbox/"}}}, "parse error"},
  };
  // The cases run side by side: those that hang wait out the client's bound together.
  std::vector<std::future<Outcome>> outcomes;
  for (const auto& c : cases) outcomes.push_back(std::async(std::launch::async, run, c.script));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(outcomes[i].wait_for(60s), std::future_status::ready) << "the call never ended";
    const Outcome got = outcomes[i].get();
    ASSERT_FALSE(got.reply.has_value()) << *got.reply;
    EXPECT_EQ(got.reply.error().kind(), client::Error::Kind::Unreachable);
    const std::string text = got.reply.error().text();
    ASSERT_TRUE(text.starts_with(kPrefix)) << text;
    EXPECT_GT(text.size(), kPrefix.size()) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_LT(got.took, 45s);
    // The engine may have carried the request out: it is never sent a second time, and no
    // engine is started beside one that is there.
    EXPECT_EQ(got.requests, 1);
    EXPECT_EQ(got.starts, 0);
    // The client stops reading at its limit instead of taking in whatever is sent.
    EXPECT_LT(got.sent, 64u << 20) << got.sent;
  }
}

// A reply without a length is held to the same limit as one that announces it: a chunked body of
// exactly the limit fails, one of a byte fewer is read whole.
TEST(HostileEngine, AChunkedBodyMeetsTheLimitAtItsLastByte) {
  constexpr std::size_t kLimit = 10'485'760;
  for (const std::size_t size : {kLimit - 1, kLimit}) {
    SCOPED_TRACE(size);
    // A JSON string, the reply create_note expects, sent in chunks of 64 KiB and a shorter last one.
    const std::string path(size - 2, 'a');
    const std::string body = "\"" + path + "\"";
    std::string chunked = std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 65536) chunked += chunk(body.substr(at, 65536));
    chunked += "0\r\n\r\n";
    const Outcome got = run(Script{{{chunked}}});
    EXPECT_EQ(got.requests, 1);
    if (size < kLimit) {
      ASSERT_TRUE(got.reply.has_value()) << got.reply.error().text();
      // Compared whole, without printing ten megabytes on a mismatch.
      EXPECT_EQ(got.reply->size(), path.size());
      EXPECT_TRUE(*got.reply == path);
    } else {
      ASSERT_FALSE(got.reply.has_value());
      EXPECT_EQ(got.reply.error().text(),
                std::string(kPrefix) + "the reply body is larger than the limit of 10485760 bytes");
    }
  }
}

}  // namespace

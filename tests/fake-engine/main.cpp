// plasketon-engine-mini: a small stand-in for the desktop app's engine. Started as
// `plasketon mcp host`, it listens on 127.0.0.1, writes "server.json" (url, token, pid, by,
// version) into the data folder and answers read_note, save_note and create_note on POST /api,
// keeping Markdown notes in the cortex that the x-plasketon-cortex header names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "notes.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Printed to stderr when the arguments aren't exactly "mcp host"; it is the only listing of the
// environment knobs that read_knobs reads.
constexpr const char* kUsage =
    "usage: plasketon mcp host\n"
    "A mini engine for trying the tray and for its tests. It writes server.json into the data folder\n"
    "(PLASKETON_DATA_DIR, else $XDG_DATA_HOME or ~/.local/share, then app.plasketon.desktop) and serves\n"
    "read_note, save_note and create_note on POST /api at 127.0.0.1. Ctrl+C ends it; SIGHUP makes a new token.\n"
    "Example: PLASKETON_DATA_DIR=/tmp/plasketon-data build/fake-engine/plasketon mcp host\n"
    "Environment:\n"
    "  PLASKETON_FAKE_VERSION=V         version to report (default 0.9.1; empty: none)\n"
    "  PLASKETON_FAKE_PORT=N            port to listen on (default: any free port)\n"
    "  PLASKETON_FAKE_START_DELAY_MS=N  wait this long before serving and writing server.json\n"
    "  PLASKETON_FAKE_FAIL=S[:BODY]|... answer the first requests with these statuses and plain bodies\n"
    "  PLASKETON_FAKE_PAD=N             pad every successful reply with spaces to N bytes\n"
    "  PLASKETON_FAKE_HANG=1            accept requests and never answer\n"
    "  PLASKETON_FAKE_EXIT_AFTER=N      exit after answering N requests (server.json stays behind)\n";

// A head still without its blank line past kMaxHead bytes drops the connection. A Content-Length
// over kMaxBody gets 413 before any body is read.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// Set once from the environment at start. After that only failures changes, popped under the state
// mutex as requests arrive.
struct Knobs {
  // nullopt is written to server.json as a JSON null version.
  std::optional<std::string> version = "0.9.1";
  unsigned port = 0;
  unsigned start_delay_ms = 0;
  std::deque<std::pair<int, std::string>> failures;
  std::size_t pad = 0;
  bool hang = false;
  // -1 means no limit; otherwise the process ends once the count of sent replies reaches this.
  long exit_after = -1;
};

Knobs knobs;
fs::path data_dir;
// The port actually bound, which differs from knobs.port when that is 0 and the kernel picks one.
unsigned port = 0;
std::mutex state;  // guards token and the scripted failures
std::string token;
// Incremented from every connection thread, hence atomic.
std::atomic<long> answered{0};

const char* env(const char* name) { return std::getenv(name); }

// An unset or empty variable gives the fallback; text that isn't a number parses as 0 through
// strtoul.
unsigned long number(const char* name, unsigned long fallback) {
  const char* value = env(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

Knobs read_knobs() {
  Knobs k;
  // An empty value clears the version, while an unset variable keeps the default.
  if (const char* version = env("PLASKETON_FAKE_VERSION")) {
    k.version = *version ? std::optional<std::string>(version) : std::nullopt;
  }
  k.port = static_cast<unsigned>(number("PLASKETON_FAKE_PORT", 0));
  k.start_delay_ms = static_cast<unsigned>(number("PLASKETON_FAKE_START_DELAY_MS", 0));
  k.pad = number("PLASKETON_FAKE_PAD", 0);
  k.hang = number("PLASKETON_FAKE_HANG", 0) != 0;
  k.exit_after = env("PLASKETON_FAKE_EXIT_AFTER") ? static_cast<long>(number("PLASKETON_FAKE_EXIT_AFTER", 0)) : -1;
  // Items are split on '|', each a status with an optional body after the first ':'. Example:
  // "503:busy|401" queues (503, "busy") and then (401, ""); a status that isn't a number becomes
  // 0.
  if (const char* fail = env("PLASKETON_FAKE_FAIL")) {
    std::string_view rest(fail);
    while (!rest.empty()) {
      const auto bar = rest.find('|');
      std::string_view item = rest.substr(0, bar);
      const auto colon = item.find(':');
      const int status = std::atoi(std::string(item.substr(0, colon)).c_str());
      k.failures.emplace_back(status, colon == std::string_view::npos ? "" : std::string(item.substr(colon + 1)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return k;
}

// 24 bytes from getrandom give 48 lowercase hex characters; a short read aborts.
std::string new_token() {
  unsigned char bytes[24];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) std::abort();
  std::string text;
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// Reads token without locking, so callers either run before the signal thread starts or hold state
// themselves.
void write_endpoint() {
  json endpoint = {{"url", fmt::format("http://127.0.0.1:{}/mcp", port)},
                   {"token", token},
                   {"pid", static_cast<unsigned>(::getpid())},
                   {"by", "plasketon-engine-mini"},
                   {"version", knobs.version ? json(*knobs.version) : json(nullptr)}};
  // Replaced by write_replacing's rename, so a reader sees the old endpoint or the new one whole.
  // Failing to write it ends the process.
  if (!mini_engine::write_replacing(data_dir / "server.json", endpoint.dump(2) + "\n")) {
    fmt::print(stderr, "plasketon-engine-mini: couldn't write {}\n", (data_dir / "server.json").string());
    std::exit(1);
  }
}

// Gives only the phrase for the status line; a code not listed, such as a scripted 503, gets
// "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

// MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE and ending
// the process. Short sends are resumed and EINTR is retried.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Content-Length marks where the body ends, since serve keeps the connection open for further
// requests.
bool respond(int fd, int status, const std::string& type, const std::string& body) {
  const std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n", status,
                                       reason(status), type, body.size());
  return send_all(fd, head) && send_all(fd, body);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Example: "%2Ftmp%2Fcortex" becomes "/tmp/cortex"; a '%' not followed by two hex digits is kept
// as it is.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One HTTP request as serve splits it from the connection's bytes.
struct Request {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct Reply {
  int status;
  std::string type;
  std::string body;
};

// The reply to one parsed request.
Reply answer(const Request& request) {
  // The next scripted failure is taken before any other check, so it answers whatever comes first,
  // even a request to another path or one without a token.
  std::optional<std::pair<int, std::string>> scripted;
  std::string expected;
  {
    std::lock_guard hold(state);
    if (!knobs.failures.empty()) {
      scripted = knobs.failures.front();
      knobs.failures.pop_front();
    }
    // Copied under the lock, so a token that SIGHUP renews mid-request is read whole.
    expected = "Bearer " + token;
  }
  if (scripted) return {scripted->first, "text/plain", scripted->second};
  if (request.target != "/api") return {404, "text/plain", "not found"};
  if (request.method != "POST") return {405, "text/plain", "POST only"};

  // Padding is added only to 2xx replies and only grows them; a body already at the pad size or
  // longer is left alone.
  auto reply = [](const mini_engine::Answer& a) {
    Reply out{a.status, "application/json", a.body};
    if (a.status / 100 == 2 && out.body.size() < knobs.pad) out.body.append(knobs.pad - out.body.size(), ' ');
    return out;
  };
  const auto auth = request.headers.find("authorization");
  if (auth == request.headers.end() || auth->second != expected) {
    return reply(mini_engine::failure(401, "access_denied", "the token isn't valid"));
  }
  const auto cortex_header = request.headers.find("x-plasketon-cortex");
  // A missing header gives an empty path, which fails the absolute check below with 400.
  const fs::path cortex =
      cortex_header == request.headers.end() ? fs::path() : fs::path(percent_decode(cortex_header->second));
  if (!cortex.is_absolute()) return reply(mini_engine::failure(400, "invalid", "no cortex named"));
  json call;
  try {
    call = json::parse(request.body);
  } catch (const json::parse_error& error) {
    return reply(mini_engine::failure(400, "invalid", error.what()));
  }
  return reply(mini_engine::run(cortex, call));
}

// Serves one connection until the peer closes, a read fails or a request is malformed. buffer
// keeps bytes read past the current request, so a pipelined request is parsed on the next turn of
// the loop.
void serve(int fd) {
  std::string buffer;
  char chunk[65536];
  auto fill = [&]() {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
  };
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Returning closes the connection, either because the peer ended before the blank line or
      // because the head grew past kMaxHead.
      if (buffer.size() > kMaxHead || !fill()) return;
    }
    Request request;
    std::string head = buffer.substr(0, end);
    // Drops the head and its "\r\n\r\n", so buffer starts at the body.
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space = first.find(' ');
    const auto space2 = first.find(' ', space + 1);
    // A request line without two spaces is dropped with no reply.
    if (space == std::string::npos || space2 == std::string::npos) return;
    request.method = first.substr(0, space);
    request.target = first.substr(space + 1, space2 - space - 1);
    while (line_end != std::string::npos) {
      const auto next = head.find("\r\n", line_end + 2);
      // The header line runs from this CRLF to the next; a repeated name keeps its last value.
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For an all-blank value the first erase empties it, find_last_not_of gives npos, and npos
        // + 1 wraps to 0, so nothing is erased.
        value.erase(value.find_last_not_of(" \t") + 1);
        request.headers[lower(line.substr(0, colon))] = value;
      }
      line_end = next;
    }
    // Without Content-Length, or with one that isn't a number, the body is taken as empty.
    std::size_t length = 0;
    if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
      length = std::strtoull(found->second.c_str(), nullptr, 10);
    }
    if (length > kMaxBody) {
      respond(fd, 413, "text/plain", "too large");
      return;
    }
    // Comes after the size check, so a client waiting on 100 Continue with an oversized body gets
    // 413 instead.
    if (auto found = request.headers.find("expect"); found != request.headers.end() && lower(found->second) == "100-continue") {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    while (buffer.size() < length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);

    // Reads and discards until the peer closes, so the client sees an open connection that never
    // answers.
    if (knobs.hang) {
      fmt::print(stderr, "plasketon-engine-mini: {} {} (not answering)\n", request.method, request.target);
      while (fill()) {
      }
      return;
    }
    std::string op = "?";
    try {
      // With exceptions off, bad JSON yields a discarded value rather than an object. op is logged
      // in JSON form, such as "read_note" with its quotes, or ? when it is absent.
      if (auto parsed = json::parse(request.body, nullptr, false); parsed.is_object() && parsed.contains("op")) {
        op = parsed["op"].dump();
      }
    } catch (const json::exception&) {
    }
    // Logged before the reply goes out, so whoever gets the reply finds the line.
    const Reply reply = answer(request);
    fmt::print(stderr, "plasketon-engine-mini: {} {} {} -> {}\n", request.method, request.target, op, reply.status);
    if (!respond(fd, reply.status, reply.type, reply.body)) return;
    // _exit ends the process at once, without unwinding, and leaves server.json naming a port that
    // no longer answers.
    if (knobs.exit_after >= 0 && ++answered >= knobs.exit_after) _exit(0);
  }
}

}  // namespace

// Exits with 2 on wrong arguments, and with 1 when there is no data folder or no listening socket.
int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "mcp") != 0 || std::strcmp(argv[2], "host") != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  knobs = read_knobs();
  auto folder = plasketon_core::paths::data_dir();
  if (!folder) {
    std::fputs("plasketon-engine-mini: no data folder (set PLASKETON_DATA_DIR or HOME)\n", stderr);
    return 1;
  }
  data_dir = *folder;

  // Signals are taken by one thread: SIGHUP makes a new token, SIGINT and SIGTERM end the engine.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The signals are blocked before any thread starts, because new threads inherit the mask; only
  // the sigwait thread then receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // During the delay nothing is bound and server.json isn't written, so clients find no endpoint
  // yet.
  if (knobs.start_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knobs.start_delay_ms));

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(knobs.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads back the port the kernel chose when knobs.port is 0.
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fmt::print(stderr, "plasketon-engine-mini: couldn't listen on 127.0.0.1:{}: {}\n", knobs.port, std::strerror(errno));
    return 1;
  }
  port = ntohs(address.sin_port);
  token = new_token();
  write_endpoint();
  fmt::print(stderr, "plasketon-engine-mini: serving http://127.0.0.1:{}/api, endpoint in {}\n", port,
             (data_dir / "server.json").string());

  std::thread([signals] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) != 0) continue;
      if (number == SIGHUP) {
        // Held across new_token and write_endpoint, so answer never copies the token while it is
        // being replaced.
        std::lock_guard hold(state);
        token = new_token();
        write_endpoint();
        fmt::print(stderr, "plasketon-engine-mini: new token\n");
      } else {
        // SIGINT or SIGTERM: _exit leaves server.json behind.
        _exit(0);
      }
    }
  }).detach();

  // Failed accepts are retried. Each connection gets a detached thread, and the socket is closed
  // when serve returns.
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread([client] {
      serve(client);
      ::close(client);
    }).detach();
  }
}

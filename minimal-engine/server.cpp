#include "minimal-engine/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fd.hpp"
#include "core/private_folder.hpp"
#include "core/utf8.hpp"
#include "minimal-engine/api.hpp"
#include "minimal-engine/files.hpp"
#include "minimal-engine/http.hpp"
#include "minimal-engine/notes.hpp"

namespace plasketon_minimal_engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// How long a stop waits for an operation under way to finish.
constexpr auto kStopWait = std::chrono::seconds(2);

struct Shared {
  fs::path data_dir;
  plasketon_core::Fd data_folder;  // the data folder, open
  unsigned port = 0;
  Settings settings;
  std::mutex lock;  // guards token and settings.failures
  std::string token;
  std::atomic<long> answered{0};
};

Shared shared;

std::optional<std::string> new_token() {
  unsigned char bytes[24];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  std::string text;
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// Writes server.json (atomically: a reader sees the old record or the new one).
bool write_endpoint() {
  const json endpoint = {{"url", fmt::format("http://127.0.0.1:{}/mcp", shared.port)},
                         {"token", shared.token},
                         {"pid", static_cast<unsigned>(::getpid())},
                         {"by", kName},
                         {"version", shared.settings.version ? json(*shared.settings.version) : json(nullptr)}};
  // The token is this user's alone: the file is readable by its owner only, whatever it was.
  if (auto written = files::replace_in(shared.data_folder.get(), "server.json", endpoint.dump(2) + "\n", 0600);
      !written) {
    say("couldn't write {}: {}", plasketon_core::utf8::display(shared.data_dir / "server.json"),
        written.error().message());
    return false;
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The op of a request body, for the log.
std::string op_of(const std::string& body) {
  const auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return "?";
  const auto op = parsed.find("op");
  return op == parsed.end() ? "?" : op->dump(-1, ' ', false, json::error_handler_t::replace);
}

Answer answer_with_hooks(const http::Request& request) {
  std::optional<std::pair<int, std::string>> scripted;
  std::string token;
  {
    std::lock_guard hold(shared.lock);
    if (!shared.settings.failures.empty()) {
      scripted = shared.settings.failures.front();
      shared.settings.failures.pop_front();
    }
    token = shared.token;
  }
  if (scripted) return Answer{scripted->first, "text/plain", scripted->second};
  Answer reply = answer(request, token);
  if (reply.status / 100 == 2 && reply.body.size() < shared.settings.pad) {
    reply.body.append(shared.settings.pad - reply.body.size(), ' ');
  }
  return reply;
}

// Answers the requests of one connection until it closes or a request cannot be read.
void serve_connection(int fd) {
  std::string buffer;
  char chunk[65536];
  auto fill = [&] {
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      return n > 0;
    }
  };
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > http::kMaxHead) {
        send_all(fd, http::render(Answer::plain(431, "the request head is too large"), false));
        return;
      }
      if (!fill()) return;
    }
    if (end > http::kMaxHead) {
      send_all(fd, http::render(Answer::plain(431, "the request head is too large"), false));
      return;
    }
    auto parsed = http::parse_head(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    if (!parsed) {
      say("bad request -> {}", parsed.error().status);
      send_all(fd, http::render(parsed.error(), false));
      return;
    }
    http::Request& request = *parsed;
    if (http::header(request, "expect") == "100-continue" && buffer.size() < request.length) {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    while (buffer.size() < request.length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, request.length);
    buffer.erase(0, request.length);

    if (shared.settings.hang) {
      say("{} {} (not answering)", request.method, request.target);
      while (fill()) {}
      return;
    }
    const std::string op = op_of(request.body);
    const Answer reply = answer_with_hooks(request);
    // Logged before the reply goes out, so whoever gets the reply finds the line.
    say("{} {} {} -> {}", request.method, request.target, op, reply.status);
    if (!send_all(fd, http::render(reply, request.keep_alive))) return;
    if (shared.settings.exit_after >= 0 && ++shared.answered >= shared.settings.exit_after) ::_exit(0);
    if (!request.keep_alive) return;
  }
}

// Ends the process once no operation is under way (waiting at most kStopWait).
[[noreturn]] void stop(int signal_number) {
  const bool idle = cortex_lock().try_lock_for(kStopWait);
  say("{}: stopped{}", ::strsignal(signal_number), idle ? "" : " with an operation under way");
  ::_exit(0);
}

}  // namespace

int serve(const fs::path& data_dir, Settings settings) {
  shared.data_dir = data_dir;
  shared.settings = std::move(settings);
  // The data folder holds the token: when the engine makes it, it is for this user alone.
  if (auto made = plasketon_core::make_private_folder(data_dir)) {
    say("couldn't create {}: {}", plasketon_core::utf8::display(data_dir), made.message());
    return 1;
  }
  shared.data_folder.reset(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (shared.data_folder.get() < 0) {
    say("couldn't open {}: {}", plasketon_core::utf8::display(data_dir), std::strerror(errno));
    return 1;
  }

  // The signals are read from a descriptor by the main loop; no thread gets them otherwise.
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, number);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    say("couldn't watch signals: {}", std::strerror(errno));
    return 1;
  }
  if (shared.settings.start_delay_ms > 0) {
    pollfd wait{signal_fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(shared.settings.start_delay_ms)) > 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGHUP)
        stop(static_cast<int>(info.ssi_signo));
    }
  }

  // Loopback only: nothing off this machine can reach the engine.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  if (listener >= 0) ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(shared.settings.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    say("couldn't listen on 127.0.0.1:{}: {}", shared.settings.port, std::strerror(errno));
    return 1;
  }
  shared.port = ntohs(address.sin_port);
  auto token = new_token();
  if (!token) {
    say("couldn't make a token: {}", std::strerror(errno));
    return 1;
  }
  shared.token = *token;
  // Said before the endpoint file names the engine, so whoever finds the file finds the line.
  say("serving http://127.0.0.1:{}/api, endpoint in {}", shared.port,
      plasketon_core::utf8::display(shared.data_dir / "server.json"));
  if (!write_endpoint()) return 1;

  for (;;) {
    pollfd watched[2] = {{signal_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo != SIGHUP) {
        ::close(listener);
        stop(static_cast<int>(info.ssi_signo));
      }
      std::lock_guard hold(shared.lock);
      if (auto fresh = new_token()) {
        shared.token = *fresh;
        if (write_endpoint()) say("new token");
      }
    }
    if (watched[1].revents & POLLIN) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      try {
        std::thread([client] {
          serve_connection(client);
          ::close(client);
        }).detach();
      } catch (const std::system_error& error) {
        say("couldn't take a connection: {}", error.what());
        ::close(client);
      }
    }
  }
}

}  // namespace plasketon_minimal_engine

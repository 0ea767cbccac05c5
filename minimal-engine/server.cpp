#include "minimal-engine/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a stop waits for an operation under way to finish.
constexpr auto kStopWait = std::chrono::seconds(2);

// What one local program can hold of the engine. At most kConnections connections are served at
// once; more wait in the listen queue. A request's head must be whole within kHeadTime of the
// connection's start (or of the previous answer on it), and its body within kBodyTime of its
// head; a connection on which nothing moves for kIdleSeconds (an answer nobody reads) is closed.
// While the system refuses new connections (no descriptors, no memory), accepting pauses, from
// kFirstPause doubling up to kLongestPause.
constexpr unsigned kConnections = 32;
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr auto kBodyTime = std::chrono::seconds(20);
constexpr unsigned kIdleSeconds = 30;
constexpr milliseconds kFirstPause{50};
constexpr milliseconds kLongestPause{1000};

// What the log takes from programs that have not shown the token (requests refused at their head,
// connections closed for want of one): each such request can cost a line, and a refusal takes
// microseconds. So a request target is logged cut to kShownTarget bytes, and these lines come
// kBurst at once, then kLinesPerSecond; those left out are counted, and the count is logged
// with the next such line that is.
constexpr std::size_t kShownTarget = 200;
constexpr double kBurst = 10;
constexpr double kLinesPerSecond = 1;

std::string shown_target(std::string_view target) {
  if (target.size() <= kShownTarget) return std::string(target);
  return fmt::format("{}... ({} bytes)", target.substr(0, kShownTarget), target.size());
}

class Quota {
 public:
  // Whether a line may be logged now (the count of those left out before it is logged first).
  bool take() {
    const auto now = Clock::now();
    left_ = std::min(kBurst, left_ + std::chrono::duration<double>(now - last_).count() * kLinesPerSecond);
    last_ = now;
    if (left_ < 1) {
      ++dropped_;
      return false;
    }
    left_ -= 1;
    if (dropped_ > 0) say("{} lines about refused requests and late connections left out", std::exchange(dropped_, 0));
    return true;
  }

 private:
  double left_ = kBurst;
  Clock::time_point last_ = Clock::now();
  unsigned long dropped_ = 0;
};

Quota unproven;

// The connections open, each with the time by which what it owes (a request head or a body) must
// have come. One whose time has passed is shut, and the HTTP server then closes it. Entries come
// and go with the server's notices, which come before it closes a descriptor, so a descriptor
// here is never another connection's.
class Watch {
 public:
  void opened(MHD_Connection* connection, int fd) { open_[connection] = {fd, Clock::now() + kHeadTime, "head"}; }
  void closed(MHD_Connection* connection) { open_.erase(connection); }
  void expect(MHD_Connection* connection, Clock::duration within, const char* what) {
    if (auto found = open_.find(connection); found != open_.end())
      found->second = {found->second.fd, Clock::now() + within, what};
  }
  void settled(MHD_Connection* connection) {
    if (auto found = open_.find(connection); found != open_.end()) found->second.due.reset();
  }
  std::size_t size() const { return open_.size(); }

  // Shuts the connections that are late; the time until the next one is due.
  std::optional<Clock::duration> shut_late() {
    const auto now = Clock::now();
    std::optional<Clock::duration> next;
    for (auto& [connection, owed] : open_) {
      if (!owed.due) continue;
      if (*owed.due <= now) {
        if (unproven.take()) say("closed a connection: its request {} didn't come in time", owed.what);
        ::shutdown(owed.fd, SHUT_RDWR);
        owed.due.reset();
      } else {
        next = std::min(next.value_or(Clock::duration::max()), *owed.due - now);
      }
    }
    return next;
  }

 private:
  struct Owed {
    int fd = -1;
    std::optional<Clock::time_point> due;
    const char* what = "head";
  };
  std::map<MHD_Connection*, Owed> open_;
};

struct Shared {
  fs::path data_dir;
  plasketon_core::Fd data_folder;  // the data folder, open
  unsigned port = 0;
  Settings settings;
  std::string token;
  long answered = 0;
  Watch watch;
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

// One request under way: its head, and its body as it comes; an answer held back (see below).
struct Exchange {
  http::Request request;
  fs::path cortex;
  std::optional<Answer> held;
};

// Answers to reads held back (PLASKETON_ENGINE_TEST_READ_DELAY_MS), as by an engine busy with
// other work: their connections wait, suspended, while the server goes on with the others, and are
// resumed when due (the server then asks for their answer again).
std::vector<std::pair<Clock::time_point, MHD_Connection*>> late;

MHD_Result reply(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.c_str());
  if (answer.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "POST");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result collect(void* fields, MHD_ValueKind, const char* name, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(fields)->emplace_back(name, value ? value : "");
  return MHD_YES;
}

// The request's head: everything about it is checked, the token first, before any of its body is
// read; one that is refused is answered at once (and the connection closed, its body unread).
MHD_Result on_head(MHD_Connection* connection, Exchange& exchange, const char* method, const char* target) {
  if (shared.settings.hang) {
    say("{} {} (not answering)", method, shown_target(target));
    shared.watch.settled(connection);
    MHD_suspend_connection(connection);
    return MHD_YES;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &fields);
  auto request = http::request_of(method, target, fields);
  std::expected<fs::path, Answer> admitted =
      request ? admit(*request, shared.token) : std::expected<fs::path, Answer>(std::unexpect, request.error());
  if (!admitted) {
    if (unproven.take()) say("{} {} -> {}", method, shown_target(target), admitted.error().status);
    shared.watch.settled(connection);
    return reply(connection, admitted.error());
  }
  exchange.request = std::move(*request);
  exchange.cortex = std::move(*admitted);
  exchange.request.body.reserve(exchange.request.length);
  shared.watch.expect(connection, kBodyTime, "body");
  return MHD_YES;
}

MHD_Result on_request(void*, MHD_Connection* connection, const char* target, const char* method, const char*,
                      const char* data, std::size_t* size, void** slot) {
  auto* exchange = static_cast<Exchange*>(*slot);
  if (!exchange) {
    exchange = new Exchange;
    *slot = exchange;
    return on_head(connection, *exchange, method, target);
  }
  if (exchange->held) return reply(connection, *exchange->held);
  if (*size > 0) {
    exchange->request.body.append(data, std::min(*size, exchange->request.length - exchange->request.body.size()));
    *size = 0;
    return MHD_YES;
  }
  shared.watch.settled(connection);
  std::string op = "?";
  Answer answer;
  if (!shared.settings.failures.empty()) {
    auto [status, body] = std::move(shared.settings.failures.front());
    shared.settings.failures.pop_front();
    answer = Answer{status, "text/plain", std::move(body)};
  } else {
    answer = plasketon_minimal_engine::answer(exchange->request.body, exchange->cortex, op);
    if (answer.status / 100 == 2 && answer.body.size() < shared.settings.pad) {
      answer.body.append(shared.settings.pad - answer.body.size(), ' ');
    }
  }
  // Logged before the answer goes out, so whoever gets the answer finds the line.
  say("{} {} {} -> {}", method, shown_target(target), op, answer.status);
  if (op == R"("read_note")" && shared.settings.read_delay_ms > 0) {
    exchange->held = std::move(answer);
    late.emplace_back(Clock::now() + milliseconds(shared.settings.read_delay_ms), connection);
    MHD_suspend_connection(connection);
    return MHD_YES;
  }
  return reply(connection, answer);
}

// Resumes the connections whose held answer is due; how long until the next one is (nothing
// when one was resumed just now: the server has its answer to send at once).
std::optional<Clock::duration> resume_late() {
  const auto now = Clock::now();
  std::optional<Clock::duration> next;
  std::erase_if(late, [&](const auto& entry) {
    if (entry.first > now) {
      next = std::min(next.value_or(Clock::duration::max()), entry.first - now);
      return false;
    }
    MHD_resume_connection(entry.second);
    next = Clock::duration::zero();
    return true;
  });
  return next;
}

void on_completed(void*, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode how) {
  delete static_cast<Exchange*>(*slot);
  *slot = nullptr;
  if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK) return;
  // The next request on a connection kept open owes its head from now on.
  shared.watch.expect(connection, kHeadTime, "head");
  if (shared.settings.exit_after >= 0 && ++shared.answered >= shared.settings.exit_after) ::_exit(0);
}

void on_connection(void*, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    shared.watch.closed(connection);
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  shared.watch.opened(connection, info ? info->connect_fd : -1);
}

// Ends the process once no operation is under way (waiting at most kStopWait).
[[noreturn]] void stop(int signal_number) {
  const bool idle = cortex_lock().try_lock_for(kStopWait);
  say("{}: stopped{}", ::strsignal(signal_number), idle ? "" : " with an operation under way");
  ::_exit(0);
}

// Takes the connections waiting on the listener while there is room, handing each to the server.
// When the system refuses one for want of descriptors or memory, returns how long to pause.
std::optional<milliseconds> take_connections(int listener, MHD_Daemon* daemon, milliseconds& pause) {
  while (shared.watch.size() < kConnections) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      pause = milliseconds(0);
      // The server closes it when it cannot take it.
      MHD_add_connection(daemon, client, reinterpret_cast<sockaddr*>(&from), size);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPERM || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    const bool first = pause == milliseconds(0);
    pause = first ? kFirstPause : std::min(pause * 2, kLongestPause);
    if (first) say("couldn't take a connection: {}; trying again in a while", std::strerror(errno));
    return pause;
  }
  return std::nullopt;
}

int as_timeout(std::optional<Clock::duration> wait) {
  if (!wait) return -1;
  const auto ms = std::chrono::ceil<milliseconds>(*wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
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
  // A client gone before its answer is written: the write fails, the process goes on.
  ::signal(SIGPIPE, SIG_IGN);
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
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

  // libmicrohttpd reads and writes HTTP on the connections this loop accepts, from this thread:
  // the loop runs it whenever a connection or a time limit is due.
  unsigned flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET;
  if (shared.settings.hang || shared.settings.read_delay_ms > 0) flags |= MHD_ALLOW_SUSPEND_RESUME;
  MHD_Daemon* daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, nullptr, MHD_OPTION_CONNECTION_LIMIT, kConnections,
                       MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, http::kMaxHead,
                       MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
                       &on_connection, nullptr, MHD_OPTION_END);
  const MHD_DaemonInfo* polled = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
  if (!polled) {
    say("couldn't start the HTTP server");
    return 1;
  }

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

  milliseconds pause{0};
  std::optional<Clock::time_point> paused_until;
  for (;;) {
    const auto now = Clock::now();
    if (paused_until && *paused_until <= now) paused_until.reset();
    const bool accepting = !paused_until && shared.watch.size() < kConnections;
    std::optional<Clock::duration> wait = shared.watch.shut_late();
    MHD_UNSIGNED_LONG_LONG server_wait = 0;
    if (MHD_get_timeout(daemon, &server_wait) == MHD_YES) {
      wait = std::min(wait.value_or(Clock::duration::max()), Clock::duration(milliseconds(server_wait)));
    }
    if (paused_until) wait = std::min(wait.value_or(Clock::duration::max()), *paused_until - now);
    if (auto due = resume_late()) wait = std::min(wait.value_or(Clock::duration::max()), *due);

    pollfd watched[3] = {{signal_fd, POLLIN, 0}, {polled->epoll_fd, POLLIN, 0}, {accepting ? listener : -1, POLLIN, 0}};
    if (::poll(watched, 3, as_timeout(wait)) < 0 && errno != EINTR) {
      say("couldn't wait for connections: {}", std::strerror(errno));
      return 1;
    }
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) {
          ::close(listener);
          stop(static_cast<int>(info.ssi_signo));
        }
        if (info.ssi_signo == SIGHUP) {
          if (auto fresh = new_token()) {
            shared.token = *fresh;
            if (write_endpoint()) say("new token");
          }
        }
      }
    }
    if (watched[2].revents & POLLIN) {
      if (auto rest = take_connections(listener, daemon, pause)) paused_until = Clock::now() + *rest;
    }
    MHD_run(daemon);
  }
}

}  // namespace plasketon_minimal_engine

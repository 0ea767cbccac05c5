/*
 * Reads the endpoint file, takes the loopback port from its url, probes that port with a
 * non-blocking connect and applies the version gate. ensure combines these steps with spawn and
 * polls until a live endpoint appears. encode percent-escapes the cortex path for the request
 * header. Socket closes the probe's descriptor on every return path.
 */
#include "agents/host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "agents/engine_version.hpp"
#include "core/fsx.hpp"
#include "core/utf8.hpp"

namespace plasketon_agents::host {
namespace {

// Matched exactly, so a url naming "localhost" or any other host has no port.
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr auto kProbeTimeout = std::chrono::seconds(1);
constexpr auto kPollPause = std::chrono::milliseconds(100);

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<Endpoint> Endpoint::read(const std::filesystem::path& data_dir) {
  const plasketon_core::fsx::JsonFile<Endpoint> file{.file_path = data_dir / "server.json", .limit = kEndpointLimit};
  auto endpoint = file.read();
  if (!endpoint) return std::nullopt;
  return std::move(*endpoint);
}

std::optional<std::uint16_t> Endpoint::port() const {
  if (url.size() < kLoopbackPrefix.size() || !url.starts_with(kLoopbackPrefix)) return std::nullopt;
  std::string_view rest(url);
  rest.remove_prefix(kLoopbackPrefix.size());
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value never passes 655359 and cannot overflow; "65536" gives no
    // port.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool probe(std::uint16_t port, std::chrono::milliseconds timeout) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the connection may be made at once, before any poll.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline has passed, so there is no connection.
    if (left.count() < 0) return false;
    pollfd waiting{socket.fd(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    // An interrupted poll is restarted with whatever time is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // Once the socket is writable, SO_ERROR holds the connect result; any nonzero value, such as a
    // refused connection, means no connection.
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
  }
}

bool live(const Endpoint& endpoint) {
  const auto port = endpoint.port();
  if (!port) return false;
  if (!probe(*port, kProbeTimeout)) return false;
  // An endpoint without a version fails the gate even when its port accepts.
  return endpoint.version && !engine_version::older(*endpoint.version, kMinEngineVersion);
}

std::string StartError::text() const {
  switch (kind_) {
    case Kind::Io: return code_.message();
    case Kind::CreatingLog: return fmt::format("creating host.log: {}", code_.message());
    case Kind::Timeout:
      return fmt::format("the engine didn't start in time; see {}", plasketon_core::utf8::display(log_));
  }
  return {};
}

std::expected<Endpoint, StartError> ensure(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                           std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // An already live engine is returned without starting anything.
  if (auto endpoint = Endpoint::read(data_dir); endpoint && live(*endpoint)) return *endpoint;

  if (auto started = spawn(program, data_dir); !started) return std::unexpected(started.error());

  const auto now = Clock::now();
  // Caps the deadline at the clock's maximum, so a huge time-out such as nanoseconds::max() cannot
  // overflow.
  const auto deadline = timeout > Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
  for (;;) {
    // The check runs before the deadline test, so there is at least one check after spawning even
    // with a zero time-out.
    if (auto endpoint = Endpoint::read(data_dir); endpoint && live(*endpoint)) return *endpoint;
    if (Clock::now() >= deadline) return std::unexpected(StartError::timeout(data_dir / "host.log"));
    std::this_thread::sleep_for(kPollPause);
  }
}

std::string encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Invalid sequences become U+FFFD first; its three bytes are then escaped as "%EF%BF%BD".
  const std::string text = plasketon_core::utf8::lossy(bytes);
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned char so that those at 0x80 and above pick the right kHex digits:
  // "é" (C3 A9) becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '-' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace plasketon_agents::host

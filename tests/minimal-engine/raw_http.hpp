#pragma once
// Plain HTTP/1.1 over a socket, byte for byte as the test writes it, to talk to the minimal engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine_test {

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  // The body as an API error record, when it is one.
  std::string kind() const {
    auto record = nlohmann::json::parse(body, nullptr, false);
    return record.is_object() && record.contains("kind") ? record["kind"].get<std::string>() : "";
  }
  std::string error() const {
    auto record = nlohmann::json::parse(body, nullptr, false);
    return record.is_object() && record.contains("error") ? record["error"].get<std::string>() : body;
  }
};

// A connection to 127.0.0.1 (or another address) at the port; not connected when refused.
class Connection {
 public:
  Connection(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next reply; none when the connection closes (or 10 s pass) before a whole one came.
  std::optional<Reply> receive() {
    for (;;) {
      auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        Reply reply;
        reply.head = buffer_.substr(0, end);
        reply.status = std::stoi(reply.head.substr(9, 3));
        std::size_t length = 0;
        auto at = reply.head.find("Content-Length: ");
        if (at != std::string::npos) length = std::stoul(reply.head.substr(at + 16));
        if (buffer_.size() >= end + 4 + length) {
          reply.body = buffer_.substr(end + 4, length);
          buffer_.erase(0, end + 4 + length);
          return reply;
        }
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Whether the engine closed the connection (reads give nothing more).
  bool closed() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// A POST /api request with the given headers (each "Name: value") and body.
inline std::string post(const std::vector<std::string>& headers, const std::string& body,
                        const std::string& target = "/api") {
  std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

}  // namespace engine_test

#pragma once
// A loopback HTTP server that misbehaves on purpose: it reads each request (its headers and the
// body that Content-Length announces), then sends a fixed script of replies, each piece after its
// pause, optionally repeating the last piece until the client goes away or the server ends. With
// an empty script it accepts, reads and never answers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "loopback.hpp"

namespace testkit {

// A success's status line, for scripts to go on from.
inline constexpr const char* kHttpOk = "HTTP/1.1 200 OK\r\n";

// data as one chunk of a chunked body.
inline std::string chunk(const std::string& data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

struct Piece {
  std::string bytes;
  // Waited before the bytes are sent.
  std::chrono::milliseconds pause{0};
};

struct Script {
  std::vector<Piece> pieces;
  // Send the last piece again and again (after its pause each time) until the client leaves.
  bool repeat_last = false;
  // After the script (not repeated): close the connection, or keep it open and silent.
  bool close = true;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    acceptor_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int peer = ::accept(listener_.fd(), nullptr, nullptr);
        if (peer < 0) return;
        std::lock_guard hold(lock_);
        peers_.push_back(peer);
        connections_.emplace_back([this, peer](std::stop_token inner) { serve(peer, inner); });
      }
    });
  }
  ~ScriptedServer() {
    acceptor_.request_stop();
    listener_.shut_down();
    acceptor_.join();
    std::lock_guard hold(lock_);
    for (auto& connection : connections_) connection.request_stop();
    wake_.notify_all();
    // A send blocked on a full socket returns once the socket is shut.
    for (int peer : peers_) ::shutdown(peer, SHUT_RDWR);
    connections_.clear();
    for (int peer : peers_) ::close(peer);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  // Requests read whole so far.
  int requests() const { return requests_.load(); }
  // Bytes of the script sent so far, over all connections.
  std::uint64_t sent() const { return sent_.load(); }

 private:
  bool read_request(int peer, const std::stop_token& stop) {
    std::string request;
    char buffer[4096];
    for (;;) {
      const auto end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = request.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        if (request.size() >= end + 4 + length) return true;
      }
      pollfd waiting{peer, POLLIN, 0};
      if (stop.stop_requested()) return false;
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const ssize_t got = ::read(peer, buffer, sizeof buffer);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Waits for the pause; false when the server is ending.
  bool pause(std::chrono::milliseconds pause, const std::stop_token& stop) {
    if (pause.count() == 0) return !stop.stop_requested();
    std::unique_lock hold(wait_lock_);
    wake_.wait_for(hold, stop, pause, [] { return false; });
    return !stop.stop_requested();
  }

  bool send(int peer, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t put = ::send(peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return false;
      at += static_cast<std::size_t>(put);
      sent_ += static_cast<std::uint64_t>(put);
    }
    return true;
  }

  void serve(int peer, const std::stop_token& stop) {
    if (!read_request(peer, stop)) return;
    ++requests_;
    const auto& pieces = script_.pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!pause(pieces[i].pause, stop) || !send(peer, pieces[i].bytes)) return;
    }
    if (script_.repeat_last && !pieces.empty()) {
      while (pause(pieces.back().pause, stop) && send(peer, pieces.back().bytes)) {}
      return;
    }
    if (script_.close) {
      ::shutdown(peer, SHUT_RDWR);
      return;
    }
    pause(std::chrono::hours(24), stop);
  }

  Script script_;
  LoopbackListener listener_;
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex lock_;
  std::vector<int> peers_;
  std::vector<std::jthread> connections_;
  std::mutex wait_lock_;
  std::condition_variable_any wake_;
  std::jthread acceptor_;
};

}  // namespace testkit

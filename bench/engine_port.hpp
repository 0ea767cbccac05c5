#pragma once
// A loopback port standing in for the engine in benchmarks.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace bench {

// A loopback port that accepts and drops connections, standing in for the engine.
struct Port {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t number = 0;
  std::jthread acceptor;
  Port() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 128);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    number = ntohs(address.sin_port);
    acceptor = std::jthread([fd = listener] {
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        ::close(client);
      }
    });
  }
  ~Port() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
  }
};

}  // namespace bench

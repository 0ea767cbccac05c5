#pragma once
// A loopback port standing in for the engine in benchmarks.
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "loopback.hpp"

namespace bench {

// A loopback port that accepts and drops connections, standing in for the engine.
struct Port {
  testkit::LoopbackListener listener{128};
  std::uint16_t number = listener.port();
  std::jthread acceptor{[fd = listener.fd()] {
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      ::close(client);
    }
  }};
  ~Port() { listener.shut_down(); }
};

}  // namespace bench

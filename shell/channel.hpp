#pragma once
// Channels: a page creates one (window.__plasketonHost.channel(onMessage)) and passes it as a
// command argument, where it reads {"__channel": N}. The host sends JSON messages over it from
// any thread; the page receives them in the order they were sent.
#include <cstdint>
#include <expected>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"
#include "shell/window.hpp"

namespace plasketon_shell {

class Channel {
 public:
  Channel(Window window, std::uint64_t id) : window_(std::move(window)), id_(id) {}

  // Queues message for the page. Fails only when the window is gone.
  std::expected<void, ShellError> send(const nlohmann::ordered_json& message) const;

  std::uint64_t id() const { return id_; }
  const Window& window() const { return window_; }

 private:
  Window window_;
  std::uint64_t id_;
};

}  // namespace plasketon_shell

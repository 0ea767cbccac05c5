#include "shell/threads.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "shell/fatal.hpp"

namespace plasketon_shell {

std::expected<void, std::string> spawn(std::string_view name, std::function<void()> body) {
  std::string label(name);
  try {
    std::thread([label, body = std::move(body)] {
      // Named, so that it can be told from the main thread in the system's thread lists.
      if (!label.empty()) pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
      guard(label.empty() ? "a worker thread" : label, body);
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

}  // namespace plasketon_shell

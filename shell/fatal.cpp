#include "shell/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "core/say.hpp"

namespace plasketon_shell {
namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void on_terminate() {
  auto error = std::current_exception();
  if (error) fatal("uncaught exception", describe(error));
  fatal("terminated");
}

}  // namespace

void install_fatal_handler() { std::set_terminate(&on_terminate); }

void fatal(std::string_view what, std::string_view cause) {
  std::fflush(stdout);
  if (cause.empty()) {
    plasketon_core::say("plasketon-tray: {}", what);
  } else {
    plasketon_core::say("plasketon-tray: {}: {}", what, cause);
  }
  _exit(kFatalStatus);
}

void guard(std::string_view where, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    fatal(fmt::format("uncaught exception on {}", where), describe(std::current_exception()));
  }
}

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

void end_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace plasketon_shell

/*
 * Turns failures into a one-line message and an immediate _exit. The terminate handler and guard
 * both pass an exception's what() text to fatal, which prints and exits with kFatalStatus, so no
 * destructors or atexit handlers run.
 */
#include "shell/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "core/say.hpp"

namespace plasketon_shell {
namespace {

std::string describe(std::exception_ptr error) {
  try {
    // Rethrowing is the only way to read an exception_ptr; a non-std exception gets a generic
    // text.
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
  // std::terminate called with no active exception gets just "terminated".
  fatal("terminated");
}

}  // namespace

void install_fatal_handler() { std::set_terminate(&on_terminate); }

void fatal(std::string_view what, std::string_view cause) {
  // _exit discards buffered stdio output, so stdout is flushed first.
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

void end_process(int status) {
  // fflush(nullptr) flushes every open output stream before _exit drops them.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace plasketon_shell

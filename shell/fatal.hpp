#pragma once
// Fatal ends: one line on standard error and status 101, never an abort. An exception that
// escapes any thread of ours ends up here.
#include <functional>
#include <string_view>

namespace plasketon_shell {

constexpr int kFatalStatus = 101;

// Installs the terminate handler that turns an escaped exception into a fatal end.
void install_fatal_handler();

// Prints "plasketon-tray: {what}" (and the cause when given) and ends with status 101.
[[noreturn]] void fatal(std::string_view what, std::string_view cause = {});

// Runs fn; an exception that leaves it ends the process as a fatal error naming `where`.
void guard(std::string_view where, const std::function<void()>& fn) noexcept;

// Flushes the standard streams and ends the process with status at once; other threads are
// neither joined nor destroyed.
[[noreturn]] void end_process(int status);

}  // namespace plasketon_shell

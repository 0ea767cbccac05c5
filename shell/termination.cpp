#include "shell/termination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "shell/fatal.hpp"
#include "shell/threads.hpp"

namespace plasketon_shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int wake_write = -1;

// Only an async-signal-safe write: the thread below does the work.
extern "C" void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] auto written = ::write(wake_write, &byte, 1);
  errno = saved;
}

// The watching thread's owner. The tray's own ends never come here (exit ends the process at
// once); a return from main does, and the thread is told through its pipe to end.
ThreadSet& watchers() {
  static ThreadSet set;
  return set;
}

}  // namespace

void end_on_termination_signals(std::function<void()> before_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fatal("couldn't watch for termination signals", std::strerror(errno));
  wake_write = ends[1];
  const int wake_read = ends[0];
  auto watch = [wake_read, before_end = std::move(before_end)](const std::stop_token& stop) {
    // No signal is 0: that byte asks the thread to end.
    std::stop_callback end(stop, [] {
      const unsigned char none = 0;
      [[maybe_unused]] auto written = ::write(wake_write, &none, 1);
    });
    unsigned char byte = 0;
    while (::read(wake_read, &byte, 1) != 1) {
      if (errno != EINTR) return;
    }
    if (byte == 0) return;
    const int signal = byte;
    if (before_end) before_end();
    std::fflush(nullptr);
    // The signal's own default action ends the process, with the status it always gives.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  };
  auto started = watchers().start("terminate", std::move(watch));
  if (!started) fatal("couldn't watch for termination signals", started.error());
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace plasketon_shell

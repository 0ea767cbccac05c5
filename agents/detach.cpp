#include "agents/detach.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fd.hpp"

extern char** environ;

namespace plasketon_agents::detach {
namespace {

using plasketon_core::Fd;

std::error_code last_error() { return {errno, std::system_category()}; }

// Where execvp would look: the path itself when it holds a slash, else each folder of PATH in
// turn (an empty entry being the working folder).
std::vector<std::string> candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* search = std::getenv("PATH");
  std::string folders = search != nullptr ? search : "/bin:/usr/bin";
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (;;) {
    auto colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    paths.push_back(folder.empty() ? program : folder + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return paths;
}

void report(int fd, int error) { (void)!::write(fd, &error, sizeof error); }

// The started program, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(const std::vector<char*>& paths, char* const* argv, int null_fd, int err_fd, int report_fd) {
  ::setpgid(0, 0);
  // Signals the tray ignores or blocks would stay so across exec.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    report(report_fd, errno);
    _exit(127);
  }
  // Every other descriptor (the lock file, the display and bus connections) ends at exec, the
  // report pipe with them: its end tells the tray that the program runs.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  int error = ENOENT;
  bool denied = false;
  for (char* path : paths) {
    ::execve(path, argv, environ);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR) {
      break;
    }
  }
  if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  report(report_fd, error);
  _exit(127);
}

}  // namespace

std::expected<void, std::error_code> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           int stderr_fd) {
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return std::unexpected(last_error());
  // Above the standard streams, so setting those up in the child never overwrites them.
  Fd null_high(::fcntl(null_fd.get(), F_DUPFD_CLOEXEC, 3));
  if (null_high.get() < 0) return std::unexpected(last_error());
  null_fd.reset();
  Fd err_high(::fcntl(stderr_fd >= 0 ? stderr_fd : null_high.get(), F_DUPFD_CLOEXEC, 3));
  if (err_high.get() < 0) return std::unexpected(last_error());

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd report_read(ends[0]);
  Fd report_write(ends[1]);
  if (report_write.get() < 3) {
    report_write.reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    if (report_write.get() < 0) return std::unexpected(last_error());
  }

  // Everything the child needs is made here: after fork it must not allocate.
  std::string name = program.native();
  if (name.empty()) return std::unexpected(std::error_code(ENOENT, std::system_category()));
  std::vector<std::string> paths = candidates(name);
  std::vector<char*> path_ptrs;
  for (auto& path : paths) path_ptrs.push_back(path.data());
  std::vector<std::string> arguments = args;
  std::vector<char*> argv{name.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_error());
  if (middle == 0) {
    // The intermediate process starts the program and ends at once; the program is adopted
    // and later reaped by init (or the session's subreaper), never by the tray.
    pid_t child = ::_Fork();
    if (child < 0) {
      report(report_write.get(), errno);
      _exit(1);
    }
    if (child == 0) become(path_ptrs, argv.data(), null_high.get(), err_high.get(), report_write.get());
    _exit(0);
  }
  report_write.reset();
  null_high.reset();
  err_high.reset();

  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}

  // End of file without a report: the program runs. A report: why it could not be started.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    auto read = ::read(report_read.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got == sizeof error) return std::unexpected(std::error_code(error, std::system_category()));
  return {};
}

}  // namespace plasketon_agents::detach

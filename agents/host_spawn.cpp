// Starting the engine program detached from the tray.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/host.hpp"

extern char** environ;

namespace plasketon_agents::host {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::error_code last_error() { return {errno, std::system_category()}; }

// Where execvp would look for the program: the path itself when it holds a slash, else every
// folder of PATH (an empty entry is the working folder).
std::vector<std::string> candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* search = std::getenv("PATH");
  std::string folders = search ? search : "/bin:/usr/bin";
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (;;) {
    const auto colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    paths.push_back(folder.empty() ? program : folder + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return paths;
}

// Runs in the forked grandchild: only async-signal-safe calls from here on.
[[noreturn]] void become_engine(const std::vector<char*>& paths, char* const* argv, int null_fd, int log_fd,
                                int report_fd) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 || ::dup2(log_fd, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    _exit(127);
  }
  // Every other descriptor of ours (the lock, display and bus connections, sockets) ends at exec;
  // the report pipe too, which tells the parent the program is running.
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
  (void)!::write(report_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

std::expected<void, StartError> spawn(const std::filesystem::path& program, const std::filesystem::path& data_dir) {
  std::error_code created;
  std::filesystem::create_directories(data_dir, created);
  if (created) return std::unexpected(StartError::io(created));

  const auto log_path = data_dir / "host.log";
  // Kept above the standard streams so that setting those up in the child never overwrites them.
  Fd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (log.get() < 0) return std::unexpected(StartError::creating_log(last_error()));
  Fd log_high(::fcntl(log.get(), F_DUPFD_CLOEXEC, 3));
  if (log_high.get() < 0) return std::unexpected(StartError::creating_log(last_error()));
  log.reset();

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return std::unexpected(StartError::io(last_error()));
  Fd null_high(::fcntl(null_fd.get(), F_DUPFD_CLOEXEC, 3));
  if (null_high.get() < 0) return std::unexpected(StartError::io(last_error()));
  null_fd.reset();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(StartError::io(last_error()));
  Fd report_read(ends[0]);
  Fd report_write(ends[1]);
  if (report_write.get() < 3) {
    report_write.reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    if (report_write.get() < 0) return std::unexpected(StartError::io(last_error()));
  }

  // Everything the child needs is prepared here: after fork it may not allocate.
  std::string name = program.native();
  std::vector<std::string> paths = candidates(name);
  std::vector<char*> path_ptrs;
  for (auto& path : paths) path_ptrs.push_back(path.data());
  std::string mcp = "mcp", host_arg = "host";
  char* argv[] = {name.data(), mcp.data(), host_arg.data(), nullptr};

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(StartError::io(last_error()));
  if (middle == 0) {
    // The intermediate process: starts the engine and ends at once, so the engine is adopted by
    // init (or the session's subreaper), which reaps it.
    const pid_t engine = ::_Fork();
    if (engine < 0) {
      const int error = errno;
      (void)!::write(report_write.get(), &error, sizeof error);
      _exit(1);
    }
    if (engine == 0) become_engine(path_ptrs, argv, null_high.get(), log_high.get(), report_write.get());
    _exit(0);
  }
  report_write.reset();
  log_high.reset();
  null_high.reset();

  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  // EOF without a report: the program is running. A report: the error of the failed start.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof error) return std::unexpected(StartError::io({error, std::system_category()}));
  return {};
}

}  // namespace plasketon_agents::host

/*
 * Support for tests that run programs and watch what they do. eventually and ReadWatch::wait poll
 * until a condition holds or a deadline passes, and ReadWatch counts completed reads of a file
 * through inotify. TempDir and ScopedEnv undo their change when destroyed, while own_lines filters
 * a child's standard error. Process forks a child with a merged environment and sends its output
 * to files. Its wait reaps the child and caches the result, and its destructor kills and reaps a
 * child that is still running.
 */
#include "testkit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testkit {

// Each byte that is not a letter or digit becomes '_': "a b-c" gives "a_b_c".
std::string case_name(std::string description) {
  for (char& ch : description) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return description;
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  // One last check after the deadline, so a zero timeout still tests once and a condition met just
  // at the deadline counts.
  return ready();
}

// Non-blocking, so a read with nothing pending returns at once instead of stalling the deadline
// loops.
ReadWatch::ReadWatch(const std::filesystem::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  // Opens are watched too, so that two reads in a row come as two events: the kernel merges an
  // event into the one before it when both are alike and the first is still unread.
  if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
    throw std::runtime_error("cannot watch " + file.string());
  }
}

ReadWatch::~ReadWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadWatch::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    alignas(inotify_event) char events[4096];
    auto got = ::read(fd_, events, sizeof events);
    // A failed read (nothing pending) leaves got negative and skips the loop; each event is its
    // header plus len bytes of name.
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // Returns at the first completed read; any events after it in the same buffer are consumed
      // and lost.
      if (event->mask & IN_CLOSE_NOWRITE) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
  }
}

std::size_t ReadWatch::reads() {
  std::size_t count = 0;
  for (;;) {
    alignas(inotify_event) char events[4096];
    auto got = ::read(fd_, events, sizeof events);
    // Drains every pending event and returns once the queue is empty.
    if (got <= 0) return count;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_CLOSE_NOWRITE) ++count;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

std::string own_lines(std::string_view err, Shortcuts shortcuts) {
  std::string own;
  while (!err.empty()) {
    auto end = err.find('\n');
    auto line = err.substr(0, end);
    // With no newline left, the whole rest is the last line; a newline is added to it in the
    // output.
    err.remove_prefix(end == std::string_view::npos ? err.size() : end + 1);
    bool ours = line.starts_with("plasketon-tray: ") || line.starts_with("plasketon: ");
    // With Shortcuts::Dropped, lines reporting that a shortcut couldn't be taken are left out.
    if (shortcuts == Shortcuts::Dropped && line.starts_with("plasketon-tray: couldn't take ")) ours = false;
    if (ours) {
      own += line;
      own += '\n';
    }
  }
  return own;
}

std::filesystem::path build_dir() { return PLASKETON_BUILD_DIR; }

TempDir::TempDir() {
  // mkdtemp fills in the XXXXXX in place, so pattern becomes the created folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "plasketon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write permission first so tests that made a folder read-only can still be cleaned.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator visits only entries below path_, so the root is reopened separately below.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // With no earlier value, saved_ stays empty and the destructor unsets the variable.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool stored_under(const std::filesystem::path& folder, const std::string& text) {
  // Each character followed by a zero byte: "ab" becomes "a\0b\0", ASCII text as UTF-16LE.
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // read_file throws on a file that cannot be opened.
    if (it->is_regular_file(error) && read_file(it->path()).find(wide) != std::string::npos) return true;
  }
  return false;
}

namespace {
// A child killed before it opened its stream files has written nothing.
std::string read_if_there(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}
}  // namespace

bool Process::exec_done() const {
  std::error_code error;
  // Until the child has exec'd, its image is still this test program, so a differing link means
  // the new program is running. Either read failing gives false.
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return !error && exe != self;
}

Process::Process(const Spawn& spec) {
  std::map<std::string, std::string> env;
  // The environment is copied into a map, so entries in spec.env replace a variable or, when
  // empty, remove it.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string pair(*entry);
    auto equals = pair.find('=');
    if (equals != std::string::npos) env[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers stay valid because env_strings and args live until execve, and the forked child
  // has its own copy of them.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child's output and error go to these two files, which wait and err_so_far read.
  auto out_path = streams_ / "out";
  auto err_path = streams_ / "err";

  // Taken before fork so the child can tell whether its parent is still this process.
  const pid_t starter = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // (A starter that ended before this was asked for is not there to send the signal.)
    if (spec.ends_with_starter && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != starter)) _exit(124);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) _exit(126);
    // The group is changed first, since once the user id is dropped setgid would be refused.
    if (spec.uid && (::setgid(*spec.uid) != 0 || ::setuid(*spec.uid) != 0)) _exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  // A child still running is killed and reaped.
  if (!finished_) {
    kill(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

std::optional<Finished> Process::wait(std::chrono::milliseconds timeout) {
  if (finished_) return finished_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG, so the loop can give up at the deadline; it polls every 10 ms.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      Finished result;
      if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      result.out = read_if_there(streams_ / "out");
      result.err = read_if_there(streams_ / "err");
      // Cached: later calls return the same result, and the output files are read only this once.
      finished_ = result;
      return finished_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads the error file as it grows while the child still runs.
std::string Process::err_so_far() const { return read_if_there(streams_ / "err"); }

void Process::kill(int signal) {
  // No signal once the child has been reaped, as its pid may already belong to another process.
  if (!finished_ && pid_ > 0) ::kill(pid_, signal);
}

}  // namespace testkit

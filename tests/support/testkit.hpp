#pragma once
// Helpers for tests: temporary folders, environment overrides and child processes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// The build folder (where plasketon-tray and the minimal engine are).
std::filesystem::path build_dir();

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A GoogleTest name for a table case described in words: every character other than a letter or
// a digit becomes '_'.
std::string case_name(std::string description);

// Asks ready every step until it says yes or timeout has passed; its last answer.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

// What the tray and its dictation library write themselves on standard error: the lines that
// start with "plasketon-tray: " or "plasketon: ", each with a line feed, in order. Libraries and
// WebKit's processes add warnings of their own, which are left out.
enum class Shortcuts {
  Kept,
  // Without the lines about global shortcuts that could not be taken ("couldn't take"), which
  // depend on what other programs hold on a shared display.
  Dropped,
};
std::string own_lines(std::string_view err, Shortcuts shortcuts = Shortcuts::Kept);

// Watches one file for being read to the end by any process (opened without writing, then
// closed), from construction on.
class ReadWatch {
 public:
  explicit ReadWatch(const std::filesystem::path& file);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
  // Waits up to timeout for a read of the file that has ended since the last call (or since
  // construction); whether one came.
  bool wait(std::chrono::milliseconds timeout);
  // How many reads of the file have ended since the last call (or construction), without waiting.
  std::size_t reads();

 private:
  int fd_ = -1;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Whether a file below the folder holds the text as UTF-16 (little-endian), as WebKit's
// local-storage database keeps the values pages stored.
bool stored_under(const std::filesystem::path& folder, const std::string& text);

// A child process with its standard output and error captured (into files, so a chatty child
// never blocks on a full pipe).
struct Finished {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct Spawn {
  std::vector<std::string> argv;
  // Variables to set (a value) or remove (nullopt) on top of the current environment.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  // Run as this user id (and group id) when set; needs root.
  std::optional<unsigned> uid;
  // Sent SIGTERM by the system when the thread that started it ends: a server that outlives the
  // test program (a crash, a kill on a timeout) ends with it all the same.
  bool ends_with_starter = false;
};

class Process {
 public:
  explicit Process(const Spawn& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Waits up to timeout; nullopt when still running.
  std::optional<Finished> wait(std::chrono::milliseconds timeout);
  // What the child has written to standard error so far.
  std::string err_so_far() const;
  void kill(int signal);
  // Whether the child has replaced the forked copy of this program with its own.
  bool exec_done() const;

 private:
  pid_t pid_ = -1;
  TempDir streams_;
  std::optional<Finished> finished_;
};

}  // namespace testkit

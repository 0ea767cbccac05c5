#pragma once
// A real tray program with folders of its own, for the soak and fault scenarios: its menu over
// D-Bus, and what /proc says about it (descriptors, threads, child processes, memory).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "dbusmenu.hpp"
#include "testkit.hpp"
#include "xserver.hpp"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

inline std::string tray_program() { return (testkit::build_dir() / "plasketon-tray").string(); }
inline std::string engine_program() { return (testkit::build_dir() / "minimal-engine" / "plasketon").string(); }

// Fields of /proc/PID/stat after the command name (index 0 is the state, 1 the parent).
inline std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return fields;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

// The direct children of pid, with their states ("Z" for a zombie).
inline std::map<pid_t, std::string> children_of(pid_t pid) {
  std::map<pid_t, std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(std::stoi(name));
    if (fields.size() > 1 && std::stoi(fields[1]) == pid) found[std::stoi(name)] = fields[0];
  }
  return found;
}

inline std::size_t entries(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Resident memory in kB, from /proc/PID/smaps_rollup.
inline long rss_kb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key, unit;
  long value = 0;
  while (in >> key) {
    if (key == "Rss:" && in >> value >> unit) return value;
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

struct Snapshot {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::size_t children = 0;
  std::size_t zombies = 0;
  long rss_kb = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  return out << s.descriptors << " descriptors, " << s.threads << " threads, " << s.children << " children ("
             << s.zombies << " zombies), RSS " << s.rss_kb << " kB";
}

class TrayProcess;

struct TrayOptions {
  std::function<void(TrayProcess&)> prepare;  // runs before the tray starts
  std::vector<std::string> wrapper;           // a program that execs the tray (e.g. prlimit)
  const testkit::XServer* x = nullptr;        // a private X server; else the inherited display
};

// A tray with its own configuration, data and cortex folders ("Notes").
class TrayProcess {
 public:
  explicit TrayProcess(TrayOptions options = {}) {
    fs::create_directories(config());
    fs::create_directories(data());
    fs::create_directories(cortex());
    if (options.prepare) options.prepare(*this);
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(tray_program());
    testkit::Spawn spec{.argv = argv,
                        .env = {{"PLASKETON_CONFIG_DIR", config().string()},
                                {"PLASKETON_DATA_DIR", data().string()},
                                {"PLASKETON_CORTEX", cortex().string()},
                                {"GDK_BACKEND", "x11"}}};
    process_ = options.x ? options.x->start(spec) : std::make_unique<testkit::Process>(spec);
  }
  ~TrayProcess() {
    process_->kill(SIGTERM);
    process_->wait(5s);
  }

  fs::path config() const { return dir_ / "config"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path cortex() const { return dir_ / "Notes"; }
  const testkit::TempDir& dir() const { return dir_; }
  testkit::Process& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  std::string err() const { return process_->err_so_far(); }
  // Only the tray's own lines (libraries and WebKit's processes may add warnings of theirs),
  // less the shortcut lines, which depend on what other trays hold on the shared display.
  std::string own_err() const {
    std::string own;
    std::istringstream lines(err());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("plasketon-tray: ") && !line.starts_with("plasketon-tray: couldn't take ")) {
        own += line + "\n";
      }
    }
    return own;
  }
  bool running() { return !process_->wait(0ms).has_value(); }

  bool menu_up(std::chrono::milliseconds timeout = 30s) {
    auto name = bus_.find_menu(pid(), kMenu, timeout);
    if (name) name_ = *name;
    return name.has_value();
  }
  // The menu's entries; empty when the tray does not answer in time (its main thread is busy).
  std::vector<testkit::dbusmenu::Entry> layout() {
    try {
      return bus_.layout(name_, kMenu);
    } catch (const std::runtime_error&) {
      return {};
    }
  }
  // The check state of the overlay item (1 checked, 0 not), or -2 when the menu does not answer.
  int overlay_checked() {
    auto entries = layout();
    return entries.size() == 11 ? entries[8].toggle_state : -2;
  }
  // The four information lines, in order.
  std::vector<std::string> lines() {
    std::vector<std::string> texts;
    for (const auto& entry : layout()) {
      if (texts.size() == 4) break;
      texts.push_back(entry.label);
    }
    return texts;
  }
  bool click(const std::string& label) {
    for (const auto& entry : layout()) {
      if (entry.label == label) {
        bus_.click(name_, kMenu, entry.id);
        return true;
      }
    }
    return false;
  }

  Snapshot snapshot() const {
    Snapshot s;
    s.descriptors = entries(fmt::format("/proc/{}/fd", pid()));
    s.threads = entries(fmt::format("/proc/{}/task", pid()));
    for (const auto& [child, state] : children_of(pid())) {
      ++s.children;
      if (state == "Z") ++s.zombies;
    }
    s.rss_kb = e2e::rss_kb(pid());
    return s;
  }

  static inline const std::string kMenu = testkit::dbusmenu::menu_path("plasketon");

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::Process> process_;
  testkit::dbusmenu::Bus bus_;
  std::string name_;
};

}  // namespace e2e

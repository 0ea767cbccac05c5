#pragma once
// A real tray program with folders of its own, for the end-to-end scenarios: its menu over D-Bus,
// its own lines on standard error, and what /proc says about it (descriptors, threads, child
// processes, memory).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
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

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "dbusmenu.hpp"
#include "proc.hpp"
#include "testkit.hpp"
#include "xserver.hpp"

namespace testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string tray_program() { return (build_dir() / "plasketon-tray").string(); }
inline std::string engine_program() { return (build_dir() / "minimal-engine" / "plasketon").string(); }

// Writes the presence file of an agent session into the data folder's "run" folder, as a session
// does: aside, then renamed, so the tray never reads half a file. Seen at `seen` (now by default).
inline void write_presence(const fs::path& run, std::uint32_t pid, const std::string& client,
                           std::time_t seen = std::time(nullptr)) {
  fs::create_directories(run);
  nlohmann::json record = {{"pid", pid},
                           {"client", client},
                           {"version", "1"},
                           {"exe", "/usr/bin/agent"},
                           {"cortex", "/n"},
                           {"started", "2026-01-01T00:00:00Z"},
                           {"seen", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(seen))}};
  write_file(run / fmt::format(".{}.tmp", pid), record.dump());
  fs::rename(run / fmt::format(".{}.tmp", pid), run / fmt::format("{}.json", pid));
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

// The notes (.md files) below the cortex that hold `words`, with their texts.
inline std::vector<std::pair<fs::path, std::string>> notes_with(const fs::path& cortex, const std::string& words) {
  std::vector<std::pair<fs::path, std::string>> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(cortex, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().extension() != ".md") continue;
    auto text = read_file(it->path());
    if (text.find(words) != std::string::npos) found.emplace_back(it->path(), text);
  }
  return found;
}

// The engine that a tray started for itself into this data folder, detached so that it outlives
// the tray: the process that the folder's server.json names, while it is alive and still an
// engine ("mcp host" in its arguments).
inline std::optional<pid_t> engine_of(const fs::path& data) {
  // A scenario may put a FIFO (which opening would wait on), a device or a huge file there.
  std::error_code error;
  const auto file = data / "server.json";
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > (64u << 10) || error) return std::nullopt;
  pid_t pid = 0;
  try {
    const auto record = nlohmann::json::parse(read_file(data / "server.json"));
    if (record.is_object()) pid = record.value("pid", 0);
  } catch (const std::exception&) {
    return std::nullopt;  // no engine wrote its record there
  }
  if (pid <= 0) return std::nullopt;
  const auto state = stat_fields(pid);
  if (state.empty() || state[0] == "Z") return std::nullopt;
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid));
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (args.find(std::string("mcp\0host", 8)) == std::string::npos) return std::nullopt;
  return pid;
}

// Ends that engine (SIGTERM, then SIGKILL when it lingers); true once none runs any more.
inline bool end_engine_of(const fs::path& data) {
  const auto engine = engine_of(data);
  if (!engine) return true;
  const auto gone = [&] { return engine_of(data) != engine; };
  ::kill(*engine, SIGTERM);
  if (eventually(gone, 5s, 20ms)) return true;
  ::kill(*engine, SIGKILL);
  return eventually(gone, 5s, 20ms);
}

class TrayProcess;

struct TrayOptions {
  std::function<void(TrayProcess&)> prepare;  // runs before the tray starts
  std::vector<std::string> wrapper;           // a program that execs the tray (e.g. prlimit)
  std::vector<std::string> args;              // the tray's own arguments (e.g. "--app", PATH)
  // Variables to set or remove on top of the tray's folders and the X11 back end.
  std::map<std::string, std::optional<std::string>> env;
  const XServer* x = nullptr;  // a private X server; else the inherited display
  // The folders of an earlier tray (its dir()), to start again on what it left; else fresh ones.
  fs::path folders;
};

// A tray with its own configuration, data and cortex folders ("Notes").
class TrayProcess {
 public:
  explicit TrayProcess(TrayOptions options = {})
      : root_(options.folders.empty() ? dir_.path() : std::move(options.folders)) {
    fs::create_directories(config());
    fs::create_directories(data());
    fs::create_directories(cortex());
    if (options.prepare) options.prepare(*this);
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(tray_program());
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    Spawn spec{.argv = argv, .env = std::move(options.env)};
    spec.env["PLASKETON_CONFIG_DIR"] = config().string();
    spec.env["PLASKETON_DATA_DIR"] = data().string();
    spec.env["PLASKETON_CORTEX"] = cortex().string();
    spec.env.try_emplace("GDK_BACKEND", "x11");
    // No accessibility bus: its warnings are noise, and its start costs time.
    spec.env.try_emplace("NO_AT_BRIDGE", "1");
    // The web engine's site data (the pages' local storage) and cache of this tray alone: what one
    // test's page kept never comes back in another's.
    spec.env.try_emplace("XDG_DATA_HOME", (root_ / "share").string());
    spec.env.try_emplace("XDG_CACHE_HOME", (root_ / "cache").string());
    process_ = options.x ? options.x->start(spec) : std::make_unique<Process>(spec);
  }
  ~TrayProcess() {
    process_->kill(SIGTERM);
    if (!process_->wait(5s)) {
      // Ended for sure before its engine is: a tray still running would start another.
      process_->kill(SIGKILL);
      process_->wait(5s);
    }
    end_engine_of(data());
  }

  fs::path config() const { return root_ / "config"; }
  fs::path data() const { return root_ / "data"; }
  fs::path cortex() const { return root_ / "Notes"; }
  // The tray's folders as the environment of an engine started beside it, so that it serves the
  // cortex the tray writes to.
  std::map<std::string, std::optional<std::string>> engine_env() const {
    return {{"PLASKETON_CONFIG_DIR", config().string()},
            {"PLASKETON_DATA_DIR", data().string()},
            {"PLASKETON_CORTEX", cortex().string()}};
  }
  const TempDir& dir() const { return dir_; }
  Process& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  std::string err() const { return process_->err_so_far(); }
  // The tray's own lines so far (see own_lines); by default without the shortcut lines, which
  // depend on what other trays hold on a shared display.
  std::string own_err(Shortcuts shortcuts = Shortcuts::Dropped) const { return own_lines(err(), shortcuts); }
  bool running() { return !process_->wait(0ms).has_value(); }

  bool menu_up(std::chrono::milliseconds timeout = 30s) {
    auto name = bus_.find_menu(pid(), kMenu, timeout);
    if (name) name_ = *name;
    return name.has_value();
  }
  // The bus name of the connection that serves the menu, once menu_up found it.
  const std::string& menu_bus_name() const { return name_; }
  // The menu's entries; empty when the tray does not answer in time (its main thread is busy).
  std::vector<dbusmenu::Entry> layout() {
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
  // The tray icon's tooltip.
  std::string tooltip() { return bus_.item_property(name_, "plasketon", "Title"); }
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
    s.rss_kb = memory_of(pid()).rss_kb;
    return s;
  }

  static inline const std::string kMenu = dbusmenu::menu_path("plasketon");

 private:
  TempDir dir_;
  fs::path root_;  // where config, data and Notes are: dir_, or an earlier tray's folders
  std::unique_ptr<Process> process_;
  dbusmenu::Bus bus_;
  std::string name_;
};

}  // namespace testkit

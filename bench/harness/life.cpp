// The tray over a long life: the real tray program on a private X server with openbox, put
// through many cycles of each thing that happens to it while it runs for days, with what /proc
// says about its memory, descriptors and threads before and after each series. Every cycle waits
// for what it asked for to have happened (the menu lines, a window shown or hidden, a dictation
// session's threads), never for a fixed time.
//
// Activities:
//   refresh    the engine started and ended, agent sessions' presence files written, gone stale
//              and half-written, the theme and the agent settings rewritten; a cycle ends when the
//              menu shows the new state (one status refresh every 3 seconds at most)
//   quick      Ctrl+Alt+N opens the quick note and hides it again
//   overlay    "Show overlay" in the menu hides and shows the pill
//   dictation  Ctrl+Alt+M opens the quick note and starts dictating (a small generated model, the
//              ALSA test device); Escape stops it and Escape hides the window
//
// Prints one line per activity: name, measured (cycles; resident memory, private dirty memory,
// descriptors and threads before, half way and after; the growth per cycle in each half), floor
// (none), ratio (none), goal. With --heaptrack=FILE, heaptrack attaches to the tray once it is up
// and records every allocation of the whole run into FILE (heaptrack_print FILE shows what was
// left, and heaptrack_print -d compares two runs of different lengths).
//
// Options: --refresh-cycles=N (default 40), --quick-cycles=N (200), --overlay-cycles=N (200),
// --dictation-cycles=N (40), --warmup=N (cycles of each activity before its baseline, default 5),
// --only=NAME[,NAME], --heaptrack=FILE, --smaps=DIR (copies of /proc/PID/smaps with each baseline
// and at the end of each series, to see which mappings grew).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "../../tests/dictation/synthetic_model.hpp"
#include "proc.hpp"
#include "testkit.hpp"
#include "tone_device.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;

// ---- /proc -----------------------------------------------------------------------------------

struct Sample {
  long rss_kb = 0;
  long private_dirty_kb = 0;  // the process's own pages: heaps, stacks, written data
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};

Sample sample(pid_t pid) {
  return Sample{.rss_kb = testkit::memory_of(pid).rss_kb,
                .private_dirty_kb = testkit::composition_of(pid).private_kb,
                .descriptors = testkit::entries(fmt::format("/proc/{}/fd", pid)),
                .threads = testkit::entries(fmt::format("/proc/{}/task", pid))};
}

// The smallest of a few samples: a descriptor or a thread that lives for a moment (an engine
// probe, a toggle thread) is not growth, and neither is a page touched for a moment.
Sample settled(pid_t pid) {
  Sample best = sample(pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(300ms);
    auto s = sample(pid);
    best.rss_kb = std::min(best.rss_kb, s.rss_kb);
    best.private_dirty_kb = std::min(best.private_dirty_kb, s.private_dirty_kb);
    best.descriptors = std::min(best.descriptors, s.descriptors);
    best.threads = std::min(best.threads, s.threads);
  }
  return best;
}

bool has_thread(pid_t pid, const std::string& name) {
  for (const auto& [id, thread] : testkit::threads_of(pid)) {
    if (thread.name == name) return true;
  }
  return false;
}

void row(const std::string& figure, const std::string& measured, const std::string& goal) {
  std::printf("%s\t%s\t\t\t%s\n", figure.c_str(), measured.c_str(), goal.c_str());
  std::fflush(stdout);
}

// The growth over each half of the series, per cycle: memory that a cycle leaks grows in both
// halves alike; memory that the process settles into (allocator pools, pages of buffers made once
// and filled by later work) grows in the first half and stops.
std::string describe(int cycles, const Sample& before, const Sample& middle, const Sample& after) {
  const int first = cycles / 2, second = cycles - cycles / 2;
  auto per_cycle = [](long from, long to, int n) { return n > 0 ? double(to - from) / n : 0.0; };
  return fmt::format(
      "{} cycles; RSS {} -> {} -> {} kB ({:+.2f}, then {:+.2f} kB per cycle); private dirty {} -> {} -> {} kB "
      "({:+.2f}, then {:+.2f} kB per cycle); descriptors {} -> {} -> {}; threads {} -> {} -> {}",
      cycles, before.rss_kb, middle.rss_kb, after.rss_kb, per_cycle(before.rss_kb, middle.rss_kb, first),
      per_cycle(middle.rss_kb, after.rss_kb, second), before.private_dirty_kb, middle.private_dirty_kb,
      after.private_dirty_kb, per_cycle(before.private_dirty_kb, middle.private_dirty_kb, first),
      per_cycle(middle.private_dirty_kb, after.private_dirty_kb, second), before.descriptors, middle.descriptors,
      after.descriptors, before.threads, middle.threads, after.threads);
}

// ---- the desktop around the tray -------------------------------------------------------------

std::string port_of(const fs::path& server_json) {
  auto url = nlohmann::json::parse(testkit::read_file(server_json))["url"].get<std::string>();
  auto port = url.substr(url.rfind(':') + 1);
  return port.substr(0, port.find('/'));
}

struct Life {
  testkit::XServer& x;
  testkit::TrayProcess& tray;

  std::string quick() const { return x.window("^Quick note$"); }
  std::string pill() const { return x.window("^Plasketon overlay$"); }
  bool quick_focused() const {
    auto window = quick();
    return !window.empty() && x.focused_window() == window;
  }
};

// One cycle of an activity: empty when it went as asked, else what did not happen in time.
using Cycle = std::function<std::string(int)>;

// ---- activities ------------------------------------------------------------------------------

class Refresh {
 public:
  explicit Refresh(Life& life) : life_(life), run_(life.tray.data() / "run") { fs::create_directories(run_); }
  ~Refresh() { end(); }

  std::string operator()(int cycle) {
    auto& tray = life_.tray;
    // The engine flips every cycle.
    if (engine_) {
      engine_->kill(cycle % 3 == 0 ? SIGKILL : SIGTERM);
      if (!engine_->wait(5s)) return "the engine did not end";
      engine_.reset();
    } else {
      std::error_code ignored;
      fs::remove(tray.data() / "server.json", ignored);
      engine_ = std::make_unique<testkit::Process>(testkit::Spawn{
          .argv = {testkit::engine_program(), "mcp", "host"}, .env = {{"PLASKETON_DATA_DIR", tray.data().string()}}});
      if (!eventually([&] { return fs::exists(tray.data() / "server.json"); }, 30s))
        return "the engine did not start: " + engine_->err_so_far();
    }
    // The sessions of the last cycle end; 0, 1 or 2 live ones of one client start, one that was
    // last seen two minutes ago is found, and now and then a half-written file.
    for (const auto& entry : fs::directory_iterator(run_)) fs::remove(entry.path());
    const int live = cycle % 3;
    const std::string client = cycle % 2 ? "claude-code" : "ask";
    for (int i = 0; i < live; ++i) testkit::write_presence(run_, next_pid_++, client, std::time(nullptr) + 600);
    const auto stale = next_pid_++;
    testkit::write_presence(run_, stale, "claude-code", std::time(nullptr) - 120);
    if (cycle % 4 == 0) testkit::write_file(run_ / fmt::format("{}.json", next_pid_++), "{\"pid\":");
    // The desktop app rewrites its theme and the agent settings.
    testkit::write_file(tray.config() / "theme.json", cycle % 2
                                                          ? "{\"base\":\"dark\",\"vars\":{\"--accent\":\"#5b8def\"}}"
                                                          : "{\"base\":\"light\",\"vars\":{\"--accent\":\"#d0605e\"}}");
    const bool agents_on = cycle % 5 != 4;
    testkit::write_file(
        tray.config() / "agents.json",
        nlohmann::json{{"version", 1}, {"enabled", agents_on}, {"cortex", tray.cortex().string()}}.dump());

    const std::string name = client == "ask" ? "Ask" : "Claude Code";
    const std::vector<std::string> wanted = {
        "Cortex: Notes", agents_on ? "Agents use this cortex" : "Agents are off",
        engine_ ? fmt::format("MCP server: localhost:{} (running)", port_of(tray.data() / "server.json"))
                : std::string("MCP server: Not running"),
        live == 0   ? std::string("Connected: None")
        : live == 1 ? "Connected: " + name
                    : fmt::format("Connected: {} \u00d7{}", name, live)};
    if (!eventually([&] { return tray.lines() == wanted; }, 15s, 50ms))
      return fmt::format("the menu shows {}", fmt::join(tray.lines(), " | "));
    if (!eventually([&] { return !fs::exists(run_ / fmt::format("{}.json", stale)); }, 10s, 50ms))
      return "a stale presence file stayed";
    return {};
  }

  // No engine of this activity is left running.
  void end() {
    if (!engine_) return;
    engine_->kill(SIGTERM);
    engine_->wait(5s);
    engine_.reset();
  }

 private:
  Life& life_;
  fs::path run_;
  std::unique_ptr<testkit::Process> engine_;
  std::uint32_t next_pid_ = 100;
};

std::string quick_cycle(Life& life, int) {
  life.x.key("ctrl+alt+n");
  if (!eventually([&] { return life.quick_focused(); }, 90s, 20ms)) {
    return life.quick().empty() ? "the quick note did not show" : "the quick note did not take the focus";
  }
  // The same shortcut hides the focused quick note.
  life.x.key("ctrl+alt+n");
  if (!eventually([&] { return life.quick().empty(); }, 20s, 20ms)) return "the quick note stayed after Ctrl+Alt+N";
  return {};
}

std::string overlay_cycle(Life& life, int) {
  for (bool shown : {false, true}) {
    if (!life.tray.click("Show overlay")) return "no \"Show overlay\" in the menu";
    bool done = eventually([&] { return life.tray.overlay_checked() == int(shown) && life.pill().empty() != shown; },
                           20s, 20ms);
    if (!done) return shown ? "the pill did not show" : "the pill did not hide";
  }
  return {};
}

std::string dictation_cycle(Life& life, int) {
  const pid_t pid = life.tray.pid();
  life.x.key("ctrl+alt+m");
  if (!eventually([&] { return life.quick_focused() && has_thread(pid, "dictation-mic"); }, 30s, 20ms))
    return life.quick_focused() ? "no dictation started" : "the quick note did not show with the focus";
  life.x.key("Escape");
  if (!eventually([&] { return !has_thread(pid, "dictation-mic") && !has_thread(pid, "dictation-whisp"); }, 120s, 50ms))
    return "the session's threads stayed after Escape";
  // Once the session has ended, Escape hides the window.
  bool hidden = eventually(
      [&] {
        if (life.quick().empty()) return true;
        life.x.key("Escape");
        return eventually([&] { return life.quick().empty(); }, 1s, 20ms);
      },
      30s, 0ms);
  return hidden ? std::string() : "the quick note stayed after the session";
}

// Where to keep copies of /proc/PID/smaps taken with the baseline and at the end (--smaps=DIR).
fs::path smaps_folder;

void keep_smaps(pid_t pid, const std::string& name) {
  if (smaps_folder.empty()) return;
  fs::create_directories(smaps_folder);
  // Read, not copied: the file reports a size of 0.
  testkit::write_file(smaps_folder / name, testkit::read_file(fmt::format("/proc/{}/smaps", pid)));
}

// Runs warm-up cycles, takes the baseline, runs the measured cycles and prints the row.
void measure(const std::string& name, Life& life, int warmup, int cycles, const Cycle& cycle) {
  const std::string figure = fmt::format("long life: {}", name);
  int done = 0;
  for (int i = 0; i < warmup; ++i, ++done) {
    if (auto failed = cycle(done); !failed.empty()) {
      row(figure, fmt::format("not measured: warm-up cycle {}: {}; {}", i + 1, failed, life.tray.own_err()),
          "no growth");
      return;
    }
  }
  if (!life.tray.running()) {
    row(figure, "not measured: the tray has ended", "no growth");
    return;
  }
  const auto before = settled(life.tray.pid());
  const std::string key = name.substr(0, name.find(' '));
  keep_smaps(life.tray.pid(), key + "-before");
  Sample middle = before;
  for (int i = 0; i < cycles; ++i, ++done) {
    if (i == cycles / 2) middle = settled(life.tray.pid());
    if (auto failed = cycle(done); !failed.empty()) {
      row(figure, fmt::format("not measured: cycle {}: {}; {}", i + 1, failed, life.tray.own_err()), "no growth");
      return;
    }
    if (!life.tray.running()) {
      row(figure, fmt::format("not measured: the tray ended in cycle {}", i + 1), "no growth");
      return;
    }
  }
  const auto after = settled(life.tray.pid());
  keep_smaps(life.tray.pid(), key + "-after");
  row(figure, describe(cycles, before, middle, after), "no growth");
}

int option(const std::string& arg, const std::string& name, int value) {
  return arg.rfind(name + "=", 0) == 0 ? std::atoi(arg.c_str() + name.size() + 1) : value;
}

}  // namespace

int main(int argc, char** argv) {
  int refresh_cycles = 40, quick_cycles = 200, overlay_cycles = 200, dictation_cycles = 40, warmup = 5;
  std::set<std::string> only;
  std::string heaptrack;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    refresh_cycles = option(arg, "--refresh-cycles", refresh_cycles);
    quick_cycles = option(arg, "--quick-cycles", quick_cycles);
    overlay_cycles = option(arg, "--overlay-cycles", overlay_cycles);
    dictation_cycles = option(arg, "--dictation-cycles", dictation_cycles);
    warmup = option(arg, "--warmup", warmup);
    if (arg.rfind("--only=", 0) == 0) {
      std::istringstream list(arg.substr(7));
      for (std::string name; std::getline(list, name, ',');) only.insert(name);
    } else if (arg.rfind("--smaps=", 0) == 0) {
      smaps_folder = arg.substr(8);
    } else if (arg.rfind("--heaptrack=", 0) == 0) {
      heaptrack = arg.substr(12);
    } else if (arg.rfind("--", 0) != 0 || arg.find('=') == std::string::npos) {
      std::fprintf(stderr,
                   "usage: life [--refresh-cycles=N] [--quick-cycles=N] [--overlay-cycles=N] [--dictation-cycles=N] "
                   "[--warmup=N] [--only=refresh,quick,overlay,dictation] [--heaptrack=FILE] [--smaps=DIR]\n");
      return 2;
    }
  }
  auto wanted = [&](const char* name) { return only.empty() || only.count(name) > 0; };

  testkit::XServer x;
  x.start_window_manager();
  testkit::TempDir files;
  const auto alsa = testkit::tone_device(files, 3.0f);
  const auto engine = fs::path(testkit::engine_program());
  const std::string path =
      engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  testkit::TrayProcess tray(
      {.prepare =
           [](testkit::TrayProcess& t) {
             testkit::write_file(t.config() / "settings.json", nlohmann::json{{"cortex", t.cortex().string()}}.dump());
             testkit::write_file(t.config() / "agents.json", nlohmann::json{{"cortex", t.cortex().string()}}.dump());
             fs::create_directories(t.data() / "models");
             synthetic::write_model(t.data() / "models" / "ggml-small.en-q5_1.bin");
           },
       .env = {{"PATH", path},
               {"ALSA_CONFIG_PATH", alsa.string()},
               {"PLASKETON_WHISPER_MODEL", std::nullopt},
               {"PLASKETON_WHISPER_MODEL_URL", "http://127.0.0.1:9/none"}},
       .x = &x});
  if (!tray.menu_up() || !eventually([&] { return !x.window("^Plasketon overlay$").empty(); }, 30s)) {
    row("long life", "not measured: the tray did not come up; " + tray.err(), "no growth");
    return 1;
  }
  std::unique_ptr<testkit::Process> recorder;
  if (!heaptrack.empty()) {
    recorder = std::make_unique<testkit::Process>(
        testkit::Spawn{.argv = {"/usr/bin/heaptrack", "-o", heaptrack, "-p", std::to_string(tray.pid())}});
    // Attached once heaptrack's library is in the tray and gdb, which put it there, has let go.
    const auto attached = [&] {
      std::ifstream maps(fmt::format("/proc/{}/maps", tray.pid())), status(fmt::format("/proc/{}/status", tray.pid()));
      const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
      bool traced = true;
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) traced = std::atoi(line.c_str() + 10) != 0;
      }
      return mapped.find("libheaptrack_inject") != std::string::npos && !traced;
    };
    if (!eventually(attached, 600s, 500ms)) {
      row("long life", "not measured: heaptrack did not attach", "no growth");
      return 1;
    }
  }

  Life life{x, tray};
  if (wanted("refresh")) {
    Refresh refresh(life);
    measure("status refresh with the engine, agent sessions, theme and agent settings changing", life, warmup,
            refresh_cycles, [&](int cycle) { return refresh(cycle); });
    refresh.end();
  }
  if (wanted("quick")) {
    measure("quick note opened and hidden", life, warmup, quick_cycles,
            [&](int cycle) { return quick_cycle(life, cycle); });
  }
  if (wanted("overlay")) {
    measure("overlay hidden and shown from the menu", life, warmup, overlay_cycles,
            [&](int cycle) { return overlay_cycle(life, cycle); });
  }
  if (wanted("dictation")) {
    measure("dictation session started and stopped", life, warmup, dictation_cycles,
            [&](int cycle) { return dictation_cycle(life, cycle); });
  }
  const auto err = tray.own_err();
  if (!err.empty()) std::fprintf(stderr, "the tray said:\n%s", err.c_str());
  if (recorder) {
    tray.process().kill(SIGTERM);
    tray.process().wait(10s);
    recorder->wait(120s);
  }
  testkit::end_engine_of(tray.data());
  return 0;
}

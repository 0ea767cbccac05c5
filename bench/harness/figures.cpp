// Whole-program figures of the real tray program, as its users live with it: start-up to the menu
// on D-Bus, memory idle and with its windows, Ctrl+Alt+N to the quick window, keystroke to file
// through the minimal engine, and idle CPU. Runs on a private X server with openbox, inside the
// D-Bus session it is started in (scripts/bench.sh uses scripts/with-desktop.sh).
//
// Prints one line per figure on standard output: name, measured value, goal, separated by tabs.
// A figure that could not be taken says "not measured: <why>".
//
// Options: --runs=N (start-up runs, default 10), --idle-seconds=N (idle CPU window, default 60),
// --only=NAME[,NAME] (startup, memory, shortcut, keystroke, cpu).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "dbusmenu.hpp"
#include "testkit.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kMenu = testkit::dbusmenu::menu_path("plasketon");

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line of the table; tabs and line breaks inside a field (a program's messages) become spaces.
void row(const std::string& figure, std::string measured, const std::string& goal) {
  for (auto& c : measured) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  std::printf("%s\t%s\t%s\n", figure.c_str(), measured.c_str(), goal.c_str());
  std::fflush(stdout);
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 20ms) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

// ---- /proc ----------------------------------------------------------------------------------

struct Memory {
  long pss_kb = 0;
  long rss_kb = 0;
};

Memory memory_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Memory m;
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Rss:" && in >> value >> unit) m.rss_kb = value;
    else if (key == "Pss:" && in >> value >> unit) m.pss_kb = value;
    else in.ignore(1 << 16, '\n');
  }
  return m;
}

// Fields of /proc/PID/stat after the command name (field 3 onwards, so index 0 is the state).
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

std::string command_name(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

// Every process below pid.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    auto fields = stat_fields(pid);
    if (fields.size() > 1) children.emplace(std::stoi(fields[1]), pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(next);
    for (auto it = begin; it != end; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

// PSS of the process and everything it started, and a description of the parts.
std::pair<long, std::string> tree_pss(pid_t root) {
  long total = memory_of(root).pss_kb;
  std::string parts = fmt::format("tray {:.1f}", total / 1024.0);
  for (pid_t child : descendants(root)) {
    long pss = memory_of(child).pss_kb;
    total += pss;
    parts += fmt::format(" + {} {:.1f}", command_name(child), pss / 1024.0);
  }
  return {total, parts};
}

// User plus system CPU of a process in clock ticks (all its threads).
long cpu_ticks(pid_t pid) {
  auto fields = stat_fields(pid);
  if (fields.size() < 13) return 0;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

// ---- the tray --------------------------------------------------------------------------------

// An X display to run programs on: the private server, or the one this program was given.
struct Desk {
  std::string display;
  std::unique_ptr<testkit::Process> start(testkit::Spawn spec) const {
    spec.env["DISPLAY"] = display;
    spec.env.try_emplace("WAYLAND_DISPLAY", std::nullopt);
    return std::make_unique<testkit::Process>(spec);
  }
  int run(std::vector<std::string> argv) const {
    auto process = start({.argv = std::move(argv)});
    auto done = process->wait(10s);
    return done ? done->status : -1;
  }
};

class Tray {
 public:
  // overlay: what "tray-settings.json" holds (nullopt: no file, which means shown).
  Tray(const Desk& x, std::optional<bool> overlay, std::map<std::string, std::optional<std::string>> env = {}) {
    fs::create_directories(config());
    fs::create_directories(cortex());
    fs::create_directories(data());
    if (overlay) testkit::write_file(config() / "tray-settings.json", *overlay ? "{\"overlay\":true}" : "{\"overlay\":false}");
    env["PLASKETON_CONFIG_DIR"] = config().string();
    env["PLASKETON_DATA_DIR"] = data().string();
    env["PLASKETON_CORTEX"] = cortex().string();
    env.try_emplace("GDK_BACKEND", "x11");
    started_ = Clock::now();
    process_ = x.start({.argv = {(testkit::build_dir() / "plasketon-tray").string()}, .env = env});
  }
  ~Tray() {
    process_->kill(SIGTERM);
    process_->wait(5s);
  }

  fs::path config() const { return dir_ / "config"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path cortex() const { return dir_ / "Notes"; }
  pid_t pid() const { return process_->pid(); }
  Clock::time_point started() const { return started_; }
  std::string err() const { return process_->err_so_far(); }
  bool running() { return !process_->wait(0ms).has_value(); }

  // Polls the bus until the menu answers with its entries; the moment it first did.
  std::optional<Clock::time_point> menu_up(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (auto name = bus_.find_menu(pid(), kMenu, 0ms)) {
        auto at = Clock::now();
        if (bus_.layout(*name, kMenu).size() == 11) return at;
      }
      if (!running()) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  testkit::TempDir dir_;
  Clock::time_point started_;
  std::unique_ptr<testkit::Process> process_;
  testkit::dbusmenu::Bus bus_;
};

// ---- X -------------------------------------------------------------------------------------

class XConn {
 public:
  explicit XConn(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + name);
  }
  ~XConn() { XCloseDisplay(display_); }
  ::Display* get() const { return display_; }

  std::string title(Window w) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display_, w, &name) && name != nullptr) {
      text = name;
      XFree(name);
    }
    return text;
  }

  // The first window below root with this title (WM_NAME), or 0.
  Window find(const std::string& wanted, Window from = 0) {
    if (from == 0) from = DefaultRootWindow(display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (title(children[i]) == wanted) found = children[i];
      else found = find(wanted, children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  bool focused(Window w) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // The focus may sit on the window or on a child of it.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
      if (focus == w) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      focus = parent;
    }
    return false;
  }

  // Whether the window shows anything other than its plain background colour.
  bool painted(Window w, unsigned long background) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return false;
    XImage* image = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool drawn = false;
    for (int y = 0; y < a.height && !drawn; y += 3) {
      for (int x = 0; x < a.width; x += 3) {
        if ((XGetPixel(image, x, y) & 0xffffff) != background) {
          drawn = true;
          break;
        }
      }
    }
    XDestroyImage(image);
    return drawn;
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
  }
  void flush() { XSync(display_, False); }

  // Presses ctrl+alt+<sym> and returns the moment the key itself went down.
  Clock::time_point chord(KeySym sym) {
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    flush();
    auto at = Clock::now();
    key(sym, true);
    flush();
    key(sym, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    flush();
    return at;
  }

  void type(const std::string& text) {
    for (char c : text) {
      KeySym sym = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
      key(sym, true);
      key(sym, false);
      flush();
      std::this_thread::sleep_for(30ms);
    }
  }

 private:
  ::Display* display_;
};

constexpr unsigned long kQuickBackground = 0x0a0a0a;  // the window's colour before the page paints

// ---- figures ---------------------------------------------------------------------------------

// Process start to the menu answering on D-Bus, median of runs; with the default preferences (the
// pill is then built right after the menu) and with the overlay off (no webview work at all).
void startup(const Desk& x, int runs) {
  for (std::optional<bool> overlay : {std::optional<bool>(), std::optional<bool>(false)}) {
    const std::string figure = fmt::format("start-up, process start to menu on D-Bus ({}, median of {})",
                                           overlay ? "overlay off" : "default: pill on", runs);
    std::vector<double> times;
    std::string failure;
    for (int i = 0; i < runs; ++i) {
      Tray tray(x, overlay);
      auto up = tray.menu_up(15s);
      if (!up) {
        failure = fmt::format("menu never came up: {}", tray.err());
        break;
      }
      times.push_back(ms(*up - tray.started()));
      // Let the pill's web process start before the next run ends this one, as a user's would.
      std::this_thread::sleep_for(1500ms);
    }
    if (!failure.empty()) {
      row(figure, "not measured: " + failure, "< 130 ms");
      continue;
    }
    auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    row(figure, fmt::format("{:.0f} ms (min {:.0f}, max {:.0f})", median(times), *lo, *hi), "< 130 ms");
  }
}

void memory(const Desk& x) {
  {
    Tray tray(x, false);
    if (!tray.menu_up(15s)) return row("idle memory, overlay off", "not measured: menu never came up", "PSS < 25 MB");
    std::this_thread::sleep_for(10s);
    auto m = memory_of(tray.pid());
    auto children = descendants(tray.pid());
    row("idle memory 10 s after start, no window (overlay off)",
        fmt::format("PSS {:.1f} MB, RSS {:.1f} MB, {} child processes", m.pss_kb / 1024.0, m.rss_kb / 1024.0,
                    children.size()),
        "PSS < 25 MB");
  }
  {
    Tray tray(x, std::nullopt);
    XConn d(x.display);
    if (!tray.menu_up(15s)) return row("memory with the pill showing", "not measured: menu never came up", "< 150 MB");
    bool pill = eventually([&] {
      Window w = d.find("Plasketon overlay");
      return w != 0 && d.viewable(w);
    }, 30s);
    std::this_thread::sleep_for(10s);
    auto own = memory_of(tray.pid());
    auto [total, parts] = tree_pss(tray.pid());
    row(pill ? "memory with the pill showing (tray + web processes)"
             : "memory with the pill page loaded (tray + web processes; its window never mapped)",
        fmt::format("PSS {:.1f} MB ({}); tray alone RSS {:.1f} MB", total / 1024.0, parts, own.rss_kb / 1024.0),
        "< 150 MB");

    d.chord(XK_n);
    Window quick = 0;
    bool up = eventually([&] {
      quick = quick ? quick : d.find("Quick note");
      return quick != 0 && d.viewable(quick) && d.focused(quick);
    }, 30s);
    if (!up) return row("memory with the quick note open", "not measured: the window never came up", "< 200 MB");
    std::this_thread::sleep_for(10s);
    auto [with_quick, quick_parts] = tree_pss(tray.pid());
    row("memory with the quick note open (and the pill)",
        fmt::format("PSS {:.1f} MB ({})", with_quick / 1024.0, quick_parts), "< 200 MB");
  }
  {
    Tray tray(x, false);
    XConn d(x.display);
    if (!tray.menu_up(15s)) return;
    std::this_thread::sleep_for(2s);
    d.chord(XK_n);
    Window quick = 0;
    bool up = eventually([&] {
      quick = quick ? quick : d.find("Quick note");
      return quick != 0 && d.viewable(quick) && d.focused(quick);
    }, 30s);
    if (!up) return row("memory with the quick note open, overlay off", "not measured: the window never came up", "< 200 MB");
    std::this_thread::sleep_for(10s);
    auto [total, parts] = tree_pss(tray.pid());
    row("memory with the quick note open, overlay off",
        fmt::format("PSS {:.1f} MB ({})", total / 1024.0, parts), "< 200 MB");
  }
}

struct Timing {
  std::optional<double> focused_ms;
  std::optional<double> painted_ms;
};

// One press of Ctrl+Alt+N, timed until the quick window is mapped and focused, then painted.
Timing press_and_time(XConn& d, Window& quick) {
  Timing t;
  auto at = d.chord(XK_n);
  auto deadline = at + 30s;
  while (Clock::now() < deadline) {
    if (quick == 0) quick = d.find("Quick note");
    if (quick != 0 && d.viewable(quick) && d.focused(quick)) {
      t.focused_ms = ms(Clock::now() - at);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!t.focused_ms) return t;
  while (Clock::now() < deadline) {
    if (d.painted(quick, kQuickBackground)) {
      t.painted_ms = ms(Clock::now() - at);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return t;
}

void shortcut(const Desk& x, int runs) {
  auto show = [](const char* what, const std::vector<Timing>& timings, const char* goal) {
    std::vector<double> focused, painted;
    for (const auto& t : timings) {
      if (t.focused_ms) focused.push_back(*t.focused_ms);
      if (t.painted_ms) painted.push_back(*t.painted_ms);
    }
    if (focused.empty()) return row(what, "not measured: the window never came up", goal);
    std::string text = fmt::format("mapped+focused {:.0f} ms", median(focused));
    text += painted.empty() ? ", painted: not seen" : fmt::format(", painted {:.0f} ms", median(painted));
    if (timings.size() > 1) text += fmt::format(" (median of {})", timings.size());
    row(what, text, goal);
  };

  // Cold with the overlay on (the default: WebKit is already up for the pill) and off (the
  // press brings WebKit in).
  for (std::optional<bool> overlay : {std::optional<bool>(), std::optional<bool>(false)}) {
    Tray tray(x, overlay);
    XConn d(x.display);
    if (!tray.menu_up(15s)) return row("Ctrl+Alt+N to quick window", "not measured: menu never came up", "");
    // Give the pill (when on) time to come up, so the press finds WebKit running.
    if (!overlay) eventually([&] { return d.find("Plasketon overlay") != 0; }, 15s);
    std::this_thread::sleep_for(3s);
    Window quick = 0;
    auto cold = press_and_time(d, quick);
    show(overlay ? "Ctrl+Alt+N to quick window, cold (overlay off: WebKit starts)"
                 : "Ctrl+Alt+N to quick window, cold (pill showing)",
         {cold}, "< 650 ms");
    if (overlay || !cold.focused_ms) continue;

    std::vector<Timing> warm;
    for (int i = 0; i < runs; ++i) {
      std::this_thread::sleep_for(700ms);
      d.chord(XK_n);  // focused, so this hides it
      if (!eventually([&] { return !d.viewable(quick); }, 5s, 1ms)) break;
      std::this_thread::sleep_for(700ms);
      warm.push_back(press_and_time(d, quick));
    }
    show("Ctrl+Alt+N to quick window, warm (hidden, shown again)", warm, "< 25 ms");
  }
}

// The newest modification among the Markdown files below folder, and the text of that file.
std::optional<std::pair<fs::file_time_type, fs::path>> newest_note(const fs::path& folder) {
  std::optional<std::pair<fs::file_time_type, fs::path>> newest;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    if (it->path().extension() != ".md") continue;
    auto when = it->last_write_time(error);
    if (!error && (!newest || when > newest->first)) newest = {when, it->path()};
  }
  return newest;
}

void keystroke(const Desk& x) {
  const std::string figure = "keystroke to file (last key to the note written through the minimal engine)";
  const std::string goal = "800 ms debounce + < 50 ms";
  Tray tray(x, false);
  testkit::Process engine({.argv = {(testkit::build_dir() / "minimal-engine" / "plasketon").string(), "mcp", "host"},
                           .env = {{"PLASKETON_DATA_DIR", tray.data().string()}}});
  if (!eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s)) {
    return row(figure, "not measured: the minimal engine did not start: " + engine.err_so_far(), goal);
  }
  XConn d(x.display);
  if (!tray.menu_up(15s)) return row(figure, "not measured: menu never came up", goal);
  std::this_thread::sleep_for(2s);
  x.run({"/usr/bin/xdotool", "key", "ctrl+alt+n"});
  bool opened = eventually([&] {
    Window quick = d.find("Quick note");
    return quick != 0 && d.viewable(quick) && d.painted(quick, kQuickBackground);
  }, 30s);
  if (!opened) return row(figure, "not measured: the quick window never came up painted", goal);
  std::this_thread::sleep_for(10s);  // the page loads its context and focuses the editor

  // The first words create the note; later ones rewrite it. A new note is autosaved only once a
  // title can be derived from it (3 words or 10 characters), so a lone "hello" is never saved.
  // Typed with xdotool, which returns once its last key is sent.
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", "hello from the bench"});
  auto created = Clock::now();
  std::optional<std::pair<fs::file_time_type, fs::path>> note;
  if (!eventually([&] { return (note = newest_note(tray.cortex())).has_value(); }, 10s, 5ms)) {
    return row(figure,
               "not measured: the page sent no save after typing (the engine saw: " + engine.err_so_far() + ")", goal);
  }
  double create_ms = ms(Clock::now() - created);
  std::this_thread::sleep_for(1500ms);

  std::vector<double> writes;
  for (const char* word : {" alpha", " bravo", " charlie", " delta", " echo"}) {
    auto before = testkit::read_file(note->second);
    x.run({"/usr/bin/xdotool", "type", "--delay", "30", word});
    auto last_key = Clock::now();
    bool written = eventually([&] {
      std::error_code e;
      return fs::exists(note->second, e) && testkit::read_file(note->second).find(word) != std::string::npos;
    }, 10s, 2ms);
    if (!written) break;
    writes.push_back(ms(Clock::now() - last_key));
    std::this_thread::sleep_for(1200ms);
  }
  if (writes.empty()) return row(figure, "not measured: the note was created but never rewritten", goal);
  row(figure,
      fmt::format("{:.0f} ms to rewrite (median of {}; {:.0f} ms minus the 800 ms debounce); first save (create) {:.0f} ms",
                  median(writes), writes.size(), median(writes) - 800, create_ms),
      goal);
}

void cpu(const Desk& x, int seconds) {
  Tray tray(x, std::nullopt);
  XConn d(x.display);
  if (!tray.menu_up(15s)) return row("idle CPU", "not measured: the tray did not come up", "< 0.1 %");
  eventually([&] { return d.find("Plasketon overlay") != 0; }, 15s);
  std::this_thread::sleep_for(5s);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto sample = [&] {
    long own = cpu_ticks(tray.pid()), children = 0;
    for (pid_t child : descendants(tray.pid())) children += cpu_ticks(child);
    return std::pair{own, children};
  };
  auto before = sample();
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = sample();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double own = (after.first - before.first) / tick, web = (after.second - before.second) / tick;
  row(fmt::format("idle CPU over {} s (pill showing, engine down, refresh passes every 3 s)", seconds),
      fmt::format("tray {:.3f} % ({:.0f} ms CPU), web processes {:.3f} %", 100 * own / wall, own * 1000,
                  100 * web / wall),
      "< 0.1 %");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, idle_seconds = 60;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(arg.c_str() + 7));
    else if (arg.rfind("--idle-seconds=", 0) == 0) idle_seconds = std::max(1, std::atoi(arg.c_str() + 15));
    else if (arg.rfind("--only=", 0) == 0) {
      std::stringstream list(arg.substr(7));
      std::string name;
      while (std::getline(list, name, ',')) only.insert(name);
    } else {
      std::fprintf(stderr, "usage: figures [--runs=N] [--idle-seconds=N] [--only=startup,memory,shortcut,keystroke,cpu]\n");
      return 2;
    }
  }
  auto wanted = [&](const char* name) { return only.empty() || only.count(name) > 0; };
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "figures: needs a D-Bus session (run it under scripts/with-desktop.sh)\n");
    return 2;
  }
  // Windows come and go while they are looked at; an error about one that just went is no reason
  // to end (Xlib's default handler would).
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  testkit::XServer server;
  server.start_window_manager();
  Desk x{server.display()};
  if (wanted("startup")) startup(x, runs);
  if (wanted("memory")) memory(x);
  if (wanted("shortcut")) shortcut(x, runs);
  if (wanted("keystroke")) keystroke(x);
  if (wanted("cpu")) cpu(x, idle_seconds);
  return 0;
}

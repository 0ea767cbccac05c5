// Whole-program figures of the real tray program, as its users live with it: start-up to the menu
// on D-Bus, memory idle and with its windows, Ctrl+Alt+N to the quick window, keystroke to file
// through the minimal engine, and idle CPU. Runs on a private X server with openbox, inside the
// D-Bus session it is started in (scripts/bench.sh uses scripts/with-desktop.sh).
//
// Beside most figures it measures their floor, in the same run: the same figure taken of two bare
// programs (bench/floors): a GTK + AppIndicator tray with the same menu and nothing else, and
// bare WebKitGTK windows showing the same built pages. A loaded machine slows or grows both alike,
// so the ratio of the two stays a fair comparison when the absolute figures do not.
//
// Prints one line per figure on standard output: name, measured value, floor, ratio to the floor
// and goal, separated by tabs. A figure that could not be taken says "not measured: <why>".
//
// Options: --runs=N (start-up and warm-shortcut runs, default 10), --idle-seconds=N (idle CPU
// window, default 60), --memory-runs=N (rounds of the memory figures, default 3),
// --long-minutes=N (typing and saving time of the "long" figure, default 10),
// --only=NAME[,NAME] (startup, memory, shortcut, keystroke, cpu, long; "long" only runs when
// named).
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
#include "proc.hpp"
#include "testkit.hpp"
#include "xserver.hpp"
#include "xwindows.hpp"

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
void row(const std::string& figure, std::string measured, const std::string& goal, std::string floor = "",
         std::string ratio = "") {
  for (auto* field : {&measured, &floor, &ratio}) {
    for (auto& c : *field) {
      if (c == '\n' || c == '\t') c = ' ';
    }
  }
  std::printf("%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), floor.c_str(), ratio.c_str(), goal.c_str());
  std::fflush(stdout);
}

// "12.3" or "12.3–14.5": the range of values, one decimal.
std::string span(std::vector<double> values, const char* format = "{:.1f}") {
  if (values.empty()) return "-";
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  auto low = fmt::format(fmt::runtime(format), *lo), high = fmt::format(fmt::runtime(format), *hi);
  return low == high ? low : low + "–" + high;
}

std::string ratio_of(const std::vector<double>& measured, const std::vector<double>& floor) {
  if (measured.empty() || floor.empty() || median(floor) <= 0) return "";
  return fmt::format("{:.2f}", median(measured) / median(floor));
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

using testkit::between;
using testkit::command_name;
using testkit::composition_of;
using testkit::descendant_threads;
using testkit::descendants;
using testkit::load_average;
using testkit::memory_of;
using testkit::Sched;
using testkit::threads_of;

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

// Private dirty memory of the process and everything it started.
long tree_private(pid_t root) {
  long total = composition_of(root).private_kb;
  for (pid_t child : descendants(root)) total += composition_of(child).private_kb;
  return total;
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

// Polls the bus until the menu of the program `pid` answers with its entries, while `alive`
// holds; the moment it first did.
template <typename Alive>
std::optional<Clock::time_point> menu_answers(testkit::dbusmenu::Bus& bus, pid_t pid, std::chrono::milliseconds timeout,
                                              Alive alive) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto name = bus.find_menu(pid, kMenu, 0ms)) {
      auto at = Clock::now();
      if (bus.layout(*name, kMenu).size() == 11) return at;
    }
    if (!alive()) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

class Tray {
 public:
  // overlay: what "tray-settings.json" holds (nullopt: no file, which means shown).
  Tray(const Desk& x, std::optional<bool> overlay, std::map<std::string, std::optional<std::string>> env = {}) {
    fs::create_directories(config());
    fs::create_directories(cortex());
    fs::create_directories(data());
    if (overlay)
      testkit::write_file(config() / "tray-settings.json", *overlay ? "{\"overlay\":true}" : "{\"overlay\":false}");
    // A dark theme, so the quick window's colour before its page paints is known (kQuickBackground).
    testkit::write_file(config() / "theme.json", "{\"base\":\"dark\"}");
    env["PLASKETON_CONFIG_DIR"] = config().string();
    env["PLASKETON_DATA_DIR"] = data().string();
    env["PLASKETON_CORTEX"] = cortex().string();
    env.try_emplace("GDK_BACKEND", "x11");
    // The pages' local storage of this tray alone: a note one run's page kept never comes back in
    // another run's page.
    env.try_emplace("XDG_DATA_HOME", (dir_ / "share").string());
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
    return menu_answers(bus_, pid(), timeout, [this] { return running(); });
  }

 private:
  testkit::TempDir dir_;
  Clock::time_point started_;
  std::unique_ptr<testkit::Process> process_;
  testkit::dbusmenu::Bus bus_;
};

// A floor program (bench/floors), started like the tray on the same display.
class Floor {
 public:
  Floor(const Desk& x, std::vector<std::string> args) {
    auto program = testkit::build_dir() / "bench" / args.front();
    args.front() = program.string();
    started_ = Clock::now();
    process_ = x.start({.argv = std::move(args), .env = {{"GDK_BACKEND", "x11"}}});
  }
  ~Floor() {
    process_->kill(SIGTERM);
    if (!process_->wait(5s)) {
      process_->kill(SIGKILL);
      process_->wait(5s);
    }
  }
  pid_t pid() const { return process_->pid(); }
  Clock::time_point started() const { return started_; }
  std::string err() const { return process_->err_so_far(); }

  std::optional<Clock::time_point> menu_up(std::chrono::milliseconds timeout) {
    return menu_answers(bus_, pid(), timeout, [] { return true; });
  }

 private:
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

  Window find(const std::string& title) { return testkit::xwindows::find(display_, title); }

  bool viewable(Window w) { return testkit::xwindows::viewable(display_, w); }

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

// The quick window's colour before its page paints: the dark theme's raised surface, which the
// window takes from the theme file the harness writes (and the floor's window uses as well).
constexpr unsigned long kQuickBackground = 0x111111;

// ---- figures ---------------------------------------------------------------------------------

// Process start to the menu answering on D-Bus, median of runs; with the default preferences (the
// pill is then built right after the menu) and with the overlay off (no webview work at all).
void startup(const Desk& x, int runs) {
  std::vector<double> floor;
  for (int i = 0; i < runs; ++i) {
    Floor bare(x, {"tray_floor"});
    if (auto up = bare.menu_up(15s)) floor.push_back(ms(*up - bare.started()));
  }
  auto floor_text = floor.empty() ? std::string("not measured") : fmt::format("{:.0f} ms", median(floor));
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
      row(figure, "not measured: " + failure, "< 130 ms", floor_text);
      continue;
    }
    auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    row(figure, fmt::format("{:.0f} ms (min {:.0f}, max {:.0f})", median(times), *lo, *hi), "< 130 ms", floor_text,
        ratio_of(times, floor));
  }
}

// Waits for the quick window to be up and focused after a Ctrl+Alt+N.
bool quick_up(XConn& d) {
  d.chord(XK_n);
  Window quick = 0;
  return eventually(
      [&] {
        quick = quick ? quick : d.find("Quick note");
        return quick != 0 && d.viewable(quick) && d.focused(quick);
      },
      30s);
}

bool window_up(XConn& d, const std::string& title) {
  return eventually(
      [&] {
        Window w = d.find(title);
        return w != 0 && d.viewable(w);
      },
      30s);
}

struct MemoryFigure {
  std::string name;
  std::string goal;
  std::vector<double> measured, floor;  // MB, one per round
  std::string parts;                    // of the last round
  std::string failure;
};

double mb(long kb) { return kb / 1024.0; }

// Lets the process tree settle for 10 s, then stores its PSS and the share of each part.
void settle_and_take(MemoryFigure& figure, pid_t root) {
  std::this_thread::sleep_for(10s);
  auto [total, parts] = tree_pss(root);
  figure.measured.push_back(mb(total));
  figure.parts = fmt::format("{}; private dirty {:.1f} MB; load {}", parts, mb(tree_private(root)), load_average());
}

// The floor of a memory figure: the bare tray idle, plus bare webview windows showing pages.
std::optional<double> floor_pss(const Desk& x, const std::vector<std::string>& pages) {
  double total = 0;
  {
    Floor bare(x, {"tray_floor"});
    if (!bare.menu_up(15s)) return std::nullopt;
    std::this_thread::sleep_for(10s);
    total += mb(tree_pss(bare.pid()).first);
  }
  if (pages.empty()) return total;
  std::vector<std::string> args{"webview_floor"};
  args.insert(args.end(), pages.begin(), pages.end());
  Floor web(x, args);
  XConn d(x.display);
  for (const auto& page : pages) {
    if (!window_up(d, page)) return std::nullopt;
  }
  std::this_thread::sleep_for(10s);
  return total + mb(tree_pss(web.pid()).first);
}

// PSS of the tray and every process it started, in rounds, each beside its floor taken in the
// same round. PSS shares each page among the processes that map it, the machine's other programs
// too, so the floor moves with whatever else runs.
void memory(const Desk& x, int rounds) {
  MemoryFigure idle{"idle memory 10 s after start, no window (overlay off)", "PSS < 25 MB"};
  MemoryFigure pill{"memory with the pill showing (tray + web processes)", "< 150 MB"};
  MemoryFigure both{"memory with the quick note open (and the pill)", "< 200 MB"};
  MemoryFigure alone{"memory with the quick note open, overlay off", "< 180 MB"};
  for (int round = 0; round < rounds; ++round) {
    {
      Tray tray(x, false);
      if (!tray.menu_up(15s)) {
        idle.failure = "menu never came up";
      } else {
        std::this_thread::sleep_for(10s);
        auto m = memory_of(tray.pid());
        idle.measured.push_back(mb(m.pss_kb));
        idle.parts = fmt::format("RSS {:.1f} MB, {} child processes", mb(m.rss_kb), descendants(tray.pid()).size());
      }
    }
    {
      Tray tray(x, std::nullopt);
      XConn d(x.display);
      if (!tray.menu_up(15s) || !window_up(d, "Plasketon overlay")) {
        pill.failure = "the pill never came up";
      } else {
        settle_and_take(pill, tray.pid());
        if (!quick_up(d)) {
          both.failure = "the quick window never came up";
        } else {
          settle_and_take(both, tray.pid());
        }
      }
    }
    {
      Tray tray(x, false);
      XConn d(x.display);
      if (!tray.menu_up(15s) || (std::this_thread::sleep_for(2s), !quick_up(d))) {
        alone.failure = "the quick window never came up";
      } else {
        settle_and_take(alone, tray.pid());
      }
    }
    for (auto [figure, pages] :
         {std::pair{&idle, std::vector<std::string>{}}, std::pair{&pill, std::vector<std::string>{"pill.html"}},
          std::pair{&both, std::vector<std::string>{"pill.html", "quick.html"}},
          std::pair{&alone, std::vector<std::string>{"quick.html"}}}) {
      if (auto floor = floor_pss(x, pages)) figure->floor.push_back(*floor);
    }
  }
  for (auto* figure : {&idle, &pill, &both, &alone}) {
    if (figure->measured.empty()) {
      row(figure->name, "not measured: " + figure->failure, figure->goal);
      continue;
    }
    row(fmt::format("{} ({} rounds)", figure->name, figure->measured.size()),
        fmt::format("PSS {} MB (last: {})", span(figure->measured), figure->parts), figure->goal,
        figure->floor.empty() ? "not measured" : fmt::format("PSS {} MB", span(figure->floor)),
        ratio_of(figure->measured, figure->floor));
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

// A cold press, then (warm) hides and shows again runs times.
struct Presses {
  Timing cold;
  std::vector<Timing> warm;
};

Presses press_series(XConn& d, int runs) {
  Presses p;
  Window quick = 0;
  p.cold = press_and_time(d, quick);
  if (!p.cold.focused_ms) return p;
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(700ms);
    d.chord(XK_n);  // focused, so this hides it
    if (!eventually([&] { return !d.viewable(quick); }, 5s, 1ms)) break;
    std::this_thread::sleep_for(700ms);
    p.warm.push_back(press_and_time(d, quick));
  }
  return p;
}

std::pair<std::vector<double>, std::vector<double>> split(const std::vector<Timing>& timings) {
  std::vector<double> focused, painted;
  for (const auto& t : timings) {
    if (t.focused_ms) focused.push_back(*t.focused_ms);
    if (t.painted_ms) painted.push_back(*t.painted_ms);
  }
  return {focused, painted};
}

std::string describe(const std::vector<Timing>& timings) {
  auto [focused, painted] = split(timings);
  if (focused.empty()) return "not measured: the window never came up";
  std::string text = fmt::format("mapped+focused {:.0f} ms", median(focused));
  text += painted.empty() ? ", painted: not seen" : fmt::format(", painted {:.0f} ms", median(painted));
  if (timings.size() > 1) text += fmt::format(" (median of {})", timings.size());
  return text;
}

void shortcut(const Desk& x, int runs) {
  auto show = [](const std::string& what, const std::vector<Timing>& ours, const std::vector<Timing>& floor,
                 const char* goal) {
    auto [focused, painted] = split(ours);
    auto [floor_focused, floor_painted] = split(floor);
    std::string ratio;
    if (!painted.empty() && !floor_painted.empty()) ratio = ratio_of(painted, floor_painted) + " (painted)";
    row(what, describe(ours), goal, floor.empty() ? "" : describe(floor), ratio);
  };

  // Cold with the overlay on (the default: WebKit is already up for the pill) and off (the
  // press brings WebKit in); warm with the overlay on.
  for (std::optional<bool> overlay : {std::optional<bool>(), std::optional<bool>(false)}) {
    Presses ours, floor;
    {
      Tray tray(x, overlay);
      XConn d(x.display);
      if (!tray.menu_up(15s)) return row("Ctrl+Alt+N to quick window", "not measured: menu never came up", "");
      // Give the pill (when on) time to come up, so the press finds WebKit running.
      if (!overlay) window_up(d, "Plasketon overlay");
      std::this_thread::sleep_for(3s);
      ours = press_series(d, overlay ? 0 : runs);
    }
    {
      std::vector<std::string> args{"webview_floor", "--on-key=quick.html"};
      if (!overlay) args.push_back("pill.html");
      Floor bare(x, args);
      XConn d(x.display);
      if (!overlay) window_up(d, "pill.html");
      std::this_thread::sleep_for(3s);
      floor = press_series(d, overlay ? 0 : runs);
    }
    show(overlay ? "Ctrl+Alt+N to quick window, cold (overlay off: WebKit starts)"
                 : "Ctrl+Alt+N to quick window, cold (pill showing)",
         {ours.cold}, {floor.cold}, "< 650 ms");
    if (!overlay) show("Ctrl+Alt+N to quick window, warm (hidden, shown again)", ours.warm, floor.warm, "< 25 ms");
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
                           .env = {{"PLASKETON_CONFIG_DIR", tray.config().string()},
                                   {"PLASKETON_DATA_DIR", tray.data().string()},
                                   {"PLASKETON_CORTEX", tray.cortex().string()}}});
  if (!eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s)) {
    return row(figure, "not measured: the minimal engine did not start: " + engine.err_so_far(), goal);
  }
  XConn d(x.display);
  if (!tray.menu_up(15s)) return row(figure, "not measured: menu never came up", goal);
  std::this_thread::sleep_for(2s);
  x.run({"/usr/bin/xdotool", "key", "ctrl+alt+n"});
  bool opened = eventually(
      [&] {
        Window quick = d.find("Quick note");
        return quick != 0 && d.viewable(quick) && d.painted(quick, kQuickBackground);
      },
      30s);
  if (!opened) return row(figure, "not measured: the quick window never came up painted", goal);
  std::this_thread::sleep_for(10s);  // the page loads its context and focuses the editor

  // The first words create the note; later ones rewrite it. A new note is autosaved only once a
  // title can be derived from it (3 words or 10 characters), so a lone "hello" is never saved.
  // Typed with xdotool, which returns once its last key is sent.
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", "hello from the bench"});
  auto created = Clock::now();
  std::optional<std::pair<fs::file_time_type, fs::path>> note;
  if (!eventually([&] { return (note = newest_note(tray.cortex())).has_value(); }, 10s, 5ms)) {
    return row(figure, "not measured: the page sent no save after typing (the engine saw: " + engine.err_so_far() + ")",
               goal);
  }
  double create_ms = ms(Clock::now() - created);
  std::this_thread::sleep_for(1500ms);

  std::vector<double> writes;
  for (const char* word : {" alpha", " bravo", " charlie", " delta", " echo"}) {
    auto before = testkit::read_file(note->second);
    x.run({"/usr/bin/xdotool", "type", "--delay", "30", word});
    auto last_key = Clock::now();
    bool written = eventually(
        [&] {
          std::error_code e;
          return fs::exists(note->second, e) && testkit::read_file(note->second).find(word) != std::string::npos;
        },
        10s, 2ms);
    if (!written) break;
    writes.push_back(ms(Clock::now() - last_key));
    std::this_thread::sleep_for(1200ms);
  }
  if (writes.empty()) return row(figure, "not measured: the note was created but never rewritten", goal);
  row(figure,
      fmt::format(
          "{:.0f} ms to rewrite (median of {}; {:.0f} ms minus the 800 ms debounce); first save (create) {:.0f} ms",
          median(writes), writes.size(), median(writes) - 800, create_ms),
      goal);
}

// The threads that woke, most first: "name 20, other 3".
std::string wakers(const Sched& sched, double per_minute_factor) {
  std::vector<std::pair<double, std::string>> named;
  for (const auto& [name, wakes] : sched.wakes_by_name) named.emplace_back(wakes, name);
  std::sort(named.rbegin(), named.rend());
  std::string text;
  for (const auto& [wakes, name] : named) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {:.0f}", name, wakes * per_minute_factor);
  }
  return text.empty() ? "none" : text;
}

// CPU and wake-ups over an idle window, from schedstat and the threads' switch counts: of the
// tray's own threads and of the processes it started, beside the bare tray's. The window opens
// once start-up has settled (the web process collects and returns its start-up memory for some
// seconds after its page is up).
void cpu(const Desk& x, int seconds) {
  auto window = std::chrono::seconds(seconds);
  const double per_minute = 60.0 / seconds;
  auto percent = [&](double ns) { return 100.0 * ns / 1e9 / seconds; };
  const std::string goal = "< 0.1 %, at most 20 wake-ups a minute (one per refresh pass)";

  std::optional<Sched> floor;
  {
    Floor bare(x, {"tray_floor"});
    if (bare.menu_up(15s)) {
      std::this_thread::sleep_for(5s);
      auto before = threads_of(bare.pid());
      std::this_thread::sleep_for(window);
      floor = between(before, threads_of(bare.pid()));
    }
  }
  const std::string floor_text =
      floor ? fmt::format("bare tray {:.4f} % ({:.1f} ms CPU), {:.0f} wake-ups a minute", percent(floor->cpu_ns),
                          floor->cpu_ns / 1e6, floor->wakes * per_minute)
            : "not measured";

  for (bool pill : {false, true}) {
    const std::string figure = fmt::format("idle CPU over {} s, {} (engine down, refresh passes every 3 s)", seconds,
                                           pill ? "pill showing" : "overlay off, no window");
    Sched own, web;
    {
      Tray tray(x, pill ? std::nullopt : std::optional<bool>(false));
      XConn d(x.display);
      if (!tray.menu_up(15s)) {
        row(figure, "not measured: the tray did not come up", goal);
        continue;
      }
      if (pill && !window_up(d, "Plasketon overlay")) {
        row(figure, "not measured: the pill did not come up", goal);
        continue;
      }
      std::this_thread::sleep_for(20s);
      auto own_before = threads_of(tray.pid()), web_before = descendant_threads(tray.pid());
      std::this_thread::sleep_for(window);
      own = between(own_before, threads_of(tray.pid()));
      web = between(web_before, descendant_threads(tray.pid()));
    }
    std::string measured = fmt::format(
        "tray {:.4f} % of a core ({:.1f} ms CPU), {:.0f} wake-ups a minute ({}), preempted {:.0f} times a minute",
        percent(own.cpu_ns), own.cpu_ns / 1e6, own.wakes * per_minute, wakers(own, per_minute),
        own.preempted * per_minute);
    if (pill) {
      measured += fmt::format("; web processes {:.4f} %, {:.0f} wake-ups a minute ({})", percent(web.cpu_ns),
                              web.wakes * per_minute, wakers(web, per_minute));
    }
    row(figure, measured, goal, floor_text, "");
  }
}

// The tray's web process, if it runs one.
std::optional<pid_t> web_process(pid_t tray) {
  for (pid_t child : descendants(tray)) {
    if (command_name(child).starts_with("WebKitWebProces")) return child;
  }
  return std::nullopt;
}

// PSS and private memory of the tray's whole tree, and what its web process's memory is made of.
std::string tree_and_web(pid_t tray) {
  auto [pss, parts] = tree_pss(tray);
  std::string text = fmt::format("PSS {:.1f} MB ({}), private dirty {:.1f} MB", mb(pss), parts, mb(tree_private(tray)));
  if (auto web = web_process(tray)) {
    auto c = composition_of(*web);
    text += fmt::format(
        "; web process private dirty {:.1f} MB (anonymous {:.1f}, compiled code {:.1f}, C heap {:.1f}), shared memory "
        "{:.1f} MB, files PSS {:.1f} of RSS {:.1f} MB",
        mb(c.private_kb), mb(c.anon), mb(c.jit), mb(c.brk), mb(c.shared_memory), mb(c.file_pss), mb(c.file_rss));
  }
  return text + "; load " + load_average();
}

// Memory as users live with it: the quick note open beside the pill, typed into and saved through
// the minimal engine for minutes on end; the memory when it opened, after every minute, and at
// the end once typing has stopped.
void long_typing(const Desk& x, int minutes) {
  const std::string figure = fmt::format(
      "memory with the quick note open (and the pill), fresh and after {} minutes "
      "of typing and saving",
      minutes);
  const std::string goal = "< 200 MB, both";
  Tray tray(x, std::nullopt);
  testkit::Process engine({.argv = {(testkit::build_dir() / "minimal-engine" / "plasketon").string(), "mcp", "host"},
                           .env = {{"PLASKETON_CONFIG_DIR", tray.config().string()},
                                   {"PLASKETON_DATA_DIR", tray.data().string()},
                                   {"PLASKETON_CORTEX", tray.cortex().string()}}});
  if (!eventually([&] { return fs::exists(tray.data() / "server.json"); }, 10s)) {
    return row(figure, "not measured: the minimal engine did not start: " + engine.err_so_far(), goal);
  }
  XConn d(x.display);
  if (!tray.menu_up(15s) || !window_up(d, "Plasketon overlay") || !quick_up(d)) {
    return row(figure, "not measured: the windows never came up", goal);
  }
  std::this_thread::sleep_for(10s);
  auto fresh = tree_and_web(tray.pid());
  row("memory with the quick note open (and the pill), fresh", fresh, goal);

  // Lines of words, each followed by a pause long enough for the autosave (800 ms debounce).
  auto start = Clock::now();
  auto end = start + std::chrono::minutes(minutes);
  auto next_sample = start + 1min;
  int lines = 0;
  while (Clock::now() < end) {
    x.run({"/usr/bin/xdotool", "type", "--delay", "20",
           fmt::format("line {} of the long bench, typed and saved", lines)});
    x.run({"/usr/bin/xdotool", "key", "Return"});
    ++lines;
    std::this_thread::sleep_for(1500ms);
    if (Clock::now() >= next_sample && Clock::now() < end) {
      auto minute = std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - start).count();
      row(fmt::format("memory after {} minute{} of typing and saving ({} lines)", minute, minute == 1 ? "" : "s",
                      lines),
          tree_and_web(tray.pid()), goal);
      next_sample += 1min;
    }
  }
  auto note = newest_note(tray.cortex());
  std::size_t size = 0;
  if (note) size = testkit::read_file(note->second).size();
  // Right after typing the heaps still hold what the last minute left for the collector; a
  // minute later it has been collected and handed back.
  std::this_thread::sleep_for(10s);
  auto after = tree_and_web(tray.pid());
  std::this_thread::sleep_for(50s);
  auto minute = tree_and_web(tray.pid());
  // At rest, as a tray lives most of its day: the quick note hidden (Escape) and left alone. Once
  // it has been hidden a while its page is loaded afresh in a new web process; a minute after
  // that the memory is taken again.
  const auto used = web_process(tray.pid());
  const auto hidden_at = Clock::now();
  x.run({"/usr/bin/xdotool", "key", "Escape"});
  std::string rest = "not measured: the page was not loaded afresh within 8 minutes";
  if (eventually(
          [&] {
            auto now = web_process(tray.pid());
            return now && now != used;
          },
          8min, 1s)) {
    auto renewed_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - hidden_at).count();
    std::this_thread::sleep_for(60s);
    rest = fmt::format("hidden, its page loaded afresh {} s after, a minute later {}", renewed_after,
                       tree_and_web(tray.pid()));
  }
  row(fmt::format("memory at rest after {} minutes of typing and saving", minutes), rest, goal);
  row(figure,
      fmt::format("fresh {}; after {} lines, 10 s later {}; a minute later {}; {}; the note on disk {} bytes", fresh,
                  lines, after, minute, rest, size),
      goal);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, idle_seconds = 60, memory_runs = 3, long_minutes = 10;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0)
      runs = std::max(1, std::atoi(arg.c_str() + 7));
    else if (arg.rfind("--idle-seconds=", 0) == 0)
      idle_seconds = std::max(1, std::atoi(arg.c_str() + 15));
    else if (arg.rfind("--memory-runs=", 0) == 0)
      memory_runs = std::max(1, std::atoi(arg.c_str() + 14));
    else if (arg.rfind("--long-minutes=", 0) == 0)
      long_minutes = std::max(1, std::atoi(arg.c_str() + 15));
    else if (arg.rfind("--only=", 0) == 0) {
      std::stringstream list(arg.substr(7));
      std::string name;
      while (std::getline(list, name, ',')) only.insert(name);
    } else {
      std::fprintf(stderr,
                   "usage: figures [--runs=N] [--idle-seconds=N] [--memory-runs=N] [--long-minutes=N] "
                   "[--only=startup,memory,shortcut,keystroke,cpu,long]\n");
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
  if (wanted("memory")) memory(x, memory_runs);
  if (wanted("shortcut")) shortcut(x, runs);
  if (wanted("keystroke")) keystroke(x);
  if (wanted("cpu")) cpu(x, idle_seconds);
  if (only.count("long") > 0) long_typing(x, long_minutes);
  return 0;
}

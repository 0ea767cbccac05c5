// The README's run command on a machine without the desktop app: scripts/run-tray.sh starts the
// tray with the minimal engine, Ctrl+Alt+N opens the quick note, and what is typed lands in the
// notes folder; it says whether a panel shows the tray's icon and how a quick note opens there;
// and when the tray cannot come up, the run command says why. It runs the tray this build made
// (PLASKETON_RUN_PREBUILT), not a build of its own, each time on a D-Bus session of its own: what
// the run command finds there (a panel's StatusNotifierWatcher or none) is the test's doing.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions.hpp"
#include "session_bus.hpp"
#include "status_watcher.hpp"
#include "tray_process.hpp"

// Last: its macros (None, Status...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::SessionBus;

// An XEmbed system tray, as a panel such as tint2 runs one: the owner of the screen's
// _NET_SYSTEM_TRAY_S0 selection, while the object lives.
class SystemTray {
 public:
  explicit SystemTray(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    const Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display_, selection, owner, CurrentTime);
    if (XGetSelectionOwner(display_, selection) != owner) throw std::runtime_error("the tray selection is taken");
  }
  ~SystemTray() { XCloseDisplay(display_); }
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

 private:
  Display* display_;
};

// Another program that holds Ctrl+Alt+N: an X client that grabbed it on the root window first.
class KeyHolder {
 public:
  explicit KeyHolder(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    XGrabKey(display_, XKeysymToKeycode(display_, XK_n), ControlMask | Mod1Mask, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  ~KeyHolder() { XCloseDisplay(display_); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

 private:
  Display* display_;
};

// A Wayland session without X: weston with its headless back end, on a runtime folder of its own.
class HeadlessWayland {
 public:
  static constexpr const char* kSocket = "wayland-run-command";
  HeadlessWayland()
      : compositor_({.argv = {"/usr/bin/weston", "--backend=headless-backend.so", std::string("--socket=") + kSocket,
                              "--idle-time=0"},
                     .env = {{"XDG_RUNTIME_DIR", runtime_.path().string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt}},
                     .ends_with_starter = true}) {
    if (!testkit::eventually([&] { return fs::exists(runtime_ / kSocket); }, 20s)) {
      throw std::runtime_error("weston did not start: " + compositor_.err_so_far());
    }
  }
  const testkit::TempDir& runtime() const { return runtime_; }

 private:
  testkit::TempDir runtime_;  // made 0700, as a runtime folder must be
  testkit::Process compositor_;
};

// The process that "server.json" in the data folder names, when it is this build's minimal engine.
std::optional<pid_t> minimal_engine_of(const fs::path& data) {
  std::error_code error;
  if (!fs::exists(data / "server.json", error)) return std::nullopt;
  auto record = nlohmann::json::parse(testkit::read_file(data / "server.json"), nullptr, false);
  if (!record.is_object() || !record["pid"].is_number_unsigned()) return std::nullopt;
  const pid_t pid = record["pid"].get<pid_t>();
  auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error || exe != fs::canonical(testkit::engine_program())) return std::nullopt;
  return pid;
}

// Whether the process runs (a zombie that nobody reaped yet has ended).
bool alive(pid_t pid) {
  auto fields = testkit::stat_fields(pid);
  return !fields.empty() && fields[0] != "Z";
}

// The files under the folder with their sizes, and the engine's log: what a failure shows.
std::string everything_in(const fs::path& folder) {
  std::string text;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().string().find("/.cache") != std::string::npos) continue;
    text += it->path().lexically_relative(folder).string() + "\n";
    if (it->path().filename() == "host.log") text += testkit::read_file(it->path());
  }
  return text;
}

// Ends the engine that the tray started, should the test stop before the run command does.
struct EngineReaper {
  fs::path data;
  ~EngineReaper() {
    if (auto pid = minimal_engine_of(data)) ::kill(*pid, SIGKILL);
  }
};

TEST(RunCommand, WithoutPlasketonTheMinimalEngineKeepsTheQuickNote) {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/gdbus"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  for (const auto& found :
       {testkit::build_dir() / "plasketon", fs::path("/usr/bin/plasketon"), fs::path("/bin/plasketon")}) {
    if (fs::exists(found)) GTEST_SKIP() << "a plasketon program is installed: " << found;
  }
  testkit::XServer x;
  x.start_window_manager();
  SessionBus bus;
  testkit::TempDir home;
  const fs::path notes = home / "Plasketon";
  const fs::path data = home / ".local/share/app.plasketon.desktop";
  EngineReaper reaper{data};

  // As a newcomer runs it: the desktop user's own home, nothing of the desktop app installed.
  const std::string script = fs::path(PLASKETON_SOURCE_DIR) / "scripts/run-tray.sh";
  auto run = x.start({.argv = {"/bin/bash", "-c", "exec \"$0\" 1>&2", script},
                      .env = {{"HOME", home.path().string()},
                              {"PATH", "/usr/bin:/bin"},
                              {"PLASKETON_CONFIG_DIR", std::nullopt},
                              {"PLASKETON_DATA_DIR", std::nullopt},
                              {"PLASKETON_CORTEX", std::nullopt},
                              {"XDG_CONFIG_HOME", std::nullopt},
                              {"XDG_DATA_HOME", std::nullopt},
                              {"SUDO_USER", std::nullopt},
                              {"NO_AT_BRIDGE", "1"},
                              {"GDK_BACKEND", "x11"},
                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                              {"PLASKETON_RUN_PREBUILT", "1"},
                              {"PLASKETON_BUILD_DIR", testkit::build_dir().string()}}});
  const std::string using_engine =
      "run-tray: no plasketon program found: using Plasketon's minimal engine; notes go to " + notes.string() + "\n";
  // openbox alone: no panel shows the icon, and the run command says so rather than where to look.
  const std::string running =
      "run-tray: Plasketon Tray is running, but no panel shows its icon: no StatusNotifier host "
      "(org.kde.StatusNotifierWatcher with a registered host) nor XEmbed system tray (_NET_SYSTEM_TRAY_S0 selection "
      "owner) was found.\n"
      "run-tray: Its menu is on the session bus, and Ctrl+Alt+N still opens a quick note. Ctrl+C here ends it.\n";
  ASSERT_TRUE(testkit::eventually([&] { return run->err_so_far().find(running) != std::string::npos; }, 60s))
      << run->err_so_far();
  EXPECT_TRUE(run->err_so_far().starts_with(using_engine)) << run->err_so_far();
  EXPECT_EQ(run->err_so_far().find("tray area"), std::string::npos) << run->err_so_far();

  x.key("ctrl+alt+n");
  std::string window;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        window = x.window("^Quick note$");
        return !window.empty() && x.focused_window() == window;
      },
      30s))
      << run->err_so_far();
  // The first words start a note: the tray starts the engine for the first save, and the note
  // appears in the notes folder that the run command named. Keys typed the instant the window
  // shows are another scenario's business (quick_typing_test): a word is typed again until the
  // page has taken one, and the words after it only once the page has saved.
  fs::path note;
  auto saved = [&] {
    std::error_code error;
    for (auto it = fs::directory_iterator(notes, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (it->path().extension() == ".md") note = it->path();
    }
    return !note.empty();
  };
  for (int attempt = 0; attempt < 10 && !saved(); ++attempt) {
    x.run({"/usr/bin/xdotool", "type", "--delay", "30", "Newcomer "});
    testkit::eventually(saved, 3s);
  }
  ASSERT_TRUE(saved()) << "no note in " << notes << "\n" << run->err_so_far() << everything_in(home.path());
  x.run({"/usr/bin/xdotool", "type", "--delay", "30", " first run works"});
  ASSERT_TRUE(
      testkit::eventually([&] { return testkit::read_file(note).find("first run works") != std::string::npos; }, 10s))
      << note << ": " << testkit::read_file(note);
  const auto engine = minimal_engine_of(data);
  ASSERT_TRUE(engine.has_value()) << "the minimal engine named in " << data / "server.json"
                                  << " runs";

  // Ctrl+C (or SIGTERM) ends the tray, and the run command ends the engine with it.
  run->kill(SIGTERM);
  auto done = run->wait(15s);
  ASSERT_TRUE(done.has_value()) << run->err_so_far();
  EXPECT_TRUE(testkit::eventually([&] { return !alive(*engine); }, 5s)) << "the minimal engine still runs";
}

// When the tray does not come up, the run command says why in words the user can act on, and
// never guesses: no display, another tray already running for the same folders, a config folder
// the tray cannot write to.
TEST(RunCommand, SaysWhyTheTrayDidNotComeUp) {
  testkit::XServer x;
  SessionBus bus;
  testkit::TempDir home;
  const fs::path config = home / "config";
  const fs::path data = home / "data";
  EngineReaper reaper{data};
  const std::string script = fs::path(PLASKETON_SOURCE_DIR) / "scripts/run-tray.sh";
  std::map<std::string, std::optional<std::string>> env{{"HOME", home.path().string()},
                                                        {"PATH", "/usr/bin:/bin"},
                                                        {"PLASKETON_CONFIG_DIR", config.string()},
                                                        {"PLASKETON_DATA_DIR", data.string()},
                                                        {"PLASKETON_CORTEX", (home / "Notes").string()},
                                                        {"SUDO_USER", std::nullopt},
                                                        {"NO_AT_BRIDGE", "1"},
                                                        {"GDK_BACKEND", "x11"},
                                                        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                        {"PLASKETON_RUN_PREBUILT", "1"},
                                                        {"PLASKETON_BUILD_DIR", testkit::build_dir().string()}};
  const auto run = [&](std::map<std::string, std::optional<std::string>> more,
                       std::vector<std::string> prefix = {}) -> testkit::Finished {
    auto vars = env;
    for (auto& [name, value] : more) vars[name] = value;
    // Its own lines (standard output) and the tray's (standard error) in one stream, in order.
    prefix.insert(prefix.end(), {"/bin/bash", "-c", "exec \"$0\" 1>&2", script});
    // On the test's X server unless the case takes the display away.
    auto process = vars.contains("DISPLAY") ? std::make_unique<testkit::Process>(testkit::Spawn{prefix, vars})
                                            : x.start({.argv = prefix, .env = vars});
    auto done = process->wait(20s);
    if (!done) {
      process->kill(SIGKILL);
      return {.status = -1, .err = "(still running after 20 s) " + process->err_so_far()};
    }
    return *done;
  };

  {
    SCOPED_TRACE("no display");
    auto done = run({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err,
              "run-tray: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; run this in a terminal of your "
              "desktop session\n");
  }
  {
    SCOPED_TRACE("another tray already runs");
    auto first = x.start({.argv = {testkit::tray_program()}, .env = env});
    ASSERT_TRUE(testkit::eventually(
        [&] {
          std::error_code error;
          return fs::exists(config / "tray.lock", error) &&
                 x.capture({"/usr/bin/flock", "-n", (config / "tray.lock").string(), "echo", "free"}).empty();
        },
        10s))
        << first->err_so_far();
    auto done = run({});
    EXPECT_EQ(done.status, 0);
    // Said at once: no second tray was started to wait its ten seconds for the lock.
    EXPECT_EQ(done.err.find("minimal engine"), std::string::npos) << done.err;
    EXPECT_NE(
        done.err.find("run-tray: another Plasketon Tray is already running for the config folder " + config.string() +
                      ", but no panel shows its icon: no StatusNotifier host (org.kde.StatusNotifierWatcher "
                      "with a registered host) nor XEmbed system tray (_NET_SYSTEM_TRAY_S0 selection owner) was "
                      "found; end that tray first to run this one\n"),
        std::string::npos)
        << done.err;
    EXPECT_EQ(done.err.find("ended"), std::string::npos) << done.err;
    first->kill(SIGTERM);
    ASSERT_TRUE(first->wait(10s).has_value());
  }
  {
    SCOPED_TRACE("config folder not writable");
    fs::remove_all(config);
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    auto done = run({}, testkit::permissions_bind_wrapper());
    fs::permissions(config, fs::perms::owner_all);
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.err.find("plasketon-tray: couldn't lock tray.lock: Permission denied\n"), std::string::npos)
        << done.err;
    EXPECT_NE(done.err.find("run-tray: Plasketon Tray ended (status 0) before its menu came up (config folder " +
                            config.string() + "): its message above says why\n"),
              std::string::npos)
        << done.err;
    EXPECT_EQ(done.err.find("another"), std::string::npos) << done.err;
  }
  {
    SCOPED_TRACE("Ctrl+C the moment the tray started");
    // As a terminal's Ctrl+C: SIGINT to the whole foreground job (its own process group here), the
    // run command and the tray alike.
    auto process = x.start({.argv = {"/usr/bin/setsid", "/bin/bash", "-c", "exec \"$0\" 1>&2", script}, .env = env});
    pid_t tray = 0;
    ASSERT_TRUE(testkit::eventually(
        [&] {
          for (pid_t below : testkit::descendants(process->pid())) {
            if (testkit::command_name(below) == "plasketon-tray") tray = below;
          }
          return tray != 0;
        },
        20s))
        << process->err_so_far();
    ::kill(-process->pid(), SIGINT);
    auto done = process->wait(20s);
    ASSERT_TRUE(done.has_value()) << process->err_so_far();
    EXPECT_NE(done->err.find("run-tray: interrupted (Ctrl+C) before Plasketon Tray's menu came up: the tray ended "
                             "(status "),
              std::string::npos)
        << done->err << "status " << done->status << " signal " << done->signal;
    EXPECT_EQ(done->err.find("its message above says why"), std::string::npos) << done->err;
    EXPECT_FALSE(alive(tray));
  }
}

// The run command's lines (standard output, here in one stream with the tray's).
std::string run_command_lines(const std::string& err) {
  std::string lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("run-tray: ")) lines += line + "\n";
  }
  return lines;
}

// Where the tray's icon is and how a quick note opens, in the sessions a newcomer may have: an X
// desktop whose panel has an XEmbed system tray (openbox alone, without one, is the scenario
// above), and a Wayland session without X whose panel hosts StatusNotifier items, or that has no
// panel at all; and on X when another program already holds Ctrl+Alt+N, with a panel, or without
// one, where the overlay pill (unless turned off) is what is left.
TEST(RunCommand, SaysWhereItsIconIsAndHowAQuickNoteOpens) {
  const std::string no_shortcut = "Ctrl+Alt+N can't be taken without an X server (DISPLAY isn't set)";
  const std::string held = "Ctrl+Alt+N couldn't be taken (another program has already taken it)";
  const std::string x_no_panel =
      "run-tray: Plasketon Tray is running, but no panel shows its icon: no StatusNotifier host "
      "(org.kde.StatusNotifierWatcher with a registered host) nor XEmbed system tray (_NET_SYSTEM_TRAY_S0 selection "
      "owner) was found.\n";
  struct Case {
    const char* session;
    bool wayland;
    bool panel;
    std::string words;
    bool key_held = false;  // an X client of the test's own grabs Ctrl+Alt+N before the tray starts
    bool overlay = true;    // the overlay preference
  };
  const Case cases[] = {
      {"X with an XEmbed system tray", false, true,
       "run-tray: Plasketon Tray is running: its icon is in the panel's tray area; Ctrl+Alt+N opens a quick note. "
       "Ctrl+C here ends it.\n"},
      {"Wayland without X, with a StatusNotifier host", true, true,
       "run-tray: Plasketon Tray is running: its icon is in the panel's tray area; " + no_shortcut +
           ": the tray menu's \"Quick note\" opens a quick note. Ctrl+C here ends it.\n"},
      {"Wayland without X, no panel", true, false,
       "run-tray: Plasketon Tray is running, but no panel shows its icon: no StatusNotifier host "
       "(org.kde.StatusNotifierWatcher with a registered host) was found.\n"
       "run-tray: Its menu is on the session bus, but " +
           no_shortcut + ": with no panel to show the menu, nothing here opens a quick note. Ctrl+C here ends it.\n"},
      {"X with an XEmbed system tray, Ctrl+Alt+N held by another program", false, true,
       "run-tray: Plasketon Tray is running: its icon is in the panel's tray area; " + held +
           ": the tray menu's \"Quick note\" opens a quick note. Ctrl+C here ends it.\n",
       true},
      {"X without a panel, Ctrl+Alt+N held by another program", false, false,
       x_no_panel + "run-tray: Its menu is on the session bus, but " + held +
           ": the overlay pill at the bottom of the screen opens a quick note. Ctrl+C here ends it.\n",
       true},
      {"X without a panel or the overlay, Ctrl+Alt+N held by another program", false, false,
       x_no_panel + "run-tray: Its menu is on the session bus, but " + held +
           ": with no panel to show the menu and the overlay turned off, nothing here opens a quick note. Ctrl+C "
           "here ends it.\n",
       true, false},
  };
  const std::string script = fs::path(PLASKETON_SOURCE_DIR) / "scripts/run-tray.sh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    if (c.wayland && !fs::exists("/usr/bin/weston")) {
      ADD_FAILURE() << "/usr/bin/weston is not installed (scripts/setup.sh installs it)";
      continue;
    }
    SessionBus bus;
    testkit::TempDir home;
    EngineReaper reaper{home / "data"};
    std::map<std::string, std::optional<std::string>> env{{"HOME", home.path().string()},
                                                          {"PATH", "/usr/bin:/bin"},
                                                          {"PLASKETON_CONFIG_DIR", (home / "config").string()},
                                                          {"PLASKETON_DATA_DIR", (home / "data").string()},
                                                          {"PLASKETON_CORTEX", (home / "Notes").string()},
                                                          {"SUDO_USER", std::nullopt},
                                                          {"NO_AT_BRIDGE", "1"},
                                                          {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                          {"PLASKETON_RUN_PREBUILT", "1"},
                                                          {"PLASKETON_BUILD_DIR", testkit::build_dir().string()}};
    if (!c.overlay) {
      fs::create_directories(home / "config");
      testkit::write_file(home / "config" / "tray-settings.json", "{\"overlay\":false}");
    }
    const std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$0\" 1>&2", script};
    std::optional<testkit::XServer> x;
    std::optional<SystemTray> system_tray;
    std::optional<KeyHolder> key_holder;
    std::optional<HeadlessWayland> wayland;
    std::optional<testkit::StatusWatcher> watcher;
    std::unique_ptr<testkit::Process> run;
    if (c.wayland) {
      wayland.emplace();
      if (c.panel) watcher.emplace(bus.address());
      env.insert({{"DISPLAY", std::nullopt},
                  {"GDK_BACKEND", std::nullopt},
                  {"WAYLAND_DISPLAY", HeadlessWayland::kSocket},
                  {"XDG_RUNTIME_DIR", wayland->runtime().path().string()}});
      run = std::make_unique<testkit::Process>(testkit::Spawn{.argv = argv, .env = env});
    } else {
      x.emplace();
      x->start_window_manager();
      if (c.panel) system_tray.emplace(x->display());
      if (c.key_held) key_holder.emplace(x->display());
      env.insert({{"GDK_BACKEND", "x11"}});
      run = x->start({.argv = argv, .env = env});
    }
    ASSERT_TRUE(
        testkit::eventually([&] { return run->err_so_far().find("Ctrl+C here ends it.\n") != std::string::npos; }, 60s))
        << run->err_so_far();
    EXPECT_EQ(run_command_lines(run->err_so_far()),
              "run-tray: no plasketon program found: using Plasketon's minimal engine; notes go to " +
                  (home / "Notes").string() + "\n" + c.words)
        << run->err_so_far();
    if (c.wayland || c.key_held) {
      // The tray's own word on it.
      const std::string said = c.wayland ? "plasketon-tray: couldn't take Ctrl+Alt+N: global shortcuts need an X "
                                           "server, and DISPLAY isn't set\n"
                                         : "plasketon-tray: couldn't take Ctrl+Alt+N: another program has already "
                                           "taken it\n";
      EXPECT_TRUE(testkit::eventually([&] { return run->err_so_far().find(said) != std::string::npos; }, 10s))
          << run->err_so_far();
    }
    run->kill(SIGTERM);
    EXPECT_TRUE(run->wait(15s).has_value()) << run->err_so_far();
  }
}

}  // namespace

// The tray program's start-up, run as a real process under the test X server.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "dbusmenu.hpp"
#include "testkit.hpp"
#include "xserver.hpp"

namespace {

using namespace std::chrono_literals;

std::string tray() { return (testkit::build_dir() / "plasketon-tray").string(); }

// Whether some process holds the flock on path.
bool locked_by_someone(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Whether process pid has file open.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
  std::error_code ec;
  const auto target = std::filesystem::weakly_canonical(file, ec);
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(fd.path(), link_error) == target) return true;
  }
  return false;
}

TEST(Startup, NoConfigFolderEndsQuietlyWithoutALock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user id without a user-database entry (root only)";
  testkit::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // A copy of the program where that user can reach it: the checkout may sit in a folder the
  // user cannot enter.
  testkit::TempDir installed;
  std::filesystem::permissions(installed.path(), std::filesystem::perms::all);
  std::filesystem::copy_file(tray(), installed / "plasketon-tray");
  testkit::Process run(
      {.argv = {(installed / "plasketon-tray").string()},
       .env = {{"PLASKETON_CONFIG_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", ""}},
       .cwd = dir.path(),
       .uid = 54321});
  auto done = run.wait(10s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(done->err, "plasketon-tray: no config folder\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The program runs wherever it is put: it needs no library from the build folder.
TEST(Startup, NeedsNoLibraryFromTheBuildFolder) {
  testkit::Process ldd({.argv = {"/usr/bin/ldd", tray()}});
  auto done = ldd.wait(10s);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->status, 0) << done->err;
  EXPECT_NE(done->out.find("libgtk-3.so"), std::string::npos) << done->out;
  for (const auto& build : {testkit::build_dir(), std::filesystem::canonical(testkit::build_dir())}) {
    EXPECT_EQ(done->out.find(build.string() + "/"), std::string::npos) << done->out;
  }
  EXPECT_EQ(done->out.find("not found"), std::string::npos) << done->out;
}

TEST(Startup, LockErrorIsReportedWithTheBareFileName) {
  testkit::TempDir dir;
  testkit::write_file(dir / "not-a-folder", "x");
  testkit::Process run({.argv = {tray()}, .env = {{"PLASKETON_CONFIG_DIR", (dir / "not-a-folder").string()}}});
  auto done = run.wait(10s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(done->err, "plasketon-tray: couldn't lock tray.lock: Not a directory\n");
}

// Started outside a desktop session, or pointed at a display that isn't there: one line that says
// which, and status 101.
TEST(Startup, NoDisplayIsAFatalStart) {
  struct Case {
    std::optional<std::string> display, wayland;
    std::string cause;
  } cases[] = {
      {std::nullopt, std::nullopt,
       "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in your desktop session)"},
      {"", "", "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in your desktop session)"},
      {":4242", std::nullopt, "couldn't open the display (DISPLAY=:4242)"},
      {":4242", "wayland-42", "couldn't open the display (WAYLAND_DISPLAY=wayland-42, DISPLAY=:4242)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    testkit::TempDir dir;
    testkit::Process run({.argv = {tray()},
                          .env = {{"PLASKETON_CONFIG_DIR", dir.path().string()},
                                  {"DISPLAY", c.display},
                                  {"WAYLAND_DISPLAY", c.wayland},
                                  {"GDK_BACKEND", std::nullopt}}});
    auto done = run.wait(10s);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, 101);
    EXPECT_EQ(done->err, "plasketon-tray: error while starting Plasketon's tray: " + c.cause + "\n");
  }
}

// A session bus of a kind: a program that listens on a socket and takes every connection, then
// either says nothing at all ("silent") or lets the client in and never answers its greeting
// ("no-hello").
constexpr const char* bus_script = R"PY(
import os, socket, sys, threading
path, mode, ready = sys.argv[1], sys.argv[2], sys.argv[3]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(8)
open(ready, 'w').close()
held = []
def serve(connection):
    if mode == 'silent':
        return
    data = b''
    while True:
        chunk = connection.recv(4096)
        if not chunk:
            return
        data += chunk
        while b'\r\n' in data:
            line, data = data.split(b'\r\n', 1)
            line = line.lstrip(b'\0')
            if line == b'AUTH':
                connection.sendall(b'REJECTED EXTERNAL\r\n')
            elif line == b'AUTH EXTERNAL':
                connection.sendall(b'DATA\r\n')
            elif line.startswith(b'AUTH EXTERNAL ') or line.startswith(b'DATA'):
                connection.sendall(b'OK 0123456789abcdef0123456789abcdef\r\n')
            elif line.startswith(b'NEGOTIATE_UNIX_FD'):
                connection.sendall(b'AGREE_UNIX_FD\r\n')
            elif line.startswith(b'BEGIN'):
                while connection.recv(4096):
                    pass
                return
while True:
    connection, _ = server.accept()
    held.append(connection)
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)PY";

// A session bus that is missing, or that takes the connection and never answers: the start ends
// as a fatal one with the reason, after a bounded wait instead of never.
TEST(Startup, ASessionBusThatIsMissingOrNeverAnswersIsAFatalStartWithTheReason) {
  struct Case {
    const char* mode;  // nullptr: nothing listens on the socket
    const char* cause;
  } cases[] = {
      {nullptr, "Could not connect: No such file or directory"},
      {"silent", "no answer within 5 seconds"},
      {"no-hello", "no answer within 5 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "missing");
    testkit::TempDir dir;
    const auto socket = dir / "bus";
    std::unique_ptr<testkit::Process> bus;
    if (c.mode) {
      testkit::write_file(dir / "bus.py", bus_script);
      bus = std::make_unique<testkit::Process>(testkit::Spawn{
          .argv = {"/usr/bin/python3", (dir / "bus.py").string(), socket.string(), c.mode, (dir / "ready").string()}});
      ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(dir / "ready"); }, 15s))
          << bus->err_so_far();
    }
    testkit::Process run({.argv = {tray()},
                          .env = {{"PLASKETON_CONFIG_DIR", (dir / "config").string()},
                                  {"PLASKETON_DATA_DIR", (dir / "data").string()},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()},
                                  {"GDK_BACKEND", "x11"},
                                  {"NO_AT_BRIDGE", "1"}}});
    auto done = run.wait(20s);
    if (!done) {
      ADD_FAILURE() << "the start still waits for the bus: " << run.err_so_far();
      continue;
    }
    EXPECT_EQ(done->status, 101);
    EXPECT_EQ(testkit::own_lines(done->err),
              fmt::format("plasketon-tray: Failed to setup app: couldn't reach the session bus: {}\n", c.cause));
  }
}

TEST(Startup, SecondTrayWaitsThenEndsSilentlyAndTakesOverWhenTheFirstEnds) {
  // A private X server, so no other test's tray holds the global shortcuts.
  testkit::XServer x;
  testkit::TempDir dir;
  std::map<std::string, std::optional<std::string>> env{{"PLASKETON_CONFIG_DIR", dir.path().string()},
                                                        {"PLASKETON_DATA_DIR", (dir / "data").string()},
                                                        {"NO_AT_BRIDGE", "1"}};
  auto first_process = x.start({.argv = {tray()}, .env = env});
  auto& first = *first_process;
  ASSERT_TRUE(testkit::eventually([&] { return locked_by_someone(dir / "tray.lock"); }, 10s)) << first.err_so_far();

  // Held for the whole wait: about ten seconds, then status 0 and nothing printed. The wait is
  // timed from the start of the program, which it cannot precede, and from the moment the program
  // is seen holding the lock file open, which it cannot follow: on a busy machine loading the
  // program alone can take seconds.
  auto start = std::chrono::steady_clock::now();
  auto second_process = x.start({.argv = {tray()}, .env = env});
  auto& second = *second_process;
  ASSERT_TRUE(testkit::eventually([&] { return holds_open(second.pid(), dir / "tray.lock"); }, 20s))
      << second.err_so_far();
  auto holding = std::chrono::steady_clock::now();
  auto done = second.wait(20s);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 0);
  EXPECT_EQ(done->err, "");
  EXPECT_GE(ended - start, 10s);
  EXPECT_LT(ended - holding, 12s);
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the first tray must still run";

  // Released during the wait: the third tray takes the lock and runs on.
  auto third_process = x.start({.argv = {tray()}, .env = env});
  auto& third = *third_process;
  // It waits once it holds the lock file open.
  ASSERT_TRUE(testkit::eventually([&] { return holds_open(third.pid(), dir / "tray.lock"); }, 10s))
      << third.err_so_far();
  first.kill(SIGTERM);
  ASSERT_TRUE(first.wait(5s).has_value());
  // It takes the lock and starts as a first tray does: its menu comes up.
  EXPECT_TRUE(testkit::eventually([&] { return locked_by_someone(dir / "tray.lock"); }, 10s)) << third.err_so_far();
  testkit::dbusmenu::Bus bus;
  EXPECT_TRUE(bus.find_menu(third.pid(), testkit::dbusmenu::menu_path("plasketon"), 30s).has_value())
      << third.err_so_far();
  EXPECT_FALSE(third.wait(0ms).has_value()) << third.err_so_far();
  EXPECT_TRUE(locked_by_someone(dir / "tray.lock"));
  EXPECT_EQ(third.err_so_far(), "");
}

}  // namespace

// The whole product once through, as a user meets it: the real tray on a private X server with
// openbox, the minimal engine on the search path, an ALSA capture device playing known audio
// and a local server holding the speech model. Ctrl+Alt+M opens the quick note, the model is
// downloaded on first use, the dictated words land in the editor, Escape stops, the note is in
// the cortex and the tray menu over D-Bus shows the engine running. A screenshot of the screen
// is kept in the build folder at each step.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../dictation/synthetic_model.hpp"
#include "testkit.hpp"
#include "tone_device.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::eventually;

// Serves one file at /model.bin with its length (after a delay in seconds, when given), counts
// the requests for it at /count, and writes the port it listens on into a file.
constexpr const char* kModelServer = R"PY(
import http.server, os, sys, time
body = open(sys.argv[1], 'rb').read()
port_file = sys.argv[2]
delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
count = [0]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def send(self, status, data):
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        if self.path == '/model.bin':
            count[0] += 1
            time.sleep(delay)
            self.send(200, body)
        elif self.path == '/count':
            self.send(200, str(count[0]).encode())
        else:
            self.send(404, b'')
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)PY";

class ModelServer {
 public:
  explicit ModelServer(const fs::path& model, double delay_seconds = 0.0) {
    testkit::write_file(dir_ / "server.py", kModelServer);
    process_ = std::make_unique<testkit::Process>(
        testkit::Spawn{.argv = {"/usr/bin/python3", (dir_ / "server.py").string(), model.string(),
                                (dir_ / "port").string(), fmt::format("{}", delay_seconds)}});
    eventually([&] { return fs::exists(dir_ / "port"); }, 15s);
    port_ = std::stoi(testkit::read_file(dir_ / "port"));
  }
  ~ModelServer() { process_->kill(SIGTERM); }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  // How many times the model was fetched.
  int count() const {
    testkit::Process get(
        {.argv = {
             "/usr/bin/python3", "-c",
             fmt::format("import urllib.request;print(urllib.request.urlopen('{}').read().decode())", url("/count"))}});
    auto done = get.wait(10s);
    return done && done->status == 0 ? std::stoi(done->out) : -1;
  }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::Process> process_;
  int port_ = 0;
};

// Screenshots of the whole screen, numbered in the order taken.
class Screenshots {
 public:
  Screenshots(const testkit::XServer& x, fs::path folder) : x_(x), folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void take(const std::string& step) {
    const auto file = folder_ / fmt::format("{:02}-{}.png", ++count_, step);
    EXPECT_EQ(x_.run({"/usr/bin/import", "-window", "root", file.string()}, 20s), 0) << "screenshot " << file;
    EXPECT_TRUE(fs::exists(file)) << file;
  }

 private:
  const testkit::XServer& x_;
  fs::path folder_;
  int count_ = 0;
};

// Whether the status line of the quick window's footer (left of the Save button, right of the
// microphone button) holds any text: the pixels there are not all one colour.
bool footer_text(const testkit::XServer& x, const std::string& window) {
  const auto where = x.capture({"/usr/bin/xdotool", "getwindowgeometry", window});
  std::smatch m;
  int left = 0, top = 0, width = 0, height = 0;
  if (std::regex_search(where, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
    left = std::stoi(m[1]);
    top = std::stoi(m[2]);
  }
  if (std::regex_search(where, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
    width = std::stoi(m[1]);
    height = std::stoi(m[2]);
  }
  if (width < 400 || height < 100) return false;
  const auto crop = fmt::format("{}x{}+{}+{}", width / 2, 28, left + 60, top + height - 42);
  const auto spread =
      x.capture({"/usr/bin/import", "-window", "root", "-crop", crop, "-format", "%[fx:standard_deviation]", "info:"});
  return !spread.empty() && std::stod(spread) > 0.01;
}

using testkit::notes_with;

TEST(Product, DictateANoteWithTheShortcutAndFindItInTheCortex) {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/python3", "/usr/bin/openbox"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const auto engine = fs::path(testkit::engine_program());
  ASSERT_TRUE(fs::exists(engine)) << "build the minimal engine first: " << engine;

  testkit::XServer x;
  x.start_window_manager();
  Screenshots shots(x, testkit::build_dir() / "e2e-screenshots" / "dictation");

  testkit::TempDir files;
  synthetic::write_model(files / "model.bin");
  ModelServer server(files / "model.bin");
  // A few seconds of "speech", then silence, as when someone says a sentence and waits: however
  // long the session runs on a busy machine, the words are heard once, and once they are over the
  // recogniser has no more passes to make, so a stop ends the session at once. (Speech going on
  // for longer than the recogniser's commit length is heard in two parts, and passes over it
  // took over a minute each with every core busy.)
  const auto alsa = testkit::tone_device(files, 4.0f);
  const std::string path =
      engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  testkit::TrayProcess tray(
      {.wrapper = {"/usr/bin/env", "-u", "PLASKETON_WHISPER_MODEL", "NO_AT_BRIDGE=1", "PATH=" + path,
                   "ALSA_CONFIG_PATH=" + alsa.string(), "PLASKETON_WHISPER_MODEL_URL=" + server.url("/model.bin")},
       .x = &x});
  const auto model = tray.data() / "models" / "ggml-small.en-q5_1.bin";
  const auto visible = [&] { return x.window("^Quick note$"); };
  const auto focused = [&] { return x.focused_window(); };

  // Start-up is over once the menu is on the bus and the pill (built after the shortcuts were
  // taken) exists.
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_TRUE(eventually([&] { return !x.window("^Plasketon overlay$", false).empty(); }, 30s)) << tray.err();
  EXPECT_FALSE(fs::exists(model));
  shots.take("started");

  // Ctrl+Alt+M: the quick note comes up, focused, and offers the missing model.
  x.key("ctrl+alt+m");
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = visible();
        return !window.empty() && focused() == window;
      },
      20s))
      << tray.err();
  // The page loads, takes the request and asks for the model: the offer's text shows.
  ASSERT_TRUE(eventually([&] { return footer_text(x, window); }, 30s)) << "no model offer\n" << tray.err();
  std::this_thread::sleep_for(300ms);
  shots.take("model-offer");

  // Download, from the keyboard: the microphone button, then the offer's Download button.
  x.key("Tab");
  x.key("Tab");
  x.key("Return");
  ASSERT_TRUE(eventually([&] { return fs::exists(model); }, 30s)) << "the model was not downloaded\n" << tray.err();
  EXPECT_EQ(fs::file_size(model), fs::file_size(files / "model.bin"));
  EXPECT_EQ(server.count(), 1);

  // Dictation starts by itself; the words are written into the editor and autosaved through the
  // engine, which the tray starts from the search path.
  const std::string words = synthetic::default_text;
  ASSERT_TRUE(eventually([&] { return !notes_with(tray.cortex(), words).empty(); }, 60s))
      << "no note with the dictated words\n"
      << tray.err();
  shots.take("dictating");

  // Escape stops dictation and leaves the window up; once the session has ended, Escape closes it.
  x.key("Escape");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(visible(), window) << "Escape while dictating must not close the window";
  shots.take("stopping");
  ASSERT_TRUE(eventually(
      [&] {
        if (visible().empty()) return true;
        x.key("Escape");
        std::this_thread::sleep_for(500ms);
        return visible().empty();
      },
      30s))
      << "the session did not end\n"
      << tray.err();
  shots.take("closed");

  // Closing saved the note: one note, the engine's front matter, the words as title and body.
  std::vector<std::pair<fs::path, std::string>> notes;
  ASSERT_TRUE(eventually(
      [&] {
        notes = notes_with(tray.cortex(), words);
        return notes.size() == 1 && notes[0].second.ends_with(fmt::format("# {0}\n\n{0}\n", words));
      },
      10s))
      << (notes.empty() ? std::string("no note") : notes[0].second);
  EXPECT_EQ(notes[0].first.filename(), words + ".md");
  EXPECT_TRUE(notes[0].second.starts_with("---\nid: ")) << notes[0].second;

  // The tray's menu over D-Bus shows the engine that it started.
  std::vector<std::string> lines;
  EXPECT_TRUE(eventually(
      [&] {
        lines = tray.lines();
        return lines.size() == 4 && lines[2].starts_with("MCP server: localhost:") && lines[2].ends_with(" (running)");
      },
      20s))
      << (lines.size() > 2 ? lines[2] : std::string("no status lines"));
  EXPECT_TRUE(tray.running());
  EXPECT_EQ(testkit::own_lines(tray.err()), "");
  shots.take("menu-checked");

  // The engine the tray started does not outlive the test.
  EXPECT_TRUE(testkit::engine_of(tray.data()).has_value());
  EXPECT_TRUE(testkit::end_engine_of(tray.data()));
  EXPECT_FALSE(testkit::engine_of(tray.data()).has_value());
}

// The quick note is closed while the model downloads: once the download is over, no session
// starts behind the hidden window; shown again with Ctrl+Alt+M, it dictates.
TEST(Product, ADownloadEndingAfterTheWindowClosedStartsNoDictation) {
  for (const auto* tool : {"/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/python3", "/usr/bin/openbox"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const auto engine = fs::path(testkit::engine_program());
  ASSERT_TRUE(fs::exists(engine)) << "build the minimal engine first: " << engine;
  testkit::XServer x;
  x.start_window_manager();
  testkit::TempDir files;
  synthetic::write_model(files / "model.bin");
  ModelServer server(files / "model.bin", 4.0);
  const auto alsa = testkit::tone_device(files, 120.0f);
  const std::string path =
      engine.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  testkit::TrayProcess tray(
      {.wrapper = {"/usr/bin/env", "-u", "PLASKETON_WHISPER_MODEL", "NO_AT_BRIDGE=1", "PATH=" + path,
                   "ALSA_CONFIG_PATH=" + alsa.string(), "PLASKETON_WHISPER_MODEL_URL=" + server.url("/model.bin")},
       .x = &x});
  const auto model = tray.data() / "models" / "ggml-small.en-q5_1.bin";
  const auto listening = [&] { return testkit::threads_named(tray.pid(), "dictation-mic") > 0; };
  ASSERT_TRUE(tray.menu_up()) << tray.err();

  x.key("ctrl+alt+m");
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = x.window("^Quick note$");
        return !window.empty() && x.focused_window() == window;
      },
      20s))
      << tray.err();
  ASSERT_TRUE(eventually([&] { return footer_text(x, window); }, 30s)) << "no model offer\n" << tray.err();
  x.key("Tab");
  x.key("Tab");
  x.key("Return");
  ASSERT_TRUE(eventually([&] { return server.count() == 1; }, 30s)) << "the download did not begin\n" << tray.err();
  x.key("alt+F4");
  ASSERT_TRUE(eventually([&] { return x.window("^Quick note$").empty(); }, 10s)) << "the window is still shown";
  ASSERT_TRUE(eventually([&] { return fs::exists(model); }, 30s)) << "the model was not downloaded\n" << tray.err();
  EXPECT_FALSE(eventually(listening, 10s)) << "the microphone is on behind the closed window";

  x.key("ctrl+alt+m");
  EXPECT_TRUE(eventually(listening, 60s)) << "Ctrl+Alt+M does not dictate after the download\n" << tray.err();
}

}  // namespace

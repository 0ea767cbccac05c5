// The model's location and its download from a local HTTP(S) server run by the test.
#include "dictation/model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "scripted_server.hpp"
#include "synthetic_model.hpp"
#include "testkit.hpp"

namespace dm = plasketon_dictation::model;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves a body in a few ways: /model.bin (whole, with its length), /slow.bin (the same in
// 64 KiB pieces 15 ms apart), /nolength (no declared length), /short (closes halfway),
// /stall (1000 bytes, then nothing), /silent (the headers, then nothing), /redirect?URL (302 to URL), /loop (302 to
// itself), /count (how often
// /slow.bin and /model.bin were asked for); anything else is 404.
constexpr const char* server_script = R"PY(
import http.server, os, ssl, sys, threading, time
body = open(sys.argv[1], 'rb').read()
port_file = sys.argv[2]
cert = sys.argv[3] if len(sys.argv) > 3 else None
count = [0]
lock = threading.Lock()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def head(self, status, length=None, close=False):
        self.send_response(status)
        if length is not None:
            self.send_header('Content-Length', str(length))
        if close:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
    def do_GET(self):
        p = self.path
        if p == '/count':
            text = str(count[0]).encode()
            self.head(200, len(text)); self.wfile.write(text)
        elif p in ('/model.bin', '/slow.bin'):
            with lock:
                count[0] += 1
            self.head(200, len(body))
            for i in range(0, len(body), 65536):
                self.wfile.write(body[i:i + 65536]); self.wfile.flush()
                if p == '/slow.bin':
                    time.sleep(0.015)
        elif p == '/nolength':
            self.head(200, None, True); self.wfile.write(body)
        elif p == '/short':
            self.head(200, len(body), True); self.wfile.write(body[:len(body) // 2]); self.wfile.flush()
        elif p == '/stall':
            self.head(200, len(body)); self.wfile.write(body[:1000]); self.wfile.flush(); time.sleep(60)
        elif p == '/silent':
            self.head(200, len(body)); self.wfile.flush(); time.sleep(60)
        elif p == '/loop':
            self.send_response(302); self.send_header('Location', '/loop')
            self.send_header('Content-Length', '0'); self.end_headers()
        elif p.startswith('/redirect?'):
            self.send_response(302); self.send_header('Location', p[len('/redirect?'):])
            self.send_header('Content-Length', '0'); self.end_headers()
        else:
            self.head(404, 0)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert + '.crt', cert + '.key')
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)PY";

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

// The bytes of a small whisper model that passes the model check (about 2 MB).
const std::string& model_bytes() {
  static const std::string bytes = [] {
    testkit::TempDir dir;
    synthetic::write_model(dir / "model.bin");
    return testkit::read_file(dir / "model.bin");
  }();
  return bytes;
}

class Server {
 public:
  // tls: serve HTTPS with a self-signed certificate for 127.0.0.1 (its file is ca()).
  explicit Server(const std::string& body, bool tls = false) {
    testkit::write_file(dir_ / "server.py", server_script);
    testkit::write_file(dir_ / "body", body);
    std::vector<std::string> argv = {python(), (dir_ / "server.py").string(), (dir_ / "body").string(),
                                     (dir_ / "port").string()};
    if (tls) {
      testkit::Process openssl({.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                                         "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                         "-keyout", (dir_ / "tls.key").string(), "-out", (dir_ / "tls.crt").string()}});
      auto done = openssl.wait(30s);
      EXPECT_TRUE(done && done->status == 0) << (done ? done->err : "openssl timed out");
      argv.push_back((dir_ / "tls").string());
    }
    process_ = std::make_unique<testkit::Process>(testkit::Spawn{.argv = argv});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!fs::exists(dir_ / "port") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    port_ = std::stoi(testkit::read_file(dir_ / "port"));
    scheme_ = tls ? "https" : "http";
  }
  std::string url(const std::string& path) const { return fmt::format("{}://127.0.0.1:{}{}", scheme_, port_, path); }
  fs::path ca() const { return dir_ / "tls.crt"; }
  // How many times the model was asked for.
  int count() const {
    testkit::Process curl({.argv = {python(), "-c",
                                    fmt::format("import urllib.request,ssl;c=ssl._create_unverified_context();"
                                                "print(urllib.request.urlopen('{}',context=c).read().decode())",
                                                url("/count"))}});
    auto done = curl.wait(10s);
    return done && done->status == 0 ? std::stoi(done->out) : -1;
  }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::Process> process_;
  int port_ = 0;
  std::string scheme_;
};

struct Reports {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::vector<std::chrono::steady_clock::time_point> times;
  dm::Progress callback() {
    return [this](std::uint64_t done, std::uint64_t total) {
      pairs.emplace_back(done, total);
      times.push_back(std::chrono::steady_clock::now());
    };
  }
};

dm::Options options(const std::string& url) {
  dm::Options o;
  o.url = url;
  return o;
}

}  // namespace

TEST(ModelPath, FromTheEnvironmentOrTheModelsFolder) {
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", std::nullopt);
    EXPECT_EQ(dm::path("/data/models"), fs::path("/data/models/ggml-small.en-q5_1.bin"));
  }
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", "/elsewhere/m.bin");
    EXPECT_EQ(dm::path("/data/models"), fs::path("/elsewhere/m.bin"));
  }
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", "");
    EXPECT_EQ(dm::path("/data/models"), fs::path(""));
  }
  struct Case {
    fs::path model, partial;
  } cases[] = {{"/m/ggml-small.en-q5_1.bin", "/m/ggml-small.en-q5_1.part"},
               {"/m/model", "/m/model.part"},
               {"/m/a.tar.gz", "/m/a.tar.part"}};
  for (const auto& c : cases) EXPECT_EQ(dm::partial_path(c.model), c.partial) << c.model;
}

TEST(ModelUrl, ASettingWithThePublicAddressAsItsDefault) {
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL_URL", std::nullopt);
    EXPECT_EQ(dm::default_options().url, dm::default_url);
    EXPECT_EQ(std::string(dm::default_url).rfind("https://", 0), 0u);
  }
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL_URL", "https://models.example/m.bin");
    EXPECT_EQ(dm::default_options().url, "https://models.example/m.bin");
  }
  const auto options = dm::default_options();
  EXPECT_EQ(options.stall, std::chrono::seconds(60));
  EXPECT_FALSE(options.private_folder);
}

// Whether the models folder is trusted, the same for the status, the start and the download:
// only a shared folder is checked, and only when it is there and holds the model.
TEST(ModelsFolder, ASharedOneMustBeARealFolderOfItsOwnerThatNoOneElseCanWriteTo) {
  const uid_t me = ::geteuid(), someone_else = ::geteuid() + 1;
  const auto folder_with = [](unsigned mode) {
    return [mode](const fs::path& at) {
      fs::create_directory(at);
      fs::permissions(at, static_cast<fs::perms>(mode));
    };
  };
  const std::string writable = "{} can be written by other users", theirs = "{} belongs to another user",
                    not_a_folder = "{} isn't a folder";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts something at the folder's path, if anything
    bool shared;
    uid_t owner;
    std::optional<std::string> model;  // PLASKETON_WHISPER_MODEL, under the test's folder
    std::string refusal;               // "{}" is the folder; empty: the model path is given
    bool checked = false;              // the model lies in a folder that must be private
  } cases[] = {
      {"missing", {}, true, me, {}, "", true},
      {"private", folder_with(0700), true, me, {}, "", true},
      {"readable by others", folder_with(0755), true, me, {}, "", true},
      {"writable by its group", folder_with(0770), true, me, {}, writable},
      {"writable by others", folder_with(0702), true, me, {}, writable},
      {"another user's", folder_with(0700), true, someone_else, {}, theirs},
      {"another user's, open to all", folder_with(0777), true, someone_else, {}, theirs},
      {"a link to a private folder",
       [](const fs::path& at) {
         fs::create_directory(at.parent_path() / "real");
         fs::permissions(at.parent_path() / "real", static_cast<fs::perms>(0700));
         fs::create_directory_symlink(at.parent_path() / "real", at);
       },
       true,
       me,
       {},
       not_a_folder},
      {"a plain file", [](const fs::path& at) { testkit::write_file(at, "x"); }, true, me, {}, not_a_folder},
      {"not shared", folder_with(0777), false, someone_else, {}, ""},
      {"the model named elsewhere", folder_with(0777), true, someone_else, "elsewhere/m.bin", ""},
      {"the model named in the folder", folder_with(0777), true, me, "models/m.bin", writable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const auto models = dir / "models";
    if (c.make) c.make(models);
    std::optional<std::string> named;
    if (c.model) named = (dir / *c.model).string();
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", named);
    const auto where = dm::locate(models, c.shared, c.owner);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(where.has_value());
      EXPECT_EQ(where.error().text(), fmt::format(fmt::runtime(c.refusal), models.string()));
      continue;
    }
    ASSERT_TRUE(where.has_value()) << where.error().text();
    EXPECT_EQ(where->model, named ? fs::path(*named) : models / "ggml-small.en-q5_1.bin");
    EXPECT_EQ(where->private_folder, c.checked);
  }
}

// Holds a models folder's download lock from another process until it ends: either doing nothing
// more, or writing the partial file for a while the way a download does and then putting the
// model in place.
constexpr const char* holder_script = R"PY(
import fcntl, os, sys, time
folder, ready, model, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
fd = os.open(folder, os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(ready, 'w').close()
if seconds < 0:
    while True:
        time.sleep(60)
partial = os.path.splitext(model)[0] + '.part'
end = time.monotonic() + seconds
with open(partial, 'wb') as f:
    while time.monotonic() < end:
        f.write(b'x' * 1000); f.flush(); time.sleep(0.1)
os.rename(partial, model)
)PY";

class LockHolder {
 public:
  // writing: for how long the partial file is written; nullopt: nothing is ever written.
  LockHolder(const fs::path& folder, std::optional<std::chrono::seconds> writing) {
    testkit::write_file(dir_ / "holder.py", holder_script);
    process_ = std::make_unique<testkit::Process>(testkit::Spawn{
        .argv = {python(), (dir_ / "holder.py").string(), folder.string(), (dir_ / "ready").string(),
                 (folder / "ggml-small.en-q5_1.bin").string(), std::to_string(writing ? writing->count() : -1)}});
    ready_ = testkit::eventually([&] { return fs::exists(dir_ / "ready"); }, 15s, 10ms);
  }
  // Whether it holds the lock.
  bool ready() const { return ready_; }
  std::optional<testkit::Finished> wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::Process> process_;
  bool ready_ = false;
};

class Download : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  fs::path models_ = dir_ / "data" / "models";
  testkit::ScopedEnv model_env_{"PLASKETON_WHISPER_MODEL", std::nullopt};
};

TEST_F(Download, WritesThePartialFileReportsProgressAndMovesItIntoPlace) {
  const auto body = model_bytes();
  Server server(body);
  fs::create_directories(models_);
  testkit::write_file(models_ / "ggml-base-q5_1.bin", "older");
  Reports reports;
  auto done = dm::download(models_, reports.callback(), options(server.url("/slow.bin")));
  ASSERT_TRUE(done.has_value()) << done.error().text();

  EXPECT_EQ(testkit::read_file(models_ / "ggml-small.en-q5_1.bin"), body);
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.part"));
  EXPECT_FALSE(fs::exists(models_ / "ggml-base-q5_1.bin"));
  // Some reports while the bytes arrive (about half a second), each more than 100 ms after the
  // one before, and the final (total, total).
  ASSERT_GE(reports.pairs.size(), 3u);
  EXPECT_LE(reports.pairs.size(), 8u);
  for (std::size_t i = 0; i + 1 < reports.pairs.size(); ++i) {
    EXPECT_EQ(reports.pairs[i].second, body.size());
    EXPECT_LT(reports.pairs[i].first, reports.pairs[i + 1].first);
    if (i + 2 < reports.pairs.size()) {
      EXPECT_GT(reports.times[i + 1] - reports.times[i], 100ms) << i;
    }
  }
  EXPECT_EQ(reports.pairs.back().first, body.size());
  EXPECT_EQ(reports.pairs.back().second, body.size());

  // Now in place: no request and no progress.
  Reports again;
  EXPECT_TRUE(dm::download(models_, again.callback(), options(server.url("/slow.bin"))).has_value());
  EXPECT_TRUE(again.pairs.empty());
  EXPECT_EQ(server.count(), 1);
}

TEST_F(Download, AByteCountThatDiffersDeletesThePartialFile) {
  const auto body = pattern(300000);
  Server server(body);
  struct Case {
    std::string path, text;
  } cases[] = {
      {"/nolength", "the download stopped early (300000 of 190098681 bytes)"},
      {"/short", "the download stopped early (150000 of 300000 bytes)"},
  };
  for (const auto& c : cases) {
    Reports reports;
    auto done = dm::download(models_, reports.callback(), options(server.url(c.path)));
    ASSERT_FALSE(done.has_value()) << c.path;
    EXPECT_EQ(done.error().text(), c.text);
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.part")) << c.path;
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin")) << c.path;
  }
  // The data folder the download made holds the engine's token too: its user's alone.
  EXPECT_EQ(fs::status(models_.parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(Download, ServerFailuresAndStalls) {
  Server server(pattern(5000));
  auto missing = dm::download(
      models_, [](auto, auto) {}, options(server.url("/nothing")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "couldn't reach the model server: The requested URL returned error: 404");
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.part"));

  auto refused = dm::download(
      models_, [](auto, auto) {}, options("http://127.0.0.1:1/model.bin"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text().rfind("couldn't reach the model server: ", 0), 0u) << refused.error().text();

  // No bytes for the stall time: the download fails and leaves what it wrote.
  auto o = options(server.url("/stall"));
  o.stall = 2s;
  const auto started = std::chrono::steady_clock::now();
  auto stalled = dm::download(
      models_, [](auto, auto) {}, o);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().text().rfind("the download was interrupted: ", 0), 0u) << stalled.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(fs::file_size(models_ / "ggml-small.en-q5_1.part"), 1000u);
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));

  // A server that answers and then sends no byte of the body: the partial file was made before
  // the body was read, so this too is an interrupted download (the file emptied).
  o.url = server.url("/silent");
  auto silent = dm::download(
      models_, [](auto, auto) {}, o);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().text().rfind("the download was interrupted: ", 0), 0u) << silent.error().text();
  ASSERT_TRUE(fs::exists(models_ / "ggml-small.en-q5_1.part"));
  EXPECT_EQ(fs::file_size(models_ / "ggml-small.en-q5_1.part"), 0u);
}

TEST_F(Download, HttpsWithRedirectsThatStayOnHttps) {
  const auto body = model_bytes();
  Server plain(body);
  Server secure(body, true);
  auto o = options(secure.url("/redirect?" + secure.url("/model.bin")));
  o.ca_file = secure.ca();
  Reports reports;
  auto done = dm::download(models_, reports.callback(), o);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(testkit::read_file(models_ / "ggml-small.en-q5_1.bin"), body);
  fs::remove(models_ / "ggml-small.en-q5_1.bin");

  // A redirect from HTTPS to plain HTTP is refused.
  o.url = secure.url("/redirect?" + plain.url("/model.bin"));
  auto downgraded = dm::download(
      models_, [](auto, auto) {}, o);
  ASSERT_FALSE(downgraded.has_value());
  EXPECT_EQ(downgraded.error().text(), "couldn't reach the model server: redirects must stay on HTTPS");
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));
  EXPECT_EQ(plain.count(), 0);

  // A redirect that leads back to itself is followed a bounded number of times.
  o.url = secure.url("/loop");
  auto looped = dm::download(
      models_, [](auto, auto) {}, o);
  ASSERT_FALSE(looped.has_value());
  EXPECT_TRUE(looped.error().text().starts_with("couldn't reach the model server: ")) << looped.error().text();
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));

  // The server's certificate must be trusted.
  o.url = secure.url("/model.bin");
  o.ca_file.reset();
  auto untrusted = dm::download(
      models_, [](auto, auto) {}, o);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().text().rfind("couldn't reach the model server: ", 0), 0u);
}

TEST_F(Download, ModelPathFromTheEnvironment) {
  const auto body = model_bytes();
  Server server(body);
  {
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", "");
    auto done = dm::download(
        models_, [](auto, auto) {}, options(server.url("/model.bin")));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "model path has no folder");
  }
  {
    // Another folder: created; the older model is still looked for in the models folder.
    const auto target = dir_ / "elsewhere" / "deep" / "my.model";
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", target.string());
    fs::create_directories(models_);
    testkit::write_file(models_ / "ggml-base-q5_1.bin", "older");
    auto done = dm::download(
        models_, [](auto, auto) {}, options(server.url("/model.bin")));
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(testkit::read_file(target), body);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "deep" / "my.part"));
    EXPECT_FALSE(fs::exists(models_ / "ggml-base-q5_1.bin"));
  }
  {
    // The model path is the older model's own: the new file stays.
    const auto target = models_ / "ggml-base-q5_1.bin";
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", target.string());
    auto done = dm::download(
        models_, [](auto, auto) {}, options(server.url("/model.bin")));
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(testkit::read_file(target), body);
  }
}

TEST_F(Download, TwoDownloadsAtOnceFetchOnce) {
  const auto body = model_bytes();
  Server server(body);
  std::expected<void, plasketon_dictation::Error> first, second;
  Reports a, b;
  std::thread one([&] { first = dm::download(models_, a.callback(), options(server.url("/slow.bin"))); });
  std::thread two([&] { second = dm::download(models_, b.callback(), options(server.url("/slow.bin"))); });
  one.join();
  two.join();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(testkit::read_file(models_ / "ggml-small.en-q5_1.bin"), body);
  EXPECT_EQ(server.count(), 1);
  EXPECT_TRUE(a.pairs.empty() != b.pairs.empty());
}

TEST_F(Download, APlantedLinkIsNotFollowed) {
  Server server(pattern(10000));
  fs::create_directories(models_);
  testkit::write_file(dir_ / "victim", "keep me");
  fs::create_symlink(dir_ / "victim", models_ / "ggml-small.en-q5_1.part");
  auto done = dm::download(
      models_, [](auto, auto) {}, options(server.url("/model.bin")));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(testkit::read_file(dir_ / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));
}

TEST_F(Download, APrivateModelsFolderIsCreatedForThisUserOnly) {
  const auto body = model_bytes();
  Server server(body);
  auto o = options(server.url("/model.bin"));
  o.private_folder = true;
  ASSERT_TRUE(dm::download(
                  models_, [](auto, auto) {}, o)
                  .has_value());
  struct stat st {};
  ASSERT_EQ(::stat(models_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link in its place is refused.
  const auto linked = dir_ / "linked";
  fs::create_directories(dir_ / "real");
  fs::create_symlink(dir_ / "real", linked);
  auto refused = dm::download(
      linked, [](auto, auto) {}, o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), fmt::format("{} isn't a folder", linked.string()));
  EXPECT_FALSE(fs::exists(dir_ / "real" / "ggml-small.en-q5_1.bin"));

  // A folder that is another user's (told through the owner expected, so that this runs as any
  // user) or that others can write to is refused, also when it already holds a model.
  const auto ours = dir_ / "ours";
  fs::create_directories(ours);
  fs::permissions(ours, static_cast<fs::perms>(0700));
  auto other = o;
  other.owner = ::geteuid() + 1;
  auto refused_owner = dm::download(
      ours, [](auto, auto) {}, other);
  ASSERT_FALSE(refused_owner.has_value());
  EXPECT_EQ(refused_owner.error().text(), fmt::format("{} belongs to another user", ours.string()));
  for (const unsigned mode : {0777u, 0770u, 0703u}) {
    fs::permissions(ours, static_cast<fs::perms>(mode));
    auto writable = dm::download(
        ours, [](auto, auto) {}, o);
    ASSERT_FALSE(writable.has_value()) << std::oct << mode;
    EXPECT_EQ(writable.error().text(), fmt::format("{} can be written by other users", ours.string()));
    // A model already there does not make it trusted.
    testkit::write_file(ours / "ggml-small.en-q5_1.bin", body);
    EXPECT_FALSE(dm::download(
                     ours, [](auto, auto) {}, o)
                     .has_value())
        << std::oct << mode;
    fs::remove(ours / "ggml-small.en-q5_1.bin");
  }
  EXPECT_EQ(server.count(), 1);

  // As root the folder can really be another user's.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const auto foreign = dir_ / "foreign";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  auto theirs = dm::download(
      foreign, [](auto, auto) {}, o);
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(theirs.error().text(), fmt::format("{} belongs to another user", foreign.string()));
}

// Another program holds the folder's download lock and never lets go (a tray stuck in its
// download, or a program that is no download at all): the download gives up once the folder has
// stood still for its stall time, without asking the server, instead of waiting for ever.
TEST_F(Download, AHolderOfTheLockThatDoesNothingIsNotWaitedForForEver) {
  Server server(pattern(10000));
  fs::create_directories(models_);
  auto o = options(server.url("/model.bin"));
  o.stall = 1s;
  Reports reports;
  // Declared before the holder: when the test ends early the holder ends first, which lets a
  // download still waiting finish.
  std::future<std::expected<void, plasketon_dictation::Error>> done;
  LockHolder holder(models_, std::nullopt);
  ASSERT_TRUE(holder.ready());
  done = std::async(std::launch::async, [&] { return dm::download(models_, reports.callback(), o); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the download still waits for the lock";
  const auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, plasketon_dictation::ErrorKind::OtherDownload);
  EXPECT_EQ(result.error().text(), "another download of the speech model isn't making progress");
  EXPECT_TRUE(reports.pairs.empty());
  EXPECT_EQ(server.count(), 0);
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));
  EXPECT_FALSE(holder.wait(0ms).has_value()) << "the holder keeps its lock to the end";
}

// A holder whose partial file keeps growing is a download under way: it is waited for well past
// the stall time, and its model is then found in place.
TEST_F(Download, AnotherDownloadThatMakesProgressIsWaitedFor) {
  Server server(pattern(10000));
  fs::create_directories(models_);
  auto o = options(server.url("/model.bin"));
  o.stall = 1s;
  Reports reports;
  std::future<std::expected<void, plasketon_dictation::Error>> done;
  LockHolder holder(models_, 4s);
  ASSERT_TRUE(holder.ready());
  done = std::async(std::launch::async, [&] { return dm::download(models_, reports.callback(), o); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the download still waits for the lock";
  const auto result = done.get();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto finished = holder.wait(5s);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 0) << finished->err;
  // The holder's model, not the server's.
  const auto model = testkit::read_file(models_ / "ggml-small.en-q5_1.bin");
  EXPECT_FALSE(model.empty());
  EXPECT_EQ(model.find_first_not_of('x'), std::string::npos);
  EXPECT_TRUE(reports.pairs.empty());
  EXPECT_EQ(server.count(), 0);
}

namespace {

using testkit::chunk;
constexpr const char* kOk = testkit::kHttpOk;

// What a model server that misbehaves leaves: how the download fails, and whether its partial
// file stays (absent: either way). The model itself never appears.
struct Hostile {
  const char* name;
  testkit::Script script;
  std::string text_starts;
  std::optional<bool> partial_stays;
  // Asked for over HTTPS (the server itself never speaks TLS).
  bool tls = false;
  // How long the download may take to fail.
  std::chrono::seconds within{20};
};

std::ostream& operator<<(std::ostream& out, const Hostile& c) { return out << c.name; }

class HostileModelServer : public Download, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileModelServer, FailsInBoundedTimeAndNeverInstallsTheModel) {
  const Hostile& c = GetParam();
  Reports reports;
  // Declared before the server: a download still running when the test gives up ends once the
  // server has gone.
  std::future<std::expected<void, plasketon_dictation::Error>> download;
  testkit::ScriptedServer server(c.script);
  auto o = options(fmt::format("{}://127.0.0.1:{}/model.bin", c.tls ? "https" : "http", server.port()));
  o.stall = 2s;
  download = std::async(std::launch::async, [&] { return dm::download(models_, reports.callback(), o); });
  ASSERT_EQ(download.wait_for(c.within), std::future_status::ready) << "the download still runs";
  const auto done = download.get();
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().text().starts_with(c.text_starts)) << done.error().text();
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));
  if (c.partial_stays) {
    EXPECT_EQ(fs::exists(models_ / "ggml-small.en-q5_1.part"), *c.partial_stays);
  }
  // What is read is what the file was meant to hold at most: an endless body is not followed.
  EXPECT_LT(server.sent(), dm::assumed_size + (64u << 20));
  for (const auto& [got, total] : reports.pairs) EXPECT_LE(got, total);
}

const std::string kLots(65536, 'x');

// Headers that declare a length, then 32 MiB of the body, then silence.
testkit::Script declaring(const std::string& length) {
  testkit::Script script{{{std::string(kOk) + "Content-Length: " + length + "\r\n\r\n"}}, false, false};
  script.pieces.insert(script.pieces.end(), 512, {kLots});
  return script;
}

INSTANTIATE_TEST_SUITE_P(
    Download, HostileModelServer,
    ::testing::Values(
        Hostile{"accepts and never answers", {{}, false, false}, "couldn't reach the model server: ", false},
        // The connection is set up within 15 s, the TLS handshake included.
        Hostile{"accepts and never does the TLS handshake",
                {{}, false, false},
                "couldn't reach the model server: ",
                false,
                true,
                30s},
        // Refused before anything is written: such a length would fill the disk.
        Hostile{"declares a length of 10^12 bytes", declaring("1000000000000"),
                "the model file is too large (1000000000000 bytes, at most 4294967296 bytes)", false},
        Hostile{"headers, then a byte now and then for ever",
                {{{std::string(kOk) + "Content-Length: 100000000\r\n\r\n"}, {"x", 200ms}}, true},
                "the download was interrupted: ",
                true},
        Hostile{"an endless body without a length",
                {{{std::string(kOk) + "Connection: close\r\n\r\n"}, {kLots}}, true},
                "the download stopped early (",
                false},
        Hostile{"an endless chunked body",
                {{{std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n"}, {chunk(kLots)}}, true},
                "the download stopped early (",
                false},
        Hostile{"an invalid chunk size",
                {{{std::string(kOk) + "Transfer-Encoding: chunked\r\n\r\n" + chunk("abc") + "zz\r\n"}}},
                "the download was interrupted: ",
                {}},
        Hostile{"endless headers",
                {{{kOk}, {"x-filler: " + std::string(1000, 'y') + "\r\n"}}, true},
                "couldn't reach the model server: ",
                false},
        Hostile{"a page of the right length that is no model",
                {{{std::string(kOk) + "Content-Length: 26\r\n\r\n<html>Sign in first</html>"}}},
                "couldn't load the speech model: ",
                false}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return testkit::case_name(info.param.name); });

}  // namespace

namespace {

// Small model files that whisper.cpp reads but cannot run: a whole model with a text context
// of 1, and the start of one of width 8192 and 128 layers.
std::string unrunnable(const std::string& which) {
  testkit::TempDir dir;
  if (which == "text context") {
    synthetic::write_model(dir / "model.bin", synthetic::default_words, {.text_ctx = 1});
  } else {
    synthetic::write_model_start(dir / "model.bin", {.width = 8192, .layers = 128});
  }
  return testkit::read_file(dir / "model.bin");
}

}  // namespace

// A model server that serves a model this machine cannot run (installed, it aborted the tray at
// the preload and at every start of dictation after it): the download fails with the load error
// and nothing is left of it.
TEST_F(Download, AModelThisMachineCannotRunIsNotInstalled) {
  for (const std::string which : {"text context", "width and layers"}) {
    SCOPED_TRACE(which);
    const auto body = unrunnable(which);
    testkit::ScriptedServer server(
        {{{std::string(kOk) + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body}}});
    auto done = dm::download(
        models_, [](auto, auto) {}, options(server.url("/model.bin")));
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().text().starts_with("couldn't load the speech model: ")) << done.error().text();
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.bin"));
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.en-q5_1.part"));
  }
}

namespace {

// A 1 MiB file system of its own (a tmpfs in a mount namespace that a child process holds),
// reached through that process's view of the files.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where) {
    fs::create_directories(where);
    process_ = std::make_unique<testkit::Process>(testkit::Spawn{
        .argv = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                 "mount -t tmpfs -o size=1m plasketon \"$0\" && : >\"$0/ready\" && exec sleep 600", where.string()}});
    root_ = fs::path(fmt::format("/proc/{}/root", process_->pid())) / where.relative_path();
    ready_ = testkit::eventually([&] { return fs::exists(root_ / "ready") || process_->wait(0ms).has_value(); }) &&
             fs::exists(root_ / "ready");
  }
  // Whether it could be made (user namespaces may be off).
  bool ready() const { return ready_; }
  std::string why_not() { return process_->err_so_far(); }
  const fs::path& root() const { return root_; }

 private:
  std::unique_ptr<testkit::Process> process_;
  fs::path root_;
  bool ready_ = false;
};

// Lowers the largest file this process may write until the end of the scope; a write past it
// fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace

// No room for the model: a declared length above the free space of the models folder's file
// system is refused before anything is written, and a write that fails on the way (here, past
// the largest file this process may write) deletes what was written. Nothing is left on disk.
TEST_F(Download, NoRoomForTheModelLeavesNothingOnDisk) {
  const auto body = model_bytes();
  Server server(body);
  {
    std::optional<plasketon_dictation::Error> failed;
    {
      FileSizeLimit limit(256 * 1024);
      auto done = dm::download(
          models_, [](auto, auto) {}, options(server.url("/model.bin")));
      if (!done) failed = done.error();
    }
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->text(),
              fmt::format("couldn't write {}: File too large", (models_ / "ggml-small.en-q5_1.part").string()));
    EXPECT_TRUE(fs::is_empty(models_));
  }

  SmallFileSystem small(dir_ / "small");
  if (!small.ready()) GTEST_SKIP() << "no file system of its own could be made: " << small.why_not();
  const auto models = small.root() / "models";
  auto done = dm::download(
      models, [](auto, auto) {}, options(server.url("/model.bin")));
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(
      done.error().text().starts_with(fmt::format("not enough disk space for the model ({} bytes, ", body.size())))
      << done.error().text();
  EXPECT_TRUE(fs::is_empty(models));
  EXPECT_EQ(server.count(), 2);
}

// A model path that can only name a folder (it ends in "/", or a folder is there): the download
// says so before it asks the server or creates anything, instead of failing to move a whole
// download there and leaving it as a hidden ".part" inside.
TEST_F(Download, AModelPathThatNamesAFolderIsRefusedBeforeAnything) {
  Server server(model_bytes());
  fs::create_directories(dir_ / "existing");
  for (const auto& target : {dir_ / "new" / "", dir_ / "existing" / "", dir_ / "existing", dir_ / "existing" / "."}) {
    SCOPED_TRACE(target.string());
    testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", target.string());
    auto done = dm::download(
        models_, [](auto, auto) {}, options(server.url("/model.bin")));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "model path names a folder");
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    EXPECT_TRUE(fs::is_empty(dir_ / "existing"));
  }
  EXPECT_EQ(server.count(), 0);
}

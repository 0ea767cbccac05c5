#pragma once
// A real application for the window layer's tests: GTK on the test's main thread, the test pages
// embedded at build time, and a few test commands. The test body pumps the main loop while it
// waits, so the main thread serves posts, calls and the webviews.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/commands.hpp"
#include "shell/window.hpp"
#include "testkit.hpp"

namespace shell_test {

const plasketon_shell::AssetTable& test_pages();

inline constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:";

struct Report {
  std::string window;
  nlohmann::json value;
};

// What the test commands saw.
struct Recorder {
  std::deque<Report> reports;  // main thread only
  std::atomic<int> exit_requests_without_status{0};
  // "hold" workers wait until released.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> holding{0};
};

inline Recorder& recorder() {
  static Recorder the_recorder;
  return the_recorder;
}

// Pumps the main loop until done() or the timeout; returns done().
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return testkit::pump_until(done, timeout);
}

inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// The next report from window label (other windows' reports stay queued).
inline std::optional<nlohmann::json> next_report(const std::string& label,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto& reports = recorder().reports;
  std::optional<nlohmann::json> found;
  pump_until(
      [&] {
        for (auto it = reports.begin(); it != reports.end(); ++it) {
          if (it->window == label) {
            found = it->value;
            reports.erase(it);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

inline plasketon_shell::CommandTable test_commands() {
  using namespace plasketon_shell;
  CommandTable table;
  table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
    auto window = request.window();
    recorder().reports.push_back(
        {window ? window->label() : std::string(), request.args().value("value", nlohmann::json())});
    return nullptr;
  });
  table.add("echo", RunsOn::EventLoop, [](Request& request) -> Reply {
    auto text = request.text("text");
    if (!text) return std::unexpected(text.error());
    return nlohmann::json(*text);
  });
  table.add("fail", RunsOn::EventLoop,
            [](Request&) -> Reply { return std::unexpected(std::string("Couldn't save notes/a.md: disk full")); });
  table.add("whoami", RunsOn::EventLoop, [](Request& request) -> Reply {
    auto window = request.window();
    if (!window) return std::unexpected(window.error());
    return nlohmann::json(window->label());
  });
  table.add("list", RunsOn::EventLoop, [](Request& request) -> Reply {
    auto dir = request.text("dir");
    if (!dir) return std::unexpected(dir.error());
    auto limit = request.unsigned_int("limit");
    if (!limit) return std::unexpected(limit.error());
    return nlohmann::json{{"dir", *dir}, {"limit", *limit}};
  });
  table.add("fit", RunsOn::EventLoop, [](Request& request) -> Reply {
    auto width = request.u32("width");
    if (!width) return std::unexpected(width.error());
    auto height = request.u32("height");
    if (!height) return std::unexpected(height.error());
    return nlohmann::json{*width, *height};
  });
  // Blocks its worker until the test releases it.
  table.add("hold", RunsOn::TaskWorker, [](Request& request) -> Reply {
    auto tag = request.text("tag");
    if (!tag) return std::unexpected(tag.error());
    auto& rec = recorder();
    ++rec.holding;
    std::unique_lock lock(rec.mutex);
    rec.released_cv.wait(lock, [&] { return rec.released; });
    return nlohmann::json(*tag);
  });
  table.add("quick", RunsOn::TaskWorker, [](Request& request) -> Reply {
    auto tag = request.text("tag");
    if (!tag) return std::unexpected(tag.error());
    return nlohmann::json(*tag);
  });
  table.add("on_main", RunsOn::EventLoop, [](Request&) -> Reply { return plasketon_shell::on_main_thread(); });
  // Sends count numbered messages over the channel from this worker, then "end".
  table.add("stream", RunsOn::TaskWorker, [](Request& request) -> Reply {
    auto channel = request.channel("events");
    if (!channel) return std::unexpected(channel.error());
    auto count = request.unsigned_int("count");
    if (!count) return std::unexpected(count.error());
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (!channel->send(nlohmann::json{{"n", i}})) return std::unexpected(std::string("send failed"));
    }
    if (!channel->send("end")) return std::unexpected(std::string("send failed"));
    return nullptr;
  });
  return table;
}

// Builds the application once per test process (each test case runs in its own process).
inline plasketon_shell::App& test_app() {
  static plasketon_shell::App* app = [] {
    // Site data (local storage) goes to a private folder unless the test gives one.
    static testkit::TempDir data;
    if (std::getenv("PLASKETON_TEST_KEEP_DATA") == nullptr) {
      setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    }
    plasketon_shell::Context context;
    context.identifier = "app.plasketon.layer-test";
    context.product_name = "Layer test";
    context.version = "0.0.1";
    context.csp = kPolicy;
    context.default_window_icon =
        plasketon_shell::Icon{.width = 32, .height = 32, .rgba = std::vector<std::uint8_t>(4096, 0xc0)};
    context.assets = &test_pages();
    context.capability = plasketon_shell::Capability{
        .identifier = "pages",
        .windows = {"quick", "pill"},
        .local_pages_only = true,
        .permissions = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
                        "plugin:window|internal_toggle_maximize"},
    };
    plasketon_shell::Builder builder;
    builder.commands(test_commands()).on_exit_request([](plasketon_shell::ExitRequest& request) {
      if (!request.status()) {
        ++recorder().exit_requests_without_status;
        request.refuse();
      }
    });
    auto built = builder.build(std::move(context));
    if (!built) {
      ADD_FAILURE() << "no display: " << built.error();
      std::abort();
    }
    return *built;
  }();
  return *app;
}

// Opens a window on index.html and waits for its page's first report.
inline plasketon_shell::Window open_page(const std::string& label, plasketon_shell::WindowOptions options = {}) {
  test_app();
  // A window left by an earlier test in this process goes first.
  if (auto old = plasketon_shell::find_window(label)) {
    (void)old->close();
    pump_until([&] { return !old->alive(); });
  }
  options.label = label;
  if (options.page.empty()) options.page = "index.html";
  if (options.title.empty()) options.title = label;
  auto window = plasketon_shell::create_window(options);
  if (!window) {
    ADD_FAILURE() << window.error().message();
    std::abort();
  }
  auto ready = next_report(label);
  if (std::getenv("PLASKETON_TEST_TRACE")) fprintf(stderr, "ready %s\n", ready ? ready->dump().c_str() : "-");
  EXPECT_TRUE(ready.has_value()) << "the page of " << label << " did not load";
  return *window;
}

// Runs an async body in the page; it must call t.report(...) when done.
inline void run_in_page(const plasketon_shell::Window& window, const std::string& body) {
  auto script = "(async () => { const t = window.t; try {\n" + body +
                "\n} catch (e) { t.report({ thrown: typeof e, text: String(e) }); } })()";
  ASSERT_TRUE(window.eval(script).has_value());
}

}  // namespace shell_test

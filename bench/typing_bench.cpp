// Typing in the quick-note page, in a real webview (run under a display, e.g.
// scripts/with-desktop.sh): from a key pressed on the X server to the page's next painted frame,
// in a note of 5 lines and in one of 5,000 lines. The page is the built quick page; a stand-in
// command table answers its commands (the long note comes from "quick_read", saves are taken and
// dropped), so the figure is the page's and the webview's own, without the engine.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "tray/context.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A note of the kinds of lines the live preview draws. It has no title heading: the page shows
// the title it was listed under.
std::string note_of(int lines) {
  static const char* kinds[] = {
      "Paragraph {} with **bold**, *emphasis*, `code` and a [link](https://example.com/{}).",
      "- item {} with [[Notes {}#Part|a wiki link]]",
      "- [ ] task {} {}",
      "## Heading {} {}",
      "> a quote {} {}",
      "",
  };
  std::string text;
  for (int i = 0; i < lines; ++i) text += fmt::format(fmt::runtime(kinds[i % 6]), i, i) + "\n";
  return text;
}

struct Page {
  std::optional<std::string> report;
  Clock::time_point reported;
};
Page state;

// A short tick: the moment a report arrives is part of what is measured.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  testkit::pump_until(done, timeout, std::chrono::milliseconds(2));
}

bool wait_report(const std::string& what, std::chrono::milliseconds timeout) {
  pump_until([&] { return state.report == what; }, timeout);
  bool seen = state.report == what;
  state.report.reset();
  return seen;
}

// Keys go through the X server, as a user's do.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Presses and releases the key (with Control when asked) and returns when the press was sent.
  Clock::time_point press(KeySym sym, bool control = false) {
    auto code = XKeysymToKeycode(display_, sym);
    auto ctrl = XKeysymToKeycode(display_, XK_Control_L);
    if (control) XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    auto at = Clock::now();
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XSync(display_, False);
    return at;
  }

 private:
  ::Display* display_;
};

// After each key the page reports its next frame: a message posted from the frame's animation
// callback runs once that frame has been rendered.
constexpr const char* kWatchFrames = R"(
document.addEventListener("keydown", () => {
  requestAnimationFrame(() => {
    const after = new MessageChannel();
    after.port1.onmessage = () => window.__plasketonHost.invoke("report", { value: "painted" });
    after.port2.postMessage(0);
  });
}, true);
window.__plasketonHost.invoke("report", { value: "watching" });
)";

// Reports once the page's editor is up.
constexpr const char* kReady = R"(
if (document.querySelector(".quick-editor .cm-content")) window.__plasketonHost.invoke("report", { value: "ready" });
)";

// Opens a note from the sidebar, as a user would, and reports when the editor shows it.
constexpr const char* kOpenNote = R"(
(async (title) => {
  const until = async (find, what) => {
    for (let i = 0; i < 1000; i++) { const found = find(); if (found) return found; await new Promise((r) => setTimeout(r, 10)); }
    throw new Error("no " + what);
  };
  if (!document.querySelector(".quick-side")) document.querySelector('[aria-label="Recent notes"]').click();
  const item = await until(() => [...document.querySelectorAll(".quick-recent-item")].find((b) => b.querySelector(".quick-recent-title")?.textContent === title), title);
  item.click();
  await until(() => document.querySelector(".quick-title")?.value === title, "the note in the editor");
  window.__plasketonHost.invoke("report", { value: "open" });
})(%TITLE%).catch((e) => window.__plasketonHost.invoke("report", { value: "failed: " + e }));
)";

// The notes the sidebar lists, by title, with their texts.
const std::vector<std::pair<std::string, std::string>>& notes() {
  static const std::vector<std::pair<std::string, std::string>> all{{"Five lines", note_of(5)},
                                                                    {"Five thousand lines", note_of(5000)}};
  return all;
}

// The application and its quick window, made once for every run.
std::optional<plasketon_shell::Window> quick_window() {
  static std::optional<plasketon_shell::Window> window = []() -> std::optional<plasketon_shell::Window> {
    using namespace plasketon_shell;
    CommandTable table;
    auto none = [](Request&) -> Reply { return nullptr; };
    table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
      state.report = request.args().value("value", std::string());
      state.reported = Clock::now();
      return nullptr;
    });
    table.add("tray_theme", RunsOn::EventLoop, none);
    table.add("quick_context", RunsOn::EventLoop, [](Request&) -> Reply {
      return nlohmann::ordered_json{{"cortex", "/home/user/Cortex"}, {"notes", nullptr}};
    });
    table.add("quick_list", RunsOn::EventLoop, [](Request&) -> Reply {
      auto list = nlohmann::ordered_json::array();
      for (const auto& [title, text] : notes()) {
        list.push_back({{"path", title + ".md"}, {"title", title}, {"modified", std::uint64_t{1700000000000}}});
      }
      return list;
    });
    table.add("quick_read", RunsOn::EventLoop, [](Request& request) -> Reply {
      auto path = request.text("path");
      for (const auto& [title, text] : notes()) {
        if (path && *path == title + ".md") return text;
      }
      return nullptr;
    });
    table.add("quick_write", RunsOn::TaskWorker, [](Request& request) -> Reply {
      if (!request.text("text")) return std::unexpected(std::string("no text"));
      return nullptr;
    });
    table.add("quick_hide", RunsOn::EventLoop, none);
    table.add("quick_take_dictate", RunsOn::EventLoop, [](Request&) -> Reply { return false; });
    table.add("dictation_status", RunsOn::EventLoop, none);
    Builder builder;
    builder.commands(std::move(table)).on_exit_request([](ExitRequest& request) { request.refuse(); });
    auto app = builder.build(plasketon_tray::make_context(plasketon_tray::page_assets()));
    if (!app) {
      std::fprintf(stderr, "no display: %s\n", app.error().c_str());
      return std::nullopt;
    }
    auto made = create_window({.label = "quick", .page = "quick.html", .title = "Quick note", .size = {600, 900}});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().message().c_str());
      return std::nullopt;
    }
    // Asked until the page answers: a script run before the page has loaded is lost with it.
    for (int i = 0; i < 200 && !state.report; ++i) {
      (void)made->eval(kReady);
      pump_until([] { return state.report.has_value(); }, 100ms);
    }
    if (!wait_report("ready", 0ms)) return std::nullopt;
    (void)made->eval(kWatchFrames);
    if (!wait_report("watching", 5s)) return std::nullopt;
    return *made;
  }();
  return window;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_KeyToPainted(benchmark::State& bench) {
  const auto lines = bench.range(0);
  const auto& [title, text] = notes()[lines == 5 ? 0 : 1];
  constexpr int kKeys = 80;
  auto window = quick_window();
  if (!window) return bench.SkipWithError("the quick page did not come up");
  Keyboard keys;
  if (!keys.ok()) return bench.SkipWithError("no X display for the keys");
  std::string open = kOpenNote;
  open.replace(open.find("%TITLE%"), 7, nlohmann::json(title).dump());
  (void)window->eval(open);
  if (!wait_report("open", 20s)) return bench.SkipWithError("the page did not open the note");
  (void)window->focus();
  pump_until([&] { return window->is_focused().value_or(false); }, 5s);
  // The cursor to the end of the note, where people add to it; the background parse settles.
  keys.press(XK_End, true);
  pump_until([&] { return false; }, 2s);
  state.report.reset();

  std::vector<double> times;
  for (auto _ : bench) {
    times.clear();
    for (int i = 0; i < kKeys; ++i) {
      auto at = keys.press(i % 8 == 7 ? XK_space : XK_a + (i % 26));
      auto next = at + 90ms;  // a fast typist's pace
      if (!wait_report("painted", 2s)) return bench.SkipWithError("a key was never painted");
      times.push_back(std::chrono::duration<double, std::milli>(state.reported - at).count());
      pump_until([&] { return Clock::now() >= next; }, 1s);
      state.report.reset();
    }
    double mid = median(times);
    bench.SetIterationTime(mid / 1000);
    bench.counters["median_ms"] = mid;
    bench.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
  }
  bench.SetLabel(fmt::format("{} lines: key to painted, median {:.1f} ms, worst {:.1f} ms of {} keys", lines,
                             median(times), *std::max_element(times.begin(), times.end()), kKeys));
}
BENCHMARK(BM_KeyToPainted)->Arg(5)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

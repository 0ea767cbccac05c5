// Typing in the quick-note page, in a real webview (run under a display, e.g.
// scripts/with-desktop.sh): from a key pressed on the X server to the page's next painted frame,
// in a note of 5 lines and in one of 5,000 lines. The page is the built quick page; a stand-in
// command table answers its commands (the long note comes from "quick_read", saves are taken and
// dropped), so the figure is the page's and the webview's own, without the engine. Its floor, the
// same keys in a bare view's text field, is bench/floors/typing_floor.cpp.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "key_to_painted.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "tray/context.hpp"

namespace {

using namespace key_to_painted;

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
    // The page's local storage of this run alone: a note that another program's quick page kept
    // would come back in this one's editor.
    static std::string site_data = (std::filesystem::temp_directory_path() / "plasketon-typing-XXXXXX").string();
    if (g_mkdtemp(site_data.data()) == nullptr) {
      std::fprintf(stderr, "couldn't make a folder for the page's storage\n");
      return std::nullopt;
    }
    g_setenv("XDG_DATA_HOME", site_data.c_str(), TRUE);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(site_data, ignored);
    });
    CommandTable table;
    auto none = [](Request&) -> Reply { return nullptr; };
    table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
      reports.take(request.args().value("value", std::string()));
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
    for (int i = 0; i < 200 && !reports.last; ++i) {
      (void)made->eval(kReady);
      pump_until([] { return reports.last.has_value(); }, 100ms);
    }
    if (!wait_report("ready", 0ms)) return std::nullopt;
    (void)made->eval(frame_probe("(value) => window.__plasketonHost.invoke(\"report\", { value })"));
    if (!wait_report("watching", 5s)) return std::nullopt;
    return *made;
  }();
  return window;
}

void BM_KeyToPainted(benchmark::State& bench) {
  const auto lines = static_cast<int>(bench.range(0));
  const auto& [title, text] = notes()[lines == 5 ? 0 : 1];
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
  type_and_time(bench, keys, lines);
}
BENCHMARK(BM_KeyToPainted)->Arg(5)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

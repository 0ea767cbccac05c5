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

// With PLASKETON_TYPING_TRACE: times what the page's script does from here on, from the key's
// first event to its frame and after: the editor's update and measure, each view plugin's update,
// local storage writes, JSON, timers and animation frames. Fetched whole after the keys.
constexpr const char* kTracePage = R"js(
(() => {
  const now = () => performance.now();
  const tr = { keys: [], frames: [], spans: [], plugins: [], entryTypes: (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [] };
  window.__keyTrace = tr;
  // With JSC_useDollarVM=1 the heap's size is read around each span: what it allocated.
  const heap = typeof $vm !== "undefined" && typeof $vm.heapSize === "function" ? () => $vm.heapSize() : () => 0;
  tr.heap = heap() > 0;
  const timed = (name, fn) => function (...args) {
    const s = now(), h = heap();
    try { return fn.apply(this, args); } finally { tr.spans.push([name, s, now(), heap() - h]); }
  };
  const patch = (obj, prop, name) => { if (obj && typeof obj[prop] === "function") obj[prop] = timed(name, obj[prop]); };
  const view = document.querySelector(".quick-editor .cm-content")?.cmTile?.root?.view;
  if (view) {
    patch(view, "update", "cm.update");
    patch(view, "measure", "cm.measure");
    patch(view.observer, "flush", "cm.flush");
    patch(view.docView, "update", "cm.docView.update");
    const stateProto = Object.getPrototypeOf(view.state);
    if (!stateProto.__traced) {
      stateProto.__traced = true;
      patch(stateProto, "update", "state.update");
      // The language's parse context, found among the state's field values.
      const lang = view.state.values.find((v) => v && v.context && v.context.parser);
      if (lang) {
        const cx = Object.getPrototypeOf(lang.context);
        patch(cx, "work", "parse.work");
        patch(cx, "takeTree", "parse.takeTree");
        patch(Object.getPrototypeOf(lang), "apply", "language.apply");
      }
    }
    view.plugins.forEach((p, i) => {
      const name = "plugin" + i + "(" + Object.keys(p.value || {}).join(",") + ")";
      tr.plugins.push(name);
      patch(p.value, "update", name);
    });
    // For finding what costs what (PLASKETON_TYPING_ABLATE=plugin7,...): those parts do nothing.
    for (const part of (window.__ablate || "").split(",").filter(Boolean)) {
      const m = /^plugin(\d+)$/.exec(part);
      if (m && view.plugins[+m[1]] && view.plugins[+m[1]].value) view.plugins[+m[1]].value.update = () => {};
    }
  }
  // The page object, from the props React keeps for the root component.
  const root = document.getElementById("root");
  const containerKey = root && Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
  for (let fiber = containerKey ? root[containerKey] : null, n = 0; fiber && n < 50; fiber = fiber.child, n++) {
    const page = fiber.memoizedProps && fiber.memoizedProps.page;
    if (page && typeof page.textChanged === "function") {
      if ((window.__ablate || "").split(",").includes("page")) page.textChanged = () => {};
      patch(page, "textChanged", "page.textChanged");
      tr.page = true;
      break;
    }
  }
  patch(Storage.prototype, "setItem", "storage.setItem");
  patch(JSON, "stringify", "JSON.stringify");
  for (const name of ["setTimeout", "setInterval"]) {
    const orig = window[name];
    window[name] = function (fn, delay, ...rest) {
      return orig.call(window, typeof fn === "function" ? timed(name + "(" + (delay | 0) + ")", fn) : fn, delay, ...rest);
    };
  }
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (fn) { return raf.call(window, timed("frame callback", fn)); };
  if (tr.entryTypes.includes("longtask")) {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) tr.spans.push(["longtask", e.startTime, e.startTime + e.duration]); }).observe({ entryTypes: ["longtask"] });
  }
  window.addEventListener("keydown", (e) => {
    const key = { down: now(), created: e.timeStamp, heap: heap(), scroll: view ? view.scrollDOM.scrollTop : null };
    tr.keys.push(key);
    raf.call(window, () => {
      key.frame = now();
      const after = new MessageChannel();
      after.port1.onmessage = () => { key.painted = now(); key.heapPainted = heap(); key.scrollPainted = view ? view.scrollDOM.scrollTop : null; };
      after.port2.postMessage(0);
    });
  }, true);
  for (const type of ["keypress", "beforeinput", "input", "keyup"]) {
    window.addEventListener(type, () => { const t = now(); tr.spans.push(["event " + type, t, t]); }, true);
  }
  // Changes to the page outside the editor's text, with their times.
  tr.mutations = [];
  const describe = (n) => n.nodeType === 1 ? n.tagName.toLowerCase() + (n.className && typeof n.className === "string" ? "." + n.className.split(" ").join(".") : "") : n.nodeName;
  new MutationObserver((list) => {
    for (const m of list) {
      if (tr.mutations.length > 3000) return;
      tr.mutations.push([now(), m.type, describe(m.target), m.attributeName || "", m.type === "childList" ? [...m.addedNodes].map(describe).join(" ") + " / -" + [...m.removedNodes].map(describe).join(" ") : (m.type === "attributes" ? String(m.target.getAttribute(m.attributeName)).slice(0, 80) : "")]);
    }
  }).observe(document.documentElement, { subtree: true, attributes: true, childList: true });
  const scroller = view && view.scrollDOM;
  if (scroller) {
    tr.scrollStart = [scroller.scrollTop, scroller.scrollHeight, scroller.clientHeight];
    scroller.addEventListener("scroll", () => tr.mutations.push([now(), "scroll", "cm-scroller", "", scroller.scrollTop + " of " + scroller.scrollHeight + ", page " + (document.scrollingElement ? document.scrollingElement.scrollTop : "?")]), true);
    window.addEventListener("scroll", (e) => tr.mutations.push([now(), "scroll", e.target && e.target.nodeType === 1 ? describe(e.target) : String(e.target), "", ""]), true);
  }
  tr.focusStart = [document.hasFocus(), view ? view.hasFocus : null, document.activeElement ? describe(document.activeElement) : null];
  for (const type of ["focus", "blur", "focusin", "focusout"]) window.addEventListener(type, (e) => tr.mutations.push([now(), type, e.target && e.target.nodeType === 1 ? describe(e.target) : String(e.target), "", String(document.hasFocus())]), true);
  tr.origin = performance.timeOrigin;
  window.__plasketonHost.invoke("report", { value: "tracing" });
})();
)js";

// The notes the sidebar lists, by title, with their texts.
const std::vector<std::pair<std::string, std::string>>& notes() {
  // Built on the first call and kept for the process, so quick_list and quick_read always answer
  // from the same texts. BM_KeyToPainted picks entries by position: entry 0 when the argument is
  // 5, entry 1 for anything else, so the order here matters.
  static const std::vector<std::pair<std::string, std::string>> all{{"Five lines", note_of(5)},
                                                                    {"Five thousand lines", note_of(5000)}};
  return all;
}

// The application and its quick window, made once for every run.
std::optional<plasketon_shell::Window> quick_window() {
  // The result, a window or an empty optional, is kept in a function-local static, so a failure on
  // the first run is handed to every later run without another try.
  static std::optional<plasketon_shell::Window> window = []() -> std::optional<plasketon_shell::Window> {
    using namespace plasketon_shell;
    // The page's local storage of this run alone: a note that another program's quick page kept
    // would come back in this one's editor.
    static std::string site_data = (std::filesystem::temp_directory_path() / "plasketon-typing-XXXXXX").string();
    // g_mkdtemp fills the X's in place and returns null on failure. site_data is static so that
    // the capture-less exit handler below can still name it.
    if (g_mkdtemp(site_data.data()) == nullptr) {
      std::fprintf(stderr, "couldn't make a folder for the page's storage\n");
      return std::nullopt;
    }
    // Set before the application and its window are made below, so the page's storage is placed in
    // this run's own folder.
    g_setenv("XDG_DATA_HOME", site_data.c_str(), TRUE);
    // The capture-less lambda converts to the plain function pointer atexit takes. The error_code
    // overload keeps a failed removal from throwing while the process ends.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(site_data, ignored);
    });
    // The command table answers the page's commands directly, so no engine is involved in the
    // timing.
    CommandTable table;
    // Answers JSON null, for commands whose reply the page does not need.
    auto none = [](Request&) -> Reply { return nullptr; };
    // Stores the "value" argument, or an empty string when it is absent, as the latest report. The
    // waits below check that report.
    table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
      reports.take(request.args().value("value", std::string()));
      return nullptr;
    });
    table.add("tray_theme", RunsOn::EventLoop, none);
    // A fixed cortex, with null for notes.
    table.add("quick_context", RunsOn::EventLoop, [](Request&) -> Reply {
      return nlohmann::ordered_json{{"cortex", "/home/user/Cortex"}, {"notes", nullptr}};
    });
    // Each note is listed with the path title plus ".md" and one fixed modified time in
    // milliseconds.
    table.add("quick_list", RunsOn::EventLoop, [](Request&) -> Reply {
      auto list = nlohmann::ordered_json::array();
      for (const auto& [title, text] : notes()) {
        list.push_back({{"path", title + ".md"}, {"title", title}, {"modified", std::uint64_t{1700000000000}}});
      }
      return list;
    });
    // Matches the path against title plus ".md", e.g. "Five thousand lines.md" returns the long
    // note. A missing or unknown path gets null.
    table.add("quick_read", RunsOn::EventLoop, [](Request& request) -> Reply {
      auto path = request.text("path");
      for (const auto& [title, text] : notes()) {
        if (path && *path == title + ".md") return text;
      }
      return nullptr;
    });
    // Runs on a task worker, as a real save would. A request without text fails with "no text";
    // any other is accepted and its text dropped.
    table.add("quick_write", RunsOn::TaskWorker, [](Request& request) -> Reply {
      if (!request.text("text")) return std::unexpected(std::string("no text"));
      return nullptr;
    });
    table.add("quick_hide", RunsOn::EventLoop, none);
    // Answers false.
    table.add("quick_take_dictate", RunsOn::EventLoop, [](Request&) -> Reply { return false; });
    table.add("dictation_status", RunsOn::EventLoop, none);
    Builder builder;
    // Every exit request is refused, so the application stays up for later runs, which reuse the
    // same window.
    builder.commands(std::move(table)).on_exit_request([](ExitRequest& request) { request.refuse(); });
    // Building fails without a display, and the error's text is printed.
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
      // Each try pumps the event loop for up to 100 ms, so the loop gives up after about 20 s in
      // all.
      pump_until([] { return reports.last.has_value(); }, 100ms);
    }
    // No further wait is given, since the loop above already waited; this only checks that the
    // report is "ready".
    if (!wait_report("ready", 0ms)) return std::nullopt;
    (void)made->eval(frame_probe("(value) => window.__plasketonHost.invoke(\"report\", { value })"));
    if (!wait_report("watching", 5s)) return std::nullopt;
    // The window is copied into the optional that the static keeps.
    return *made;
  }();
  return window;
}

void BM_KeyToPainted(benchmark::State& bench) {
  // The argument is the line count: 5 or 5000.
  const auto lines = static_cast<int>(bench.range(0));
  const auto& [title, text] = notes()[lines == 5 ? 0 : 1];
  // Both arguments share the one window made on the first run.
  auto window = quick_window();
  if (!window) return bench.SkipWithError("the quick page did not come up");
  Keyboard keys;
  if (!keys.ok()) return bench.SkipWithError("no X display for the keys");
  std::string open = kOpenNote;
  // The seven characters of the placeholder become the title as a JSON string, which is also a
  // valid JavaScript string literal: Five lines becomes "Five lines" with its quotes.
  open.replace(open.find("%TITLE%"), 7, nlohmann::json(title).dump());
  (void)window->eval(open);
  if (!wait_report("open", 20s)) return bench.SkipWithError("the page did not open the note");
  (void)window->focus();
  // An error from is_focused counts as unfocused. A window that never takes focus is not skipped;
  // the keys are typed anyway after 5 s.
  pump_until([&] { return window->is_focused().value_or(false); }, 5s);
  // Labelled e.g. "5000 lines". Every trace step below runs only when the recorder is on.
  key_trace::Recorder trace(fmt::format("{} lines", lines));
  if (trace.on()) {
    // What the view draws (the areas of its draw calls), printed per key by the recorder's marks.
    GList* all = gtk_window_list_toplevels();
    // Descends from each top-level window through single-child containers until it reaches a
    // widget whose type name starts with "WebKit"; it stops at the first widget that is not such a
    // container.
    for (GList* it = all; it != nullptr; it = it->next) {
      GtkWidget* w = gtk_bin_get_child(GTK_BIN(it->data));
      while (w != nullptr && !g_str_has_prefix(G_OBJECT_TYPE_NAME(w), "WebKit")) {
        w = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
      }
      if (w != nullptr) {
        // The unary plus turns the capture-less lambda into a function pointer for G_CALLBACK.
        // Returning FALSE lets the normal drawing go on.
        auto on_draw = +[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
          double l = 0, t = 0, r = 0, b = 0;
          // The clip extents are the area being redrawn: l=0, t=100, r=600, b=120 prints "draw
          // 600x20 at 0,100".
          cairo_clip_extents(cr, &l, &t, &r, &b);
          std::fprintf(stderr, "key-trace: draw %.0fx%.0f at %.0f,%.0f\n", r - l, b - t, l, t);
          return FALSE;
        };
        g_signal_connect(w, "draw", G_CALLBACK(on_draw), nullptr);
      }
    }
    // Frees only the list; the windows are left alone.
    g_list_free(all);
  }
  if (trace.on()) {
    const char* ablate = std::getenv("PLASKETON_TYPING_ABLATE");
    (void)window->eval("window.__ablate = " + nlohmann::json(ablate ? ablate : "").dump() + ";" + kTracePage);
    if (!wait_report("tracing", 5s)) return bench.SkipWithError("the page's trace did not start");
  }
  // Types the keys and sets the manual time for this run.
  type_and_time(bench, keys, lines, &trace);
  if (trace.on()) {
    // The page's trace, whole, beside the keys' lines.
    pump_until([] { return false; }, 1s);
    (void)window->eval(R"(window.__plasketonHost.invoke("report", { value: JSON.stringify(window.__keyTrace) }))");
    // The whole trace arrives as one report, which can be large, hence the longer wait.
    pump_until([] { return reports.last.has_value(); }, 10s);
    // Written beside the path named by the variable, e.g. ".page5000.json" appended to it.
    std::string file = std::string(std::getenv("PLASKETON_TYPING_TRACE")) + fmt::format(".page{}.json", lines);
    if (auto* out = std::fopen(file.c_str(), "w")) {
      // If no report arrived, an empty file is written.
      std::fputs(reports.last.value_or("").c_str(), out);
      std::fclose(out);
    }
    // Cleared so that a later wait does not take this trace for its own answer.
    reports.last.reset();
  }
}
// Each argument gets exactly one iteration, timed manually by the typing helper, in milliseconds.
BENCHMARK(BM_KeyToPainted)->Arg(5)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

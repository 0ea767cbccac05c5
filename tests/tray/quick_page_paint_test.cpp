// The real quick page in a real webview: a keystroke in a note repaints the line typed into (and
// the title field when the suggested title follows the first line), never most of the window. A
// repaint of the editor and everything below the line at every key is what made typing slow in a
// software-drawn view.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk_keys.hpp"
#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "testkit.hpp"
#include "tray/context.hpp"
#include "xserver.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::pump_until;

std::optional<nlohmann::json> reported;

// The areas the view drew since the list was last cleared.
std::vector<double> drawn;

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  drawn.push_back((right - left) * (bottom - top));
  return FALSE;
}

GtkWidget* web_view_of(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(it->data));
    if (shown == nullptr || std::string(shown) != title) continue;
    found = gtk_bin_get_child(GTK_BIN(it->data));
    while (found != nullptr && !g_str_has_prefix(G_OBJECT_TYPE_NAME(found), "WebKit")) {
      found = GTK_IS_BIN(found) ? gtk_bin_get_child(GTK_BIN(found)) : nullptr;
    }
  }
  g_list_free(all);
  return found;
}

// Reports the page's next frame after each key: a message posted from the frame's animation
// callback runs once that frame has been rendered.
constexpr const char* kWatchFrames = R"(
document.addEventListener("keydown", () => requestAnimationFrame(() => {
  const after = new MessageChannel();
  after.port1.onmessage = () => window.__plasketonHost.invoke("report", { value: "painted" });
  after.port2.postMessage(0);
}), true);
window.__plasketonHost.invoke("report", { value: "watching" });
)";

// Opens the one note the sidebar lists, as a user would, and reports when the editor shows it.
constexpr const char* kOpenNote = R"(
(async () => {
  const until = async (find) => {
    for (let i = 0; i < 1000; i++) { const found = find(); if (found) return found; await new Promise((r) => setTimeout(r, 10)); }
    throw new Error("timed out");
  };
  document.querySelector('[aria-label="Recent notes"]').click();
  (await until(() => document.querySelector(".quick-recent-item"))).click();
  await until(() => document.querySelector(".quick-title")?.value === "Groceries");
  await document.fonts.ready;
  window.__plasketonHost.invoke("report", { value: "open" });
})().catch((e) => window.__plasketonHost.invoke("report", { value: "failed: " + e }));
)";

// Types "hello there world" into the quick page, in the note the sidebar lists when open_note,
// else in a new note's first line, and checks what each key repaints.
void type_and_check_repaints(bool open_note) {
  // An X server of this process's own, kept for its life (GTK stays connected to it) and ended
  // with it: on the display the other tests share, their windows take the focus now and then, and
  // a window losing and regaining it is drawn whole.
  static testkit::XServer x("1280x1024x24");
  static const bool managed = [] {
    x.start_window_manager();
    setenv("DISPLAY", x.display().c_str(), 1);
    return true;
  }();
  (void)managed;
  testkit::TempDir data;
  setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
  const auto& pages = plasketon_tray::page_assets();
  if (pages.find("/quick.html") == nullptr) GTEST_SKIP() << "the page build has no quick.html";

  using namespace plasketon_shell;
  CommandTable table;
  auto none = [](Request&) -> Reply { return nullptr; };
  table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
    reported = request.args().value("value", nlohmann::json());
    return nullptr;
  });
  table.add("tray_theme", RunsOn::EventLoop, none);
  table.add("quick_context", RunsOn::EventLoop, [](Request&) -> Reply {
    return nlohmann::ordered_json{{"cortex", "/home/user/Cortex"}, {"notes", nullptr}};
  });
  table.add("quick_list", RunsOn::EventLoop, [](Request&) -> Reply {
    return nlohmann::json::array({{{"path", "Groceries.md"}, {"title", "Groceries"}, {"modified", 1700000000000}}});
  });
  table.add("quick_read", RunsOn::EventLoop, [](Request&) -> Reply { return "# Groceries\n\nmilk\neggs\n"; });
  table.add("quick_write", RunsOn::EventLoop, none);
  table.add("quick_take_dictate", RunsOn::EventLoop, [](Request&) -> Reply { return false; });
  table.add("dictation_status", RunsOn::EventLoop, none);
  Builder builder;
  builder.commands(std::move(table)).on_exit_request([](ExitRequest& request) { request.refuse(); });
  auto app = builder.build(plasketon_tray::make_context(pages));
  ASSERT_TRUE(app.has_value()) << app.error();
  auto window = create_window({.label = "quick", .page = "quick.html", .title = "Quick note", .size = {600, 900}});
  ASSERT_TRUE(window.has_value()) << window.error().message();

  // Asked until the page answers: a script run before the page has loaded is lost with it.
  for (int tries = 0; tries < 200 && reported != "ready"; ++tries) {
    (void)window->eval(R"(document.querySelector(".quick-editor .cm-content") &&
      window.__plasketonHost.invoke("report", { value: "ready" }))");
    pump_until([] { return reported.has_value(); }, 100ms);
  }
  ASSERT_EQ(reported, "ready") << "the quick page did not come up";
  if (open_note) {
    reported.reset();
    (void)window->eval(kOpenNote);
    // (A "ready" of the asking above may still come.)
    ASSERT_TRUE(pump_until([] { return reported.has_value() && reported != "ready"; }, 20s));
    ASSERT_EQ(reported, "open");
  }
  reported.reset();
  // Focused, as a window typed into is: the page's look follows the focus.
  (void)window->focus();
  ASSERT_TRUE(pump_until([&] { return window->is_focused().value_or(false); }, 5s));
  (void)window->eval(kWatchFrames);
  ASSERT_TRUE(pump_until([] { return reported == "watching"; }, 5s));
  GtkWidget* view = web_view_of("Quick note");
  ASSERT_NE(view, nullptr);
  g_signal_connect(view, "draw", G_CALLBACK(&on_draw), nullptr);
  // The window's first typed key draws it whole once: it is typed, and the page's own drawing
  // after the note opened (the sidebar, the fonts) comes to rest, before the keys measured. At
  // rest the focused page still draws its carets as they blink, each every 600 ms: the editor's
  // own and the browser's, which it keeps hidden, out of step with each other, so that a pause
  // of 500 ms between any two draws at all could take half a minute to come. Those are not
  // waited out.
  constexpr double kCaret = 4 * 40;
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  testkit::type_key(toplevel, GDK_KEY_h);
  auto last_draw = std::chrono::steady_clock::now();
  std::size_t draws = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        for (; draws < drawn.size(); ++draws) {
          if (drawn[draws] > kCaret) last_draw = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - last_draw > 500ms;
      },
      20s));
  const double window_area =
      static_cast<double>(gtk_widget_get_allocated_width(view)) * gtk_widget_get_allocated_height(view);

  // Typed on at the end of the note, or on the new note's first line, whose title the title
  // field suggests as it is typed.
  const std::string typed = "hello there world";
  for (char c : typed.substr(1)) {
    reported.reset();
    drawn.clear();
    testkit::type_key(toplevel, c == ' ' ? GDK_KEY_space : GDK_KEY_a + (c - 'a'));
    ASSERT_TRUE(pump_until([] { return reported == "painted"; }, 5s)) << "'" << c << "' was never painted";
    ASSERT_TRUE(pump_until([] { return !drawn.empty(); }, 5s)) << "'" << c << "' drew nothing";
    double largest = *std::max_element(drawn.begin(), drawn.end());
    EXPECT_LT(largest, window_area / 4) << "'" << c << "' repainted " << largest << " of " << window_area
                                        << " square pixels";
  }

  reported.reset();
  (void)window->eval(R"(window.__plasketonHost.invoke("report", { value: {
    line: document.querySelector(".quick-editor .cm-line:last-child").textContent,
    suggested: document.querySelector(".quick-title").placeholder } }))");
  ASSERT_TRUE(pump_until([] { return reported.has_value(); }, 5s));
  EXPECT_EQ((*reported)["line"], typed);
  if (!open_note) {
    EXPECT_EQ((*reported)["suggested"], typed);
  }
}

}  // namespace

TEST(QuickPage, AKeystrokeInANoteRepaintsItsLineNotTheWindow) { type_and_check_repaints(true); }

TEST(QuickPage, AKeystrokeOnANewNotesFirstLineRepaintsItAndTheSuggestedTitleNotTheWindow) {
  type_and_check_repaints(false);
}

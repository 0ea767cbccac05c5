// Keys typed into a window before its page can take them: the view keeps them while the page
// holds them, and hands every one over, in order, once the page lets them come.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtk_keys.hpp"
#include "harness.hpp"
#include "proc.hpp"
#include "shell/window.hpp"

using namespace shell_test;

namespace {

GtkWidget* toplevel_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(it->data));
    if (shown != nullptr && title == shown) found = GTK_WIDGET(it->data);
  }
  g_list_free(all);
  return found;
}

// Presses a key in the window without releasing it.
void press_key(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// How many references the window's own X window has: every key event kept for it holds one.
guint references(GtkWidget* window) { return G_OBJECT(gtk_widget_get_window(window))->ref_count; }

// The keys the page has seen so far.
nlohmann::json seen(const plasketon_shell::Window& window) {
  run_in_page(window, "t.report({ seen: t.seen.slice() })");
  auto report = next_report(window.label());
  return report ? report->value("seen", nlohmann::json()) : nlohmann::json();
}

}  // namespace

TEST(Keys, TypedWhileThePageHoldsThemTheyComeInOrderOnceItLetsThemCome) {
  auto window = open_page("quick", {.page = "index.html?hold", .title = "Keys", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Keys");
  ASSERT_NE(toplevel, nullptr);
  // Its load event has run, after which a page that does not hold gets its keys at once.
  auto loaded = next_report("quick");
  ASSERT_TRUE(loaded && loaded->value("loaded", false)) << (loaded ? loaded->dump() : "no report");

  for (guint keyval : {GDK_KEY_h, GDK_KEY_i, GDK_KEY_Return, GDK_KEY_BackSpace, GDK_KEY_Escape}) {
    testkit::type_key(toplevel, keyval);
  }
  // A page script that runs after the keys were typed finds none of them.
  EXPECT_EQ(seen(window), nlohmann::json::array());

  run_in_page(window, "t.seen.push('released'); t.release(); t.report({ released: true })");
  ASSERT_TRUE(next_report("quick").has_value());
  nlohmann::json keys;
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return keys.size() >= 6;
      },
      std::chrono::seconds(30)))
      << keys.dump();
  EXPECT_EQ(keys, nlohmann::json({"released", "h", "i", "Enter", "Backspace", "Escape"}));

  // From then on keys go straight to the page.
  testkit::type_key(toplevel, GDK_KEY_x);
  EXPECT_TRUE(pump_until([&] { return seen(window).size() == 7; }, std::chrono::seconds(30)));
}

// A page that does not hold the keys gets them, at the latest once its load event has run.
TEST(Keys, APageThatDoesNotHoldThemGetsThemOnceLoaded) {
  auto window = open_page("quick", {.title = "Plain", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Plain");
  ASSERT_NE(toplevel, nullptr);
  testkit::type_key(toplevel, GDK_KEY_a);
  testkit::type_key(toplevel, GDK_KEY_b);
  nlohmann::json keys;
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return keys.size() >= 2;
      },
      std::chrono::seconds(30)))
      << keys.dump();
  EXPECT_EQ(keys, nlohmann::json({"a", "b"}));
}

// A page that never comes up (here: one that holds them for as long as the test runs) keeps no
// more than 1024 key events: the first ones, in order; those after them are dropped, and what is
// held no longer grows.
TEST(Keys, NoMoreThan1024AreHeldTheFirstOnesInOrder) {
  auto window = open_page("quick", {.page = "index.html?hold", .title = "Many keys", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Many keys");
  ASSERT_NE(toplevel, nullptr);
  auto loaded = next_report("quick");
  ASSERT_TRUE(loaded && loaded->value("loaded", false)) << (loaded ? loaded->dump() : "no report");

  // Presses only, so each key typed is one event: a to z over and over, 1500 of them.
  const guint before = references(toplevel);
  nlohmann::json first = nlohmann::json::array();
  for (int i = 0; i < 1500; ++i) {
    press_key(toplevel, GDK_KEY_a + i % 26);
    if (i < 1024) first.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(references(toplevel) - before, 1024u) << "key events kept";
  for (int i = 0; i < 500; ++i) press_key(toplevel, GDK_KEY_z);
  EXPECT_EQ(references(toplevel) - before, 1024u) << "key events kept after 500 more";

  run_in_page(window, "t.release(); t.report({ released: true })");
  ASSERT_TRUE(next_report("quick").has_value());
  // A key typed once the page is up comes after all that was held.
  testkit::type_key(toplevel, GDK_KEY_Return);
  nlohmann::json keys;
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return !keys.empty() && keys.back() == "Enter";
      },
      std::chrono::seconds(60)))
      << keys.size() << " keys seen";
  first.push_back("Enter");
  EXPECT_EQ(keys, first);
  // Handed over, they are kept no longer (the view lets the last one go once the page has
  // answered it, which may come after the page has shown it).
  EXPECT_TRUE(pump_until([&] { return references(toplevel) == before; }, std::chrono::seconds(10)))
      << references(toplevel) - before << " key events still held";
}

// A page whose process ends never comes up: the keys held for it are let go. The page is loaded
// again in a new process, and the keys typed meanwhile are held for that one.
TEST(Keys, ThoseHeldForAPageWhoseProcessEndsAreLetGoAndItsNewPageHoldsKeysAgain) {
  auto window = open_page("quick", {.page = "index.html?hold", .title = "Ended", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Ended");
  ASSERT_NE(toplevel, nullptr);
  auto loaded = next_report("quick");
  ASSERT_TRUE(loaded && loaded->value("loaded", false)) << (loaded ? loaded->dump() : "no report");

  const guint before = references(toplevel);
  for (guint keyval : {GDK_KEY_h, GDK_KEY_i, GDK_KEY_space, GDK_KEY_t, GDK_KEY_o}) testkit::type_key(toplevel, keyval);
  ASSERT_EQ(references(toplevel) - before, 10u) << "the presses and releases are held";

  auto processes = testkit::web_processes(::getpid());
  ASSERT_EQ(processes.size(), 1u);
  ASSERT_EQ(::kill(processes.front(), SIGKILL), 0);
  EXPECT_TRUE(pump_until([&] { return references(toplevel) == before; }, std::chrono::seconds(30)))
      << references(toplevel) - before << " key events still held";

  // The page is loaded again in a new process: keys typed meanwhile are held for it, and reach it
  // once it lets them come.
  for (guint keyval : {GDK_KEY_a, GDK_KEY_b}) testkit::type_key(toplevel, keyval);
  auto ready = next_report("quick");
  ASSERT_TRUE(ready && ready->contains("ready")) << (ready ? ready->dump() : "not loaded again");
  auto reloaded = next_report("quick");
  ASSERT_TRUE(reloaded && reloaded->value("loaded", false)) << (reloaded ? reloaded->dump() : "no report");
  run_in_page(window, "t.release(); t.report({ released: true })");
  ASSERT_TRUE(next_report("quick").has_value());
  nlohmann::json keys;
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return keys.size() >= 2;
      },
      std::chrono::seconds(30)))
      << keys.dump();
  EXPECT_EQ(keys, nlohmann::json({"a", "b"}));
  EXPECT_TRUE(pump_until([&] { return references(toplevel) == before; }, std::chrono::seconds(10)))
      << references(toplevel) - before << " key events still held";
}

// The window hidden straight after a key that its page did not take, before the page has
// answered for it (as the shortcut that hides the quick window does with its Ctrl and Alt), and
// shown again: the first key typed then reaches the page, as every one after it does.
TEST(Keys, TheFirstKeyAfterTheWindowIsShownAgainReachesThePage) {
  auto window = open_page("quick", {.page = "index.html?hold", .title = "Shown again", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Shown again");
  ASSERT_NE(toplevel, nullptr);
  auto loaded = next_report("quick");
  ASSERT_TRUE(loaded && loaded->value("loaded", false)) << (loaded ? loaded->dump() : "no report");
  run_in_page(window, "t.release(); t.report({ released: true })");
  ASSERT_TRUE(next_report("quick").has_value());
  const auto viewable = [&] { return gdk_window_is_viewable(gtk_widget_get_window(toplevel)) != FALSE; };
  ASSERT_TRUE(pump_until(viewable, std::chrono::seconds(30)));

  // Nothing in the page takes q; hidden in the same turn of the main loop, the window is gone
  // before the page's answer can come.
  testkit::type_key(toplevel, GDK_KEY_q);
  gtk_widget_hide(toplevel);
  EXPECT_TRUE(pump_until([&] { return seen(window) == nlohmann::json({"q"}); }, std::chrono::seconds(30)))
      << seen(window).dump();

  gtk_widget_show(toplevel);
  ASSERT_TRUE(pump_until(viewable, std::chrono::seconds(30)));
  for (guint keyval : {GDK_KEY_a, GDK_KEY_b}) testkit::queue_key(toplevel, keyval);
  nlohmann::json keys;
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return !keys.empty() && keys.back() == "b";
      },
      std::chrono::seconds(30)))
      << keys.dump();
  EXPECT_EQ(keys, nlohmann::json({"q", "a", "b"}));
}

// Keys typed faster than a busy page takes them wait in the view; once the input has settled,
// every one of them has reached the page (and after them the marker that told so, a key no page
// acts on).
TEST(Keys, OnceTheInputHasSettledEveryKeyTypedHasReachedThePage) {
  auto window = open_page("quick", {.title = "Busy", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Busy");
  ASSERT_NE(toplevel, nullptr);
  // Each key costs the page 40 ms.
  run_in_page(window, R"(
    document.addEventListener("keydown", () => { const end = performance.now() + 40; while (performance.now() < end); });
    t.report({ busy: true });
  )");
  ASSERT_TRUE(next_report("quick").has_value());
  nlohmann::json typed = nlohmann::json::array();
  for (int i = 0; i < 30; ++i) {
    testkit::type_key(toplevel, GDK_KEY_a + i % 26);
    typed.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  }
  std::atomic<int> settled = -1;
  std::thread waiting([&] {
    auto done = window.settle_input(std::chrono::seconds(30));
    settled = done && *done ? 1 : 0;
  });
  EXPECT_TRUE(pump_until([&] { return settled.load() >= 0; }, std::chrono::seconds(40)));
  waiting.join();
  EXPECT_EQ(settled.load(), 1);
  // Asked at once, with nothing else let through meanwhile: the page has them all.
  auto keys = seen(window);
  ASSERT_GE(keys.size(), typed.size()) << keys.dump();
  EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(keys.begin(), keys.begin() + typed.size())), typed);

  // The marker spent, the next key still goes to the page.
  testkit::type_key(toplevel, GDK_KEY_z);
  EXPECT_TRUE(pump_until(
      [&] {
        keys = seen(window);
        return !keys.empty() && keys.back() == "z";
      },
      std::chrono::seconds(30)))
      << keys.dump();
}

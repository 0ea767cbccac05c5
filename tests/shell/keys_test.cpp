// Keys typed into a window before its page can take them: the view keeps them while the page
// holds them, and hands every one over, in order, once the page lets them come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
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

// Presses and releases a key in the window, as GDK hands a key from the X server to GTK.
void type_key(GtkWidget* window, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(entries[0].keycode) : 0;
    event->key.group = count > 0 ? static_cast<guint8>(entries[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(entries);
}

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
    type_key(toplevel, keyval);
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
  type_key(toplevel, GDK_KEY_x);
  EXPECT_TRUE(pump_until([&] { return seen(window).size() == 7; }, std::chrono::seconds(30)));
}

// A page that does not hold the keys gets them, at the latest once its load event has run.
TEST(Keys, APageThatDoesNotHoldThemGetsThemOnceLoaded) {
  auto window = open_page("quick", {.title = "Plain", .size = {300, 200}});
  GtkWidget* toplevel = toplevel_titled("Plain");
  ASSERT_NE(toplevel, nullptr);
  type_key(toplevel, GDK_KEY_a);
  type_key(toplevel, GDK_KEY_b);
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

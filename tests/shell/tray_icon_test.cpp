// The tray icon and its menu, read and clicked over D-Bus as the desktop's status area does,
// while the test's main thread runs the GTK main loop.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "dbusmenu.hpp"
#include "shell/main_thread.hpp"
#include "shell/tray_icon.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using namespace plasketon_shell;
using testkit::dbusmenu::Entry;

// A 1 x 1 RGBA PNG.
const std::vector<std::uint8_t> kPixel = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x56, 0xc7, 0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Each test builds its own icon under a distinct id, reads or clicks it over D-Bus from a worker
// thread, and keeps this thread running the GTK loop.
class TrayIconTest : public ::testing::Test {
 protected:
  // GTK is set up once for the suite, and this thread is marked as the main one before any icon is
  // built; without a display the whole suite fails at once.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under scripts/with-desktop.sh";
    mark_main_thread();
  }

  // Runs fn on another thread while this (the main) thread keeps the main loop going.
  template <class F>
  auto off_main(F fn) {
    // If fn waits on work the main loop must do, such as the tray answering over D-Bus, calling it
    // directly on this thread would wait forever.
    auto result = std::async(std::launch::async, std::move(fn));
    while (result.wait_for(0ms) != std::future_status::ready) {
      // Each pass dispatches every pending event without blocking (FALSE means do not wait), then
      // sleeps briefly so the polling does not spin the CPU.
      while (g_main_context_iteration(nullptr, FALSE)) {}
      std::this_thread::sleep_for(2ms);
    }
    // get() returns fn's result on this thread and rethrows here any exception fn threw.
    return result.get();
  }

  // Spins the main loop until ready() or the timeout.
  bool spin_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {}
      if (ready()) return true;
      std::this_thread::sleep_for(2ms);
    }
    // ready is checked once more after the deadline, so a condition met during the last sleep
    // still counts. With a ready that is always false, the call just runs the loop for the whole
    // timeout, as a settling pause.
    return ready();
  }

  // Holds what a test needs from a built icon: its entries in menu order, the icon handle, and
  // where its menu sits on the bus.
  struct Built {
    std::vector<EntryHandle> entries;
    TrayHandle icon;
    std::string bus_name;
    std::string path;
  };

  Built build(const std::string& id, const std::string& info = "") {
    Built built;
    // The tests index into this order: 0 the disabled info line, 1 the separator, 2 the quick item
    // with its shortcut, 3 the checked overlay item, 4 quit. Each factory result is dereferenced,
    // so each is assumed to succeed.
    built.entries = {
        *menu_item("info", info, false),
        *separator(),
        *menu_item("quick", "Quick note", true, "Ctrl+Alt+N"),
        *check_item("overlay", "Show overlay", true, true),
        *menu_item("quit", "Quit", true),
    };
    auto menu = Menu::with_entries(built.entries);
    EXPECT_TRUE(menu.has_value()) << menu.error();
    auto image = decode_png(kPixel);
    EXPECT_TRUE(image.has_value()) << image.error();
    // Each menu event appends the chosen entry's id to chosen_, which the tests read after
    // spinning the loop.
    auto icon = TrayIcon::build(
        {.id = id, .icon = *image, .tooltip = "Tip", .menu = *menu, .on_menu_event = [this](const std::string& chosen) {
           chosen_.push_back(chosen);
         }});
    EXPECT_TRUE(icon.has_value()) << icon.error();
    built.icon = *icon;
    // The object path follows from the id, but the bus name does not. It is looked up by this
    // process's id and that path, and it is left empty if it never appears.
    built.path = testkit::dbusmenu::menu_path(id);
    auto name = off_main([&] { return bus_.find_menu(::getpid(), built.path, 5s); });
    EXPECT_TRUE(name.has_value()) << "the menu never appeared on the bus";
    built.bus_name = name.value_or("");
    return built;
  }

  std::vector<Entry> layout(const Built& built) {
    return off_main([&] { return bus_.layout(built.bus_name, built.path); });
  }

  testkit::dbusmenu::Bus bus_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayIconTest, MenuGoesOutOverDBusWithTextsStatesAndShortcut) {
  auto built = build("layout");
  auto entries = layout(built);
  ASSERT_EQ(entries.size(), 5u);
  // The label is empty because build was given no info text.
  EXPECT_EQ(entries[0].label, "");
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_EQ(entries[1].type, "separator");
  EXPECT_EQ(entries[2].label, "Quick note");
  EXPECT_TRUE(entries[2].enabled);
  // The accelerator goes out as a dbusmenu key list, with Control spelled out and the key in lower
  // case.
  EXPECT_EQ(entries[2].shortcut, (std::vector<std::vector<std::string>>{{"Control", "Alt", "n"}}));
  EXPECT_EQ(entries[3].label, "Show overlay");
  EXPECT_EQ(entries[3].toggle_type, "checkmark");
  EXPECT_EQ(entries[3].toggle_state, 1);
  EXPECT_TRUE(entries[4].shortcut.empty());
  // The tooltip reaches the bus as the item's Title property.
  EXPECT_EQ(off_main([&] { return bus_.item_property(built.bus_name, "layout", "Title"); }), "Tip");
}

TEST_F(TrayIconTest, ChangesFromAnotherThreadShowAndSettingTheCheckMarkFiresNothing) {
  auto built = build("changes");
  off_main([&] {
    EXPECT_TRUE(built.entries[0]->set_text("Cortex: notes").has_value());
    EXPECT_TRUE(built.entries[3]->set_checked(false).has_value());
    EXPECT_TRUE(built.icon->set_tooltip("Plasketon · notes").has_value());
    return 0;
  });
  auto entries = layout(built);
  EXPECT_EQ(entries[0].label, "Cortex: notes");
  EXPECT_EQ(entries[3].toggle_state, 0);
  EXPECT_FALSE(built.entries[3]->checked());
  EXPECT_EQ(built.icon->tooltip(), "Plasketon · notes");
  // Setting the same state again changes nothing either.
  EXPECT_TRUE(built.entries[3]->set_checked(false).has_value());
  // Gives any stray event 200 ms to arrive before chosen_ is checked.
  spin_until([] { return false; }, 200ms);
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayIconTest, TextsShowAsWrittenAndGoOverDBusWithUnderscoresDoubled) {
  // Over dbusmenu, and in a GTK menu's mnemonic text, one underscore marks the access key and
  // two stand for one; a NUL would end the text.
  auto built = build("texts", "first_text");
  // The text given to build is also sent with its underscore doubled, while text() still returns
  // it as written.
  EXPECT_EQ(layout(built)[0].label, "first__text");
  EXPECT_EQ(built.entries[0]->text(), "first_text");
  const struct {
    std::string text, sent, shown;
  } cases[] = {
      {"Cortex: my_notes", "Cortex: my__notes", "Cortex: my_notes"},
      {"__init__", "____init____", "__init__"},
      {"_", "__", "_"},
      {std::string("a\0b", 3), "a\uFFFDb", "a\uFFFDb"},
      {"plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    // Entry 0 is a plain item and entry 3 is a check item; both must treat underscores and NUL the
    // same way.
    for (std::size_t entry : {0u, 3u}) {  // a plain item and a check item
      off_main([&] { return built.entries[entry]->set_text(c.text).has_value(); });
      EXPECT_EQ(layout(built)[entry].label, c.sent) << c.shown;
      EXPECT_EQ(built.entries[entry]->text(), c.shown);
    }
  }
  // The tooltip is no menu label: only a NUL is replaced.
  off_main([&] { return built.icon->set_tooltip(std::string("a_b\0c", 5)).has_value(); });
  EXPECT_EQ(built.icon->tooltip(), "a_b\uFFFDc");
  EXPECT_EQ(off_main([&] { return bus_.item_property(built.bus_name, "texts", "Title"); }), "a_b\uFFFDc");
}

TEST_F(TrayIconTest, ClickingRunsTheHandlerWithTheEntryIdOnceAndDisabledEntriesNot) {
  auto built = build("clicks");
  auto entries = layout(built);
  off_main([&] {
    // A click on the disabled entry must produce no event, so exactly two ids are expected.
    bus_.click(built.bus_name, built.path, entries[0].id);  // disabled
    bus_.click(built.bus_name, built.path, entries[2].id);
    bus_.click(built.bus_name, built.path, entries[3].id);
    return 0;
  });
  ASSERT_TRUE(spin_until([&] { return chosen_.size() >= 2; }));
  // After the two expected events, the loop runs a further 200 ms so that an extra event would
  // show.
  spin_until([] { return false; }, 200ms);
  EXPECT_EQ(chosen_, (std::vector<std::string>{"quick", "overlay"}));
  // A click on a check item flips its mark, as in any menu.
  EXPECT_EQ(layout(built)[3].toggle_state, 0);
}

TEST_F(TrayIconTest, IconImageIsWrittenToAPrivateFolder) {
  auto built = build("icon");
  EXPECT_EQ(testkit::read_file(built.icon->icon_file()), std::string(kPixel.begin(), kPixel.end()));
  struct stat info {};
  // The folder holding the icon file must be private: mode 0700 and owned by the effective user.
  ASSERT_EQ(::stat(std::filesystem::path(built.icon->icon_file()).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(TrayIconTest, BuildingErrors) {
  auto bad_key = menu_item("x", "X", true, "Ctrl+Alt+");
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error(), "invalid accelerator Ctrl+Alt+");
  auto bad_modifier = menu_item("x", "X", true, "Hyper+N");
  ASSERT_FALSE(bad_modifier.has_value());
  EXPECT_EQ(bad_modifier.error(), "invalid accelerator Hyper+N");

  std::vector<std::uint8_t> truncated(kPixel.begin(), kPixel.begin() + 40);
  auto image = decode_png(truncated);
  ASSERT_FALSE(image.has_value());
  // rfind from position 0 returns 0 only when the error begins with that prefix.
  EXPECT_EQ(image.error().rfind("invalid icon image: ", 0), 0u) << image.error();
  auto decoded = decode_png(kPixel);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 1);

  auto item = *menu_item("x", "X", true);
  // A plain item is not a check item, so setting its mark is refused.
  EXPECT_FALSE(item->set_checked(true).has_value());
  auto first = Menu::with_entries({item});
  EXPECT_TRUE(first.has_value());
  // An entry may belong to only one menu; the second menu is refused with the entry's id.
  auto again = Menu::with_entries({item});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "menu entry x is already in a menu");
}

}  // namespace

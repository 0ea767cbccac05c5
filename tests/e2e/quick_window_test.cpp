// The quick-note window and the overlay pill of the real tray program, on a private X server
// with openbox, driven by key presses from xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "testkit.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::eventually;
using testkit::Shortcuts;
using testkit::TrayProcess;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

// A tray on the given X server, and what that server shows of its windows.
class TrayRun {
 public:
  explicit TrayRun(const testkit::XServer& x, std::map<std::string, std::optional<std::string>> env = {},
                   std::function<void(TrayProcess&)> prepare = {})
      : x_(x), tray_({.prepare = std::move(prepare), .env = std::move(env), .x = &x}) {}

  // The tray's own lines on standard error, those about shortcuts included: the X server is
  // this test's own.
  std::string err() const { return tray_.own_err(Shortcuts::Kept); }
  bool running() { return tray_.running(); }
  pid_t pid() const { return tray_.pid(); }
  TrayProcess& tray() { return tray_; }

  // The id of the visible window with exactly this title, or "".
  std::string visible(const std::string& title) const {
    auto out = x_.capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    return out.substr(0, out.find('\n'));
  }
  // The id of a window with this title, mapped or not, or "".
  std::string existing(const std::string& title) const {
    auto out = x_.capture({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
    return out.substr(0, out.find('\n'));
  }
  std::string focused() const {
    auto out = x_.capture({"/usr/bin/xdotool", "getwindowfocus"});
    return out.substr(0, out.find('\n'));
  }
  Geometry geometry(const std::string& id) const {
    auto out = x_.capture({"/usr/bin/xdotool", "getwindowgeometry", id});
    std::smatch m;
    Geometry g;
    if (std::regex_search(out, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
      g.x = std::stoi(m[1]);
      g.y = std::stoi(m[2]);
    }
    if (std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
      g.width = std::stoi(m[1]);
      g.height = std::stoi(m[2]);
    }
    return g;
  }

  // Start-up is over once the pill (built after the setup hook, which takes the shortcuts) exists.
  void wait_ready() {
    ASSERT_TRUE(eventually([&] { return !existing("Plasketon overlay").empty(); }, 30s)) << err();
  }
  // The quick window once it is up and focused.
  std::string wait_quick_up() {
    std::string id;
    eventually(
        [&] {
          id = visible("Quick note");
          return !id.empty() && focused() == id;
        },
        20s);
    return id;
  }

 private:
  const testkit::XServer& x_;
  TrayProcess tray_;
};

// Clicks the tray menu entry with this label over D-Bus.
void click_menu(TrayRun& tray, const std::string& label) {
  ASSERT_TRUE(tray.tray().menu_up()) << tray.err();
  ASSERT_TRUE(tray.tray().click(label)) << "no menu entry " << label;
}

class QuickWindow : public ::testing::Test {
 protected:
  void SetUp() override { x.start_window_manager(); }
  testkit::XServer x;
};

TEST_F(QuickWindow, ShortcutOpensItAtItsPlaceAReleaseDoesNothingASecondPressHides) {
  TrayRun tray(x);
  tray.wait_ready();

  x.key_down("ctrl+alt+n");
  auto id = tray.wait_quick_up();
  ASSERT_FALSE(id.empty()) << tray.err();
  // 1920 by 1080 at scale 1: 600 by 900, centred, its bottom 96 pixels above the screen's.
  EXPECT_EQ(tray.geometry(id), (Geometry{660, 84, 600, 900}));

  x.key_up("ctrl+alt+n");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(tray.visible("Quick note"), id);

  x.key("ctrl+alt+n");
  EXPECT_TRUE(eventually([&] { return tray.visible("Quick note").empty(); }))
      << "a press on the focused window hides it";
  EXPECT_FALSE(tray.existing("Quick note").empty()) << "hidden, not closed";

  // Up again where it was.
  x.key("ctrl+alt+n");
  EXPECT_EQ(tray.wait_quick_up(), id);
  EXPECT_EQ(tray.geometry(id), (Geometry{660, 84, 600, 900}));
  EXPECT_EQ(tray.err(), "");
}

TEST_F(QuickWindow, AMinimisedOrCoveredWindowIsBroughtBackNotHidden) {
  TrayRun tray(x);
  tray.wait_ready();
  x.key("ctrl+alt+n");
  auto id = tray.wait_quick_up();
  ASSERT_FALSE(id.empty()) << tray.err();

  ASSERT_EQ(x.run({"/usr/bin/xdotool", "windowminimize", id}), 0);
  ASSERT_TRUE(eventually([&] { return tray.visible("Quick note").empty(); }));
  x.key("ctrl+alt+n");
  EXPECT_EQ(tray.wait_quick_up(), id) << "a minimised window is restored and focused";

  // Another window takes the focus; the shortcut brings the quick note to the front again.
  auto other = x.start({.argv = {"/usr/bin/xmessage", "-name", "other", "-title", "Other", "in front"}});
  std::string other_id;
  ASSERT_TRUE(eventually([&] {
    other_id = tray.visible("Other");
    return !other_id.empty();
  }));
  x.run({"/usr/bin/xdotool", "windowactivate", "--sync", other_id});
  ASSERT_TRUE(eventually([&] { return tray.focused() == other_id; }));
  x.key("ctrl+alt+n");
  EXPECT_EQ(tray.wait_quick_up(), id);
  other->kill(SIGTERM);
  EXPECT_EQ(tray.err(), "");
}

TEST_F(QuickWindow, DictationShortcutOpensAndNeverHides) {
  TrayRun tray(x);
  tray.wait_ready();
  x.key("ctrl+alt+m");
  auto id = tray.wait_quick_up();
  ASSERT_FALSE(id.empty()) << tray.err();
  x.key("ctrl+alt+m");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tray.visible("Quick note"), id);
  EXPECT_EQ(tray.focused(), id);
}

// The window manager's close runs the page's own close, as Escape does: the window is hidden, not
// destroyed, and comes back where the user put it, with its page.
TEST_F(QuickWindow, AWindowClosedByTheWindowManagerIsHiddenAndComesBackAsItWas) {
  TrayRun tray(x);
  tray.wait_ready();
  x.key("ctrl+alt+n");
  auto id = tray.wait_quick_up();
  ASSERT_FALSE(id.empty()) << tray.err();
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "windowmove", id, "10", "10"}), 0);
  ASSERT_TRUE(eventually([&] { return tray.geometry(id).x == 10; })) << "the window did not move";
  // openbox closes the focused window on Alt+F4.
  x.key("alt+F4");
  ASSERT_TRUE(eventually([&] { return tray.visible("Quick note").empty(); })) << tray.err();
  EXPECT_EQ(tray.existing("Quick note"), id) << "hidden, not closed";
  EXPECT_TRUE(tray.running()) << "closing the window leaves the tray running";

  x.key("ctrl+alt+n");
  auto again = tray.wait_quick_up();
  EXPECT_EQ(again, id) << tray.err();
  EXPECT_EQ(tray.geometry(again), (Geometry{10, 10, 600, 900}));
}

TEST_F(QuickWindow, ShortcutsHeldByAnotherProgramAreReportedAndTheTrayRunsOn) {
  TrayRun first(x);
  first.wait_ready();
  TrayRun second(x);
  const std::string want =
      "plasketon-tray: couldn't take Ctrl+Alt+N: another program has already taken it\n"
      "plasketon-tray: couldn't take Ctrl+Alt+M: another program has already taken it\n";
  EXPECT_TRUE(eventually([&] { return second.err() == want; }, 30s)) << second.err();
  EXPECT_TRUE(second.running());

  // The second tray's menu still opens its quick note (the first tray has none open).
  click_menu(second, "Quick note");
  EXPECT_FALSE(second.wait_quick_up().empty()) << second.err();
  EXPECT_EQ(first.err(), "");
}

TEST(QuickWindowScaled, TwiceTheScaleOnA4kScreen) {
  testkit::XServer x("3840x2160x24");
  x.start_window_manager();
  TrayRun tray(x, {{"GDK_SCALE", "2"}});
  tray.wait_ready();
  x.key("ctrl+alt+n");
  auto id = tray.wait_quick_up();
  ASSERT_FALSE(id.empty()) << tray.err();
  EXPECT_EQ(tray.geometry(id), (Geometry{1320, 168, 1200, 1800}));
}

// The pill sits centred at the bottom of the screen, 10 logical pixels up, whatever size its
// page asked for.
void expect_pill_placed(TrayRun& tray, int screen_width, int screen_height, int scale) {
  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        id = tray.visible("Plasketon overlay");
        return !id.empty();
      },
      30s))
      << tray.err();
  Geometry pill;
  // Placed once the page has measured itself.
  eventually([&] {
    pill = tray.geometry(id);
    return pill.y + pill.height == screen_height - 10 * scale;
  });
  EXPECT_GT(pill.width, 0);
  EXPECT_EQ(pill.x, (screen_width - pill.width) / 2) << pill;
  EXPECT_EQ(pill.y, screen_height - pill.height - 10 * scale) << pill;
}

TEST_F(QuickWindow, PillAtTheBottomCentreAtScaleOne) {
  TrayRun tray(x);
  expect_pill_placed(tray, 1920, 1080, 1);
}

TEST(QuickWindowPill, PillAtTheBottomCentreAtScaleTwo) {
  testkit::XServer x;
  x.start_window_manager();
  TrayRun tray(x, {{"GDK_SCALE", "2"}});
  expect_pill_placed(tray, 1920, 1080, 2);
}

TEST_F(QuickWindow, NoPillUnderWayland) {
  TrayRun tray(x, {{"WAYLAND_DISPLAY", ""}});
  // The quick note still opens, and by then the pill would long exist.
  ASSERT_TRUE(eventually(
      [&] {
        x.key("ctrl+alt+m");
        return !tray.wait_quick_up().empty();
      },
      30s))
      << tray.err();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tray.existing("Plasketon overlay"), "");
}

TEST_F(QuickWindow, OverlayOffHidesThePillAndOnPlacesItAgain) {
  TrayRun tray(x);
  expect_pill_placed(tray, 1920, 1080, 1);
  auto pill = tray.visible("Plasketon overlay");
  auto placed = tray.geometry(pill);
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "windowmove", pill, "5", "5"}), 0);
  ASSERT_TRUE(eventually([&] { return tray.geometry(pill).y == 5; }));

  click_menu(tray, "Show overlay");
  EXPECT_TRUE(eventually([&] { return tray.visible("Plasketon overlay").empty(); }));
  EXPECT_FALSE(tray.existing("Plasketon overlay").empty()) << "hidden, not closed";

  click_menu(tray, "Show overlay");
  ASSERT_TRUE(eventually([&] { return !tray.visible("Plasketon overlay").empty(); }));
  EXPECT_TRUE(eventually([&] { return tray.geometry(pill) == placed; })) << tray.geometry(pill) << " not " << placed;
}

}  // namespace

namespace {

TEST_F(QuickWindow, ClickingThePillOpensTheQuickNoteAndAgainHidesIt) {
  TrayRun tray(x);
  tray.wait_ready();
  std::string pill;
  ASSERT_TRUE(eventually([&] { return !(pill = tray.visible("Plasketon overlay")).empty(); }, 30s)) << tray.err();
  auto at = tray.geometry(pill);
  auto click = [&] {
    ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(at.x + at.width / 2),
                     std::to_string(at.y + at.height / 2), "click", "1"}),
              0);
  };
  // The page may still be loading at first: click until the quick note comes up.
  ASSERT_TRUE(eventually(
      [&] {
        click();
        return !tray.wait_quick_up().empty();
      },
      60s))
      << tray.err();
  // The pill never takes the focus, so the next click finds the quick note focused and hides it.
  click();
  EXPECT_TRUE(eventually([&] { return tray.visible("Quick note").empty(); })) << tray.err();
}

// The pill never takes the keyboard focus: not when it is first built and shown, not when shown
// again, not under the mouse, not when pressed. The quick note keeps the focus throughout, which
// the click at the end shows: it finds the quick note focused and hides it.
TEST_F(QuickWindow, ThePillNeverTakesTheFocusFromTheQuickNote) {
  TrayRun tray(x, {},
               [](TrayProcess& t) { testkit::write_file(t.config() / "tray-settings.json", R"({"overlay": false})"); });
  ASSERT_TRUE(tray.tray().menu_up()) << tray.err();
  x.key("ctrl+alt+n");
  auto quick = tray.wait_quick_up();
  ASSERT_FALSE(quick.empty()) << tray.err();

  // Built, its page loaded and the window shown while the quick note has the focus.
  click_menu(tray, "Show overlay");
  std::string pill;
  ASSERT_TRUE(eventually([&] { return !(pill = tray.visible("Plasketon overlay")).empty(); }, 30s)) << tray.err();
  EXPECT_EQ(tray.focused(), quick);

  click_menu(tray, "Show overlay");
  ASSERT_TRUE(eventually([&] { return tray.visible("Plasketon overlay").empty(); }));
  click_menu(tray, "Show overlay");
  ASSERT_TRUE(eventually([&] { return !tray.visible("Plasketon overlay").empty(); }));
  EXPECT_EQ(tray.focused(), quick);

  // Shown again, the pill is moved back to its place once it is up: the click goes there.
  expect_pill_placed(tray, 1920, 1080, 1);
  auto at = tray.geometry(pill);
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(at.x + at.width / 2),
                   std::to_string(at.y + at.height / 2)}),
            0);
  EXPECT_EQ(tray.focused(), quick);
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousedown", "1"}), 0);
  EXPECT_EQ(tray.focused(), quick);
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return tray.visible("Quick note").empty(); }))
      << "the click on the pill did not find the quick note focused\n"
      << tray.err();
}

}  // namespace

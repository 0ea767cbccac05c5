// The global-shortcut service against a private X server, with keys pressed by xdotool.
#include "shell/shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "key_recorder.hpp"
#include "testkit.hpp"
#include "xserver.hpp"

namespace {

using namespace std::chrono_literals;
using plasketon_shell::GlobalShortcuts;
using plasketon_shell::KeyHold;
using plasketon_shell::KeyState;
using plasketon_shell::parse_shortcut;
using plasketon_shell::Shortcut;
using plasketon_shell::ShortcutErrorKind;

Shortcut parsed(std::string_view text) { return parse_shortcut(text).value(); }

// Collects what the service reports, from its listener thread.
class Recorder {
 public:
  GlobalShortcuts::Handler handler() {
    return [this](const Shortcut& shortcut, KeyState state) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(shortcut, state);
      changed_.notify_all();
    };
  }
  // Waits until at least count events came (or the timeout passed), then a little longer so
  // that an event too many would show, and returns them all.
  std::vector<std::pair<Shortcut, KeyState>> settle(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    lock.unlock();
    std::this_thread::sleep_for(300ms);
    lock.lock();
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Shortcut, KeyState>> events_;
};

using Events = std::vector<std::pair<Shortcut, KeyState>>;

Events press_and_release(std::string_view text) {
  return {{parsed(text), KeyState::Pressed}, {parsed(text), KeyState::Released}};
}

TEST(ShortcutParse, ReadsModifiersAndKeyInAnyCaseAndOrder) {
  EXPECT_EQ(parsed("Ctrl+Alt+N"), parsed("control+alt+n"));
  EXPECT_EQ(parsed("Ctrl+Alt+N"), parsed("Alt+Ctrl+N"));
  EXPECT_NE(parsed("Ctrl+Alt+N"), parsed("Ctrl+Alt+M"));
  EXPECT_NE(parsed("Ctrl+Alt+N"), parsed("Ctrl+Shift+N"));
  EXPECT_EQ(parsed("Super+7").key, static_cast<std::uint32_t>('7'));
}

TEST(ShortcutParse, RefusesWhatIsNotAShortcut) {
  for (std::string text :
       {"", "Ctrl+Alt+", "N+Ctrl", "Ctrl+Alt+NN", "Hyper+N", "Ctrl+Ctrl+N", "Ctrl+Alt+%", "Ctrl Alt N"}) {
    auto result = parse_shortcut(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind, ShortcutErrorKind::Unparsable);
    EXPECT_EQ(result.error().text(), text + " isn't a shortcut");
  }
}

class ShortcutService : public ::testing::Test {
 protected:
  testkit::XServer x;
  testkit::ScopedEnv display{"DISPLAY", x.display()};
  Recorder recorder;
};

TEST_F(ShortcutService, ReportsPressAndReleaseOfEachShortcutOnly) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  ASSERT_TRUE(service.add("Ctrl+Alt+M").has_value());

  x.key("ctrl+alt+n");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N"));
  recorder.clear();

  x.key("ctrl+alt+m");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+M"));
  recorder.clear();

  // Other combinations of the same keys are not ours.
  x.key("n");
  x.key("ctrl+n");
  x.key("ctrl+alt+shift+n");
  EXPECT_TRUE(recorder.settle(1, 1s).empty());
}

TEST_F(ShortcutService, FiresWithCapsLockAndNumLockOn) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  struct Case {
    const char* lock;  // the lock key flipped before the press
    const char* state;
  };
  for (auto [lock, state] : {Case{"Caps_Lock", "caps"}, Case{"Num_Lock", "caps and num"}, Case{"Caps_Lock", "num"},
                             Case{"Num_Lock", "none"}}) {
    x.toggle_lock(lock);
    x.key("ctrl+alt+n");
    EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N")) << "locks on: " << state;
    recorder.clear();
  }
}

TEST_F(ShortcutService, HeldKeyReportsOnePressAndOneRelease) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  x.key_down("ctrl+alt+n");
  // Well past the server's repeat delay (660 ms), so the key repeats about twenty times.
  std::this_thread::sleep_for(1500ms);
  x.key_up("ctrl+alt+n");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N"));

  // The key works normally again afterwards.
  recorder.clear();
  x.key("ctrl+alt+n");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N"));
}

TEST_F(ShortcutService, AKeyHeldByAnotherClientIsRefusedAndTheNextStillTaken) {
  Recorder other;
  GlobalShortcuts holder(other.handler());
  ASSERT_TRUE(holder.add("Ctrl+Alt+N").has_value());

  GlobalShortcuts service(recorder.handler());
  auto taken = service.add("Ctrl+Alt+N");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, ShortcutErrorKind::Taken);
  EXPECT_EQ(taken.error().text(), "another program has already taken it");
  ASSERT_TRUE(service.add("Ctrl+Alt+M").has_value());

  x.key("ctrl+alt+n");
  x.key("ctrl+alt+m");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+M"));
  EXPECT_EQ(other.settle(2), press_and_release("Ctrl+Alt+N"));
}

TEST_F(ShortcutService, AddingTheSameShortcutTwiceKeepsOneGrab) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  ASSERT_TRUE(service.add("Alt+Ctrl+n").has_value());
  x.key("ctrl+alt+n");
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N"));
}

// Another program's window has the focus (no window manager: xdotool gives it), and the handler
// holds the keys at each press of Ctrl+Alt+N for `bound`, or not at all when it is zero.
class ShortcutHold : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds bound) {
    other = std::make_unique<testkit::KeyRecorder>(x.display(), "Other");
    give_focus(*other);
    service = std::make_unique<GlobalShortcuts>([this, bound](const Shortcut& shortcut, KeyState state) {
      std::shared_ptr<KeyHold> held;
      if (state == KeyState::Pressed && bound.count() > 0) held = service->hold_keys(bound);
      std::lock_guard lock(mutex);
      events.emplace_back(shortcut, state);
      if (held) hold = held;
      told.notify_all();
    });
    ASSERT_TRUE(service->add("Ctrl+Alt+N").has_value());
  }

  void give_focus(const testkit::KeyRecorder& window) {
    ASSERT_TRUE(testkit::eventually(
        [&] {
          if (x.focused_window() == window.id()) return true;
          x.run({"/usr/bin/xdotool", "windowfocus", window.id()});
          return false;
        },
        10s));
  }

  // Waits for count reports of the handler, and returns them all.
  Events reported(std::size_t count) {
    std::unique_lock lock(mutex);
    told.wait_for(lock, 10s, [&] { return events.size() >= count; });
    return events;
  }

  std::shared_ptr<KeyHold> taken() {
    std::unique_lock lock(mutex);
    told.wait_for(lock, 10s, [&] { return hold != nullptr; });
    return hold;
  }

  void type(const std::string& text) { ASSERT_EQ(x.run({"/usr/bin/xdotool", "type", "--delay", "20", text}), 0); }

  testkit::XServer x;
  testkit::ScopedEnv display{"DISPLAY", x.display()};
  std::unique_ptr<testkit::KeyRecorder> other;
  std::mutex mutex;
  std::condition_variable told;
  Events events;
  std::shared_ptr<KeyHold> hold;
  // Last, so that it goes first: its listener thread reports into the members above until it ends.
  std::unique_ptr<GlobalShortcuts> service;
};

TEST_F(ShortcutHold, KeysTypedAfterThePressGoToTheWindowThatTakesTheFocus) {
  start(30s);
  x.key("ctrl+alt+n");
  auto held = taken();
  ASSERT_NE(held, nullptr);
  type("ab");
  // xdotool has ended: the server has every key it typed, and holds them.
  EXPECT_TRUE(testkit::keyboard_grabbed(x.display())) << "the keys are not held";
  EXPECT_FALSE(held->let_gone());

  testkit::KeyRecorder coming(x.display(), "Coming");
  held->let_go_when_focused(static_cast<std::uint32_t>(std::stoul(coming.id())));
  held.reset();  // waits on for the focus all the same
  hold.reset();
  give_focus(coming);
  EXPECT_TRUE(testkit::eventually([&] { return coming.text() == "ab"; }, 10s)) << '"' << coming.text() << '"';
  EXPECT_EQ(other->text(), "");
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  type("c");
  EXPECT_TRUE(testkit::eventually([&] { return coming.text() == "abc"; }, 10s)) << '"' << coming.text() << '"';

  // The shortcut's release went with the held keys; the next press is a press again (and is
  // held in its turn).
  x.key("ctrl+alt+n");
  Events want = press_and_release("Ctrl+Alt+N");
  want.push_back(want[0]);
  EXPECT_EQ(reported(3), want);
}

// The window is named as soon as its maker has its id, which may be before the X server has read
// the requests that make it: the hold waits for it all the same.
TEST_F(ShortcutHold, AWindowNamedBeforeTheServerHasItTakesTheKeysOnceItHasTheFocus) {
  start(30s);
  x.key("ctrl+alt+n");
  auto held = taken();
  ASSERT_NE(held, nullptr);
  type("ab");
  testkit::KeyRecorder coming(x.display(), "Coming", testkit::KeyRecorder::Made::Later);
  held->let_go_when_focused(static_cast<std::uint32_t>(std::stoul(coming.id())));
  // A maker slower than the listener: it looks for the window before the server has it.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(held->let_gone());
  coming.make();
  give_focus(coming);
  EXPECT_TRUE(testkit::eventually([&] { return coming.text() == "ab"; }, 10s)) << '"' << coming.text() << '"';
  EXPECT_TRUE(held->let_gone());
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  EXPECT_EQ(other->text(), "");
}

TEST_F(ShortcutHold, AHoldEndsAtItsBoundAndTheKeysGoWhereTheFocusIs) {
  start(1500ms);
  x.key("ctrl+alt+n");
  auto held = taken();
  ASSERT_NE(held, nullptr);
  type("ab");
  EXPECT_TRUE(testkit::eventually([&] { return held->let_gone(); }, 10s)) << "the hold never ended";
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "ab"; }, 10s)) << '"' << other->text() << '"';
}

TEST_F(ShortcutHold, WithoutAHoldKeysGoOnAtOnceAndNoneIsTakenOutsideTheHandler) {
  start(0ms);
  EXPECT_EQ(service->hold_keys(30s), nullptr);
  x.key("ctrl+alt+n");
  type("ab");
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "ab"; }, 10s)) << '"' << other->text() << '"';
  EXPECT_EQ(reported(2), press_and_release("Ctrl+Alt+N"));
}

TEST_F(ShortcutHold, AShortcutStillDownWhenLetGoIsReleasedOnceAndPressedAgain) {
  start(30s);
  x.key_down("ctrl+alt+n");
  auto held = taken();
  ASSERT_NE(held, nullptr);
  held->let_go();
  ASSERT_TRUE(testkit::eventually([&] { return held->let_gone(); }, 10s));
  x.key_up("ctrl+alt+n");
  EXPECT_EQ(reported(2), press_and_release("Ctrl+Alt+N"));
  x.key("ctrl+alt+n");
  Events want = press_and_release("Ctrl+Alt+N");
  want.push_back(want[0]);
  EXPECT_EQ(reported(3), want);
}

// Let go while still down, released to the window with the focus and pressed again at once:
// the second press comes sooner than a held key repeats, so it is a press of its own.
TEST_F(ShortcutHold, PressedAgainRightAfterAReleaseThatWentElsewhereIsAPress) {
  start(30s);
  x.key_down("ctrl+alt+n");
  auto held = taken();
  ASSERT_NE(held, nullptr);
  held->let_go();
  ASSERT_TRUE(testkit::eventually([&] { return held->let_gone(); }, 10s));
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "keyup", "--delay", "0", "ctrl+alt+n", "key", "--delay", "0", "ctrl+alt+n"}), 0);
  Events want = press_and_release("Ctrl+Alt+N");
  want.push_back(want[0]);
  EXPECT_EQ(reported(3), want);
}

TEST(ShortcutServiceWithoutX, NoServerIsReported) {
  // A display that isn't there, and none at all (a Wayland session without XWayland).
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {":4242", "couldn't connect to the X server :4242"},
      {std::nullopt, "global shortcuts need an X server, and DISPLAY isn't set"},
  };
  for (const auto& [value, text] : cases) {
    testkit::ScopedEnv display("DISPLAY", value);
    GlobalShortcuts service([](const Shortcut&, KeyState) {});
    auto result = service.add("Ctrl+Alt+N");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ShortcutErrorKind::NoDisplay);
    EXPECT_EQ(result.error().text(), text);
    EXPECT_EQ(service.add("Ctrl+").error().kind, ShortcutErrorKind::Unparsable);
  }
}

}  // namespace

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
using plasketon_shell::CaughtKey;
using plasketon_shell::GlobalShortcuts;
using plasketon_shell::KeyCatch;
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

// Another program's window has the focus; the service catches the keyboard at each press of
// Ctrl+Alt+N, from its handler.
class ShortcutCatch : public ::testing::Test {
 protected:
  void SetUp() override {
    other = std::make_unique<testkit::KeyRecorder>(x.display(), "Other");
    // No window manager: the window is given the focus once it is mapped.
    ASSERT_TRUE(testkit::eventually(
        [&] {
          if (x.focused_window() == other->id()) return true;
          x.run({"/usr/bin/xdotool", "windowfocus", other->id()});
          return false;
        },
        10s));
  }

  // Presses Ctrl+Alt+N with a service that catches for bound (unless the focus is in
  // unless_focus_in), and returns what the handler's catch_keys gave.
  std::shared_ptr<KeyCatch> press(std::chrono::milliseconds bound, std::uint32_t unless_focus_in = 0) {
    service = std::make_unique<GlobalShortcuts>([this, bound, unless_focus_in](const Shortcut&, KeyState state) {
      if (state != KeyState::Pressed) return;
      auto caught = service->catch_keys(bound, unless_focus_in);
      std::lock_guard lock(mutex);
      pressed = true;
      this->caught = std::move(caught);
      told.notify_all();
    });
    EXPECT_TRUE(service->add("Ctrl+Alt+N").has_value());
    x.key("ctrl+alt+n");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(told.wait_for(lock, 5s, [&] { return pressed; })) << "no press reported";
    return caught;
  }

  void type(const std::string& text) { ASSERT_EQ(x.run({"/usr/bin/xdotool", "type", "--delay", "20", text}), 0); }

  CaughtKey key(const char* name, bool pressed) {
    return CaughtKey{.pressed = pressed, .keycode = static_cast<std::uint8_t>(testkit::keycode(x.display(), name))};
  }

  testkit::XServer x;
  testkit::ScopedEnv display{"DISPLAY", x.display()};
  std::unique_ptr<testkit::KeyRecorder> other;
  std::unique_ptr<GlobalShortcuts> service;
  std::mutex mutex;
  std::condition_variable told;
  bool pressed = false;
  std::shared_ptr<KeyCatch> caught;
};

TEST_F(ShortcutCatch, KeysTypedAfterThePressAreKeptInOrderUntilTaken) {
  auto caught = press(30s);
  ASSERT_NE(caught, nullptr);
  type("ab");
  // xdotool has ended, so the server has every key it typed; the catch has all of them.
  auto keys = caught->take();
  for (auto& k : keys) k.state = 0, k.time = 0;
  EXPECT_EQ(keys, (std::vector<CaughtKey>{key("a", true), key("a", false), key("b", true), key("b", false)}));
  EXPECT_EQ(other->text(), "");
  EXPECT_TRUE(caught->ended());
  EXPECT_TRUE(caught->take().empty()) << "taken twice";

  // The keyboard is let go: keys go where the focus is again.
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  type("c");
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "c"; }, 10s)) << other->text();
}

TEST_F(ShortcutCatch, TheCatchEndsAtItsBoundAndKeepsItsKeys) {
  auto caught = press(1500ms);
  ASSERT_NE(caught, nullptr);
  type("a");
  ASSERT_TRUE(testkit::eventually([&] { return caught->ended(); }, 10s)) << "the catch never ended";
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  type("b");
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "b"; }, 10s)) << other->text();
  auto keys = caught->take();
  for (auto& k : keys) k.state = 0, k.time = 0;
  EXPECT_EQ(keys, (std::vector<CaughtKey>{key("a", true), key("a", false)}));
}

TEST_F(ShortcutCatch, NoCatchWhileTheFocusIsInTheGivenWindowNorOutsideTheHandler) {
  auto caught = press(30s, static_cast<std::uint32_t>(std::stoul(other->id())));
  EXPECT_EQ(caught, nullptr);
  EXPECT_EQ(service->catch_keys(30s), nullptr);
  EXPECT_FALSE(testkit::keyboard_grabbed(x.display()));
  type("a");
  EXPECT_TRUE(testkit::eventually([&] { return other->text() == "a"; }, 10s)) << other->text();
}

TEST(ShortcutServiceWithoutX, NoServerIsReported) {
  testkit::ScopedEnv display("DISPLAY", ":4242");
  GlobalShortcuts service([](const Shortcut&, KeyState) {});
  auto result = service.add("Ctrl+Alt+N");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "couldn't connect to the X server");
  EXPECT_EQ(service.add("Ctrl+").error().kind, ShortcutErrorKind::Unparsable);
}

}  // namespace

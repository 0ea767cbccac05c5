// The global-shortcut service against a private X server, with keys pressed by xdotool.
#include "shell/shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testkit.hpp"
#include "xserver.hpp"

namespace {

using namespace std::chrono_literals;
using plasketon_shell::GlobalShortcuts;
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

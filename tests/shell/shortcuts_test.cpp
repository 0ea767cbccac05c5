// The global-shortcut service against a private X server, with keys pressed by xdotool.
#include "shell/shortcuts.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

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

// Standard error of this process goes to a file until the end of the scope.
class StderrToFile {
 public:
  StderrToFile() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    FILE* file = std::fopen((dir_ / "err").c_str(), "w");
    ::dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string text() const { return testkit::read_file(dir_ / "err"); }

 private:
  testkit::TempDir dir_;
  int saved_;
};

// The keyboard map changed by a test, and the plain US map again at the end however the test ends.
class ShortcutKeyboardMap : public ShortcutService {
 protected:
  ~ShortcutKeyboardMap() override { x.run({"/usr/bin/setxkbmap", "us"}); }

  unsigned code(const std::string& key) const { return testkit::keycode(x.display(), key); }
  void change(const std::vector<std::string>& command) const { ASSERT_EQ(x.run(command), 0); }
  std::vector<std::string> xmodmap(unsigned keycode, const char* symbols) const {
    return {"/usr/bin/xmodmap", "-e", fmt::format("keycode {} = {}", keycode, symbols)};
  }
  // Ctrl+Alt with the key of the keycode, pressed and released.
  void press(unsigned keycode) const { x.key(fmt::format("ctrl+alt+{}", keycode)); }

  // Presses Ctrl+Alt with the key of the keycode until the shortcut answers it: the service hears
  // of a new map in its own time. Whether it did.
  bool answers(unsigned keycode, std::string_view shortcut) {
    return testkit::eventually(
        [&] {
          press(keycode);
          auto events = recorder.settle(2, 1s);
          recorder.clear();
          return events == press_and_release(shortcut);
        },
        10s, 0ms);
  }
};

TEST_F(ShortcutKeyboardMap, ShortcutsMoveWithTheKeysOfANewMap) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  ASSERT_TRUE(service.add("Ctrl+Alt+M").has_value());
  const unsigned n = code("n");
  const unsigned m = code("m");
  struct Step {
    const char* change;
    std::vector<std::string> command;
  };
  const Step steps[] = {
      {"a new layout (Dvorak) moves N", {"/usr/bin/setxkbmap", "us", "-variant", "dvorak"}},
      {"the US layout again", {"/usr/bin/setxkbmap", "us"}},
      {"N and M swapped in the core map",
       {"/usr/bin/xmodmap", "-e", fmt::format("keycode {} = m M", n), "-e", fmt::format("keycode {} = n N", m)}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    const unsigned before[] = {code("n"), code("m")};
    change(step.command);
    const unsigned now_n = code("n");
    const unsigned now_m = code("m");
    ASSERT_NE(now_n, before[0]);
    EXPECT_TRUE(answers(now_n, "Ctrl+Alt+N")) << "Ctrl+Alt+N never fired at keycode " << now_n;
    press(now_m);
    EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+M"));
    recorder.clear();
    for (unsigned old : before) {
      if (old == now_n || old == now_m) continue;
      press(old);
      EXPECT_TRUE(recorder.settle(1, 1s).empty()) << "the old keycode " << old << " still fires";
      recorder.clear();
    }
  }
}

// A shortcut held down while the map changes is released once, and then pressed at its new key.
TEST_F(ShortcutKeyboardMap, AShortcutHeldAcrossAChangeIsReleasedOnce) {
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  const unsigned n = code("n");
  x.key_down(fmt::format("ctrl+alt+{}", n));
  const Events pressed{{parsed("Ctrl+Alt+N"), KeyState::Pressed}};
  ASSERT_EQ(recorder.settle(1), pressed);
  change({"/usr/bin/setxkbmap", "us", "-variant", "dvorak"});
  x.key_up(fmt::format("ctrl+alt+{}", n));
  EXPECT_EQ(recorder.settle(2), press_and_release("Ctrl+Alt+N"));
  recorder.clear();
  EXPECT_TRUE(answers(code("n"), "Ctrl+Alt+N"));
}

// A map without the shortcut's key, or whose key another program holds, is said once on standard
// error, and the shortcut comes back with a later map that has its key free.
TEST_F(ShortcutKeyboardMap, AShortcutANewMapCannotGiveIsSaidOnceAndTakenAgainLater) {
  StderrToFile err;
  GlobalShortcuts service(recorder.handler());
  ASSERT_TRUE(service.add("Ctrl+Alt+N").has_value());
  ASSERT_TRUE(service.add("Ctrl+Alt+M").has_value());
  const unsigned n = code("n");
  const unsigned m = code("m");
  const std::string no_key = "plasketon-tray: couldn't take Ctrl+Alt+N: the keyboard has no key for it\n";
  const std::string taken = "plasketon-tray: couldn't take Ctrl+Alt+N: another program has already taken it\n";

  change(xmodmap(n, "b B"));
  ASSERT_EQ(code("n"), 0u);
  EXPECT_TRUE(testkit::eventually([&] { return err.text() == no_key; })) << err.text();
  // Another change without N says nothing more; M is still there.
  change(xmodmap(m, "m M"));
  EXPECT_TRUE(answers(m, "Ctrl+Alt+M"));

  // Another program takes Ctrl+Alt on the key that N is given next.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(x.display().c_str(), nullptr),
                                                                     &xcb_disconnect);
  ASSERT_EQ(xcb_connection_has_error(other.get()), 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
  auto modifiers = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  xcb_generic_error_t* refused = xcb_request_check(
      other.get(), xcb_grab_key_checked(other.get(), 1, root, modifiers, static_cast<xcb_keycode_t>(n),
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  EXPECT_EQ(refused, nullptr);
  std::free(refused);
  change(xmodmap(n, "n N"));
  EXPECT_TRUE(testkit::eventually([&] { return err.text() == no_key + taken; })) << err.text();
  other.reset();

  change({"/usr/bin/setxkbmap", "us", "-variant", "dvorak"});
  EXPECT_TRUE(answers(code("n"), "Ctrl+Alt+N"));
  EXPECT_EQ(err.text(), no_key + taken);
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

#pragma once
// Key to painted, shared by the quick page's typing bench and its floor (a bare WebKitGTK view
// with a plain text field): the note typed in, the keys pressed on the X server, the page's probe
// that reports the next frame after each key, and the figures taken from the times.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "key_trace.hpp"
#include "main_loop.hpp"

namespace key_to_painted {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A note of the kinds of lines the live preview draws. It has no title heading: the quick page
// shows the title it was listed under.
inline std::string note_of(int lines) {
  static const char* kinds[] = {
      "Paragraph {} with **bold**, *emphasis*, `code` and a [link](https://example.com/{}).",
      "- item {} with [[Notes {}#Part|a wiki link]]",
      "- [ ] task {} {}",
      "## Heading {} {}",
      "> a quote {} {}",
      "",
  };
  std::string text;
  for (int i = 0; i < lines; ++i) text += fmt::format(fmt::runtime(kinds[i % 6]), i, i) + "\n";
  return text;
}

// What the page last reported, and when it arrived on the main loop.
struct Reports {
  std::optional<std::string> last;
  Clock::time_point at;

  void take(std::string value) {
    last = std::move(value);
    at = Clock::now();
  }
};
inline Reports reports;

// A short tick: the moment a report arrives is part of what is measured.
inline void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  testkit::pump_until(done, timeout, 2ms);
}

inline bool wait_report(const std::string& what, std::chrono::milliseconds timeout) {
  pump_until([&] { return reports.last == what; }, timeout);
  bool seen = reports.last == what;
  reports.last.reset();
  return seen;
}

// After each key the page reports its next frame: a message posted from the frame's animation
// callback runs once that frame has been rendered. `report` is a script expression of the
// function that hands a value to the host; the probe reports "watching" once it is in place.
inline std::string frame_probe(std::string_view report) {
  return fmt::format(R"((() => {{
  const report = {};
  document.addEventListener("keydown", () => {{
    requestAnimationFrame(() => {{
      const after = new MessageChannel();
      after.port1.onmessage = () => report("painted");
      after.port2.postMessage(0);
    }});
  }}, true);
  report("watching");
}})();)",
                     report);
}

// Keys go through the X server, as a user's do.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool ok() const { return display_ != nullptr; }
  // Presses and releases the key (with Control when asked) and returns when the press was sent.
  Clock::time_point press(KeySym sym, bool control = false) {
    auto code = XKeysymToKeycode(display_, sym);
    auto ctrl = XKeysymToKeycode(display_, XK_Control_L);
    if (control) XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    auto at = Clock::now();
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XSync(display_, False);
    return at;
  }

 private:
  ::Display* display_;
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Types into the focused page, whose probe is in place and whose note is open: the cursor goes to
// the end of the note, where people add to it, and once the page has settled 80 keys follow at a
// fast typist's pace, each timed from its press to the page's next painted frame. The figures
// are the median (the iteration's time) and the worst.
inline void type_and_time(benchmark::State& bench, Keyboard& keys, int lines, key_trace::Recorder* trace = nullptr) {
  // PLASKETON_TYPING_KEYS=N types fewer keys, for tracing the first ones alone.
  const char* keys_env = std::getenv("PLASKETON_TYPING_KEYS");
  const int kKeys = keys_env != nullptr && std::atoi(keys_env) > 0 ? std::min(80, std::atoi(keys_env)) : 80;
  keys.press(XK_End, true);
  pump_until([] { return false; }, 2s);
  reports.last.reset();

  std::vector<double> times;
  for (auto _ : bench) {
    times.clear();
    for (int i = 0; i < kKeys; ++i) {
      if (trace) trace->before(i);
      auto epoch = std::chrono::system_clock::now();
      auto at = keys.press(i % 8 == 7 ? XK_space : XK_a + (i % 26));
      auto next = at + 90ms;
      if (!wait_report("painted", 2s)) return bench.SkipWithError("a key was never painted");
      times.push_back(std::chrono::duration<double, std::milli>(reports.at - at).count());
      if (trace) {
        trace->after(
            i, times.back(),
            fmt::format("pressed={:.3f}", std::chrono::duration<double, std::milli>(epoch.time_since_epoch()).count()));
      }
      pump_until([&] { return Clock::now() >= next; }, 1s);
      reports.last.reset();
    }
    double mid = median(times);
    bench.SetIterationTime(mid / 1000);
    bench.counters["median_ms"] = mid;
    bench.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
  }
  bench.SetLabel(fmt::format("{} lines: key to painted, median {:.1f} ms, worst {:.1f} ms of {} keys", lines,
                             median(times), *std::max_element(times.begin(), times.end()), kKeys));
}

}  // namespace key_to_painted

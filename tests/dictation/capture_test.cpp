// Capture through ALSA itself: the test plugin plays known samples as the default device.
#include "dictation/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "alsa_fixture.hpp"
#include "dictation/resample.hpp"
#include "testkit.hpp"

namespace de = plasketon_dictation::engine;
using namespace std::chrono_literals;

namespace {

// Everything one run collected: the ready report, which stays empty until capture answers, each
// event with the time it arrived, and a copy of the session buffer's samples.
struct Captured {
  std::optional<de::Ready> ready;
  std::vector<de::Event> events;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<float> samples;
};

// Runs the microphone thread until the session buffer holds want samples and at least
// min_events events have come (or 10 s pass: the device plays in real time, and a busy machine
// delays the threads that read it), then stops it and waits for its end.
Captured run_capture(std::size_t want, std::size_t min_events = 0) {
  Captured out;
  // The stop flag and the buffer are shared with capture, which runs on its own thread.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto buffer = std::make_shared<de::SessionBuffer>();
  std::mutex mutex;
  // Events arrive from capture's side while the test thread is polling, so both sides take the
  // mutex. The arrival times feed the level test's gap check.
  de::EventSink sink = [&](de::Event event) {
    std::lock_guard lock(mutex);
    out.events.push_back(std::move(event));
    out.times.push_back(std::chrono::steady_clock::now());
  };
  de::ReadySender sender;
  auto ready = sender.get_future();
  std::thread thread(
      [&, sender = std::move(sender)]() mutable { de::capture(stop, buffer, sink, std::move(sender), {}); });
  // Blocks until capture reports whether opening worked. On a failure the test neither waits nor
  // stops, and only joins the thread.
  out.ready = ready.get();
  if (*out.ready) {
    testkit::eventually(
        [&] {
          {
            std::lock_guard lock(mutex);
            if (out.events.size() < min_events) return false;
          }
          std::lock_guard lock(buffer->mutex);
          return buffer->samples.size() >= want;
        },
        10s, 5ms);
    // Stop is set whether or not the condition was met in time. Each test asserts the sizes
    // itself.
    stop->store(true);
  }
  thread.join();
  // Copied after the join, once capture no longer writes to the buffer.
  out.samples = buffer->samples;
  return out;
}

// Frame 0 is high, and the two values alternate from there.
template <class T>
std::string alternating(T high, T low, std::size_t frames) {
  std::vector<T> samples;
  for (std::size_t i = 0; i < frames; ++i) samples.push_back(i % 2 ? low : high);
  return alsa_fixture::raw(samples);
}

}  // namespace

// Each pair is half of full scale on either side of zero or of the unsigned midpoint. For example,
// 16384/32768 = 0.5 and (192 - 128)/128 = 0.5. Every format must therefore arrive as exactly ±0.5.
TEST(Capture, EveryConvertedFormatReachesTheBufferAsFloat) {
  struct Case {
    std::string format;
    std::string audio;
  } cases[] = {
      {"S8", alternating<std::int8_t>(64, -64, 4000)},
      {"U8", alternating<std::uint8_t>(192, 64, 4000)},
      {"S16_LE", alternating<std::int16_t>(16384, -16384, 4000)},
      {"U16_LE", alternating<std::uint16_t>(49152, 16384, 4000)},
      {"S32_LE", alternating<std::int32_t>(1073741824, -1073741824, 4000)},
      {"FLOAT_LE", alternating<float>(0.5f, -0.5f, 4000)},
      {"FLOAT64_LE", alternating<double>(0.5, -0.5, 4000)},
  };
  for (const auto& c : cases) {
    // The device defaults to 16 kHz mono, so samples map one to one.
    alsa_fixture::Scope scope({.format = c.format}, c.audio);
    auto captured = run_capture(3000);
    ASSERT_TRUE(captured.ready && *captured.ready) << c.format << ": " << captured.ready->error().text();
    ASSERT_GE(captured.samples.size(), 3000u) << c.format;
    // 16 kHz passes samples through unchanged.
    for (std::size_t i = 0; i < 3000; ++i) {
      ASSERT_EQ(captured.samples[i], i % 2 ? -0.5f : 0.5f) << c.format << " sample " << i;
    }
  }
}

// Mixing averages the channels: (0.5, -0.5) gives 0 and (1, 1) gives 1.
TEST(Capture, StereoFramesAreMixedToMono) {
  std::vector<float> frames;
  for (int i = 0; i < 2000; ++i) {
    if (i % 2) {
      frames.insert(frames.end(), {1.0f, 1.0f});
    } else {
      frames.insert(frames.end(), {0.5f, -0.5f});
    }
  }
  alsa_fixture::Scope scope({.format = "FLOAT_LE", .channels = 2}, alsa_fixture::raw(frames));
  auto captured = run_capture(1500);
  ASSERT_TRUE(*captured.ready) << captured.ready->error().text();
  ASSERT_GE(captured.samples.size(), 1500u);
  for (std::size_t i = 0; i < 1500; ++i) ASSERT_EQ(captured.samples[i], i % 2 ? 1.0f : 0.0f) << i;
}

// 9600 input samples at 48 kHz give 3200 outputs, and the first 2000 are checked against (0.1 +
// 0.2 + 0.6) / 3 = 0.3.
TEST(Capture, FortyEightKilohertzIsAveragedDownByThree) {
  // Repeating (0.1, 0.2, 0.6): every output sample is their mean.
  std::vector<float> samples;
  for (int i = 0; i < 9600; ++i) samples.push_back(i % 3 == 0 ? 0.1f : i % 3 == 1 ? 0.2f : 0.6f);
  alsa_fixture::Scope scope({.format = "FLOAT_LE", .rate = 48000}, alsa_fixture::raw(samples));
  auto captured = run_capture(2000);
  ASSERT_TRUE(*captured.ready) << captured.ready->error().text();
  ASSERT_GE(captured.samples.size(), 2000u);
  const float mean = (0.1f + 0.2f + 0.6f) / 3.0f;
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_FLOAT_EQ(captured.samples[i], mean) << i;
}

TEST(Capture, LevelEveryFortyMilliseconds) {
  // 1.2 s at rms 0.01 (level 1/3), then silence (level 0): long enough for several ticks inside
  // the tone even when a busy machine stretches them.
  alsa_fixture::Scope scope({.format = "FLOAT_LE"}, alternating<float>(0.01f, -0.01f, 19200));
  // 19200 samples at 16 kHz last 1.2 s. The run waits for 32000 samples, which is 2 s, and at
  // least 10 events.
  auto captured = run_capture(32000, 10);  // 2 s
  ASSERT_TRUE(*captured.ready) << captured.ready->error().text();
  ASSERT_GE(captured.events.size(), 10u);
  for (const auto& event : captured.events) EXPECT_EQ(event.kind, de::Event::Kind::Level);
  // Ticks 40 ms apart (each tick sleeps 40 ms, then works: a busy machine stretches some of
  // them, never shortens them), so the median gap is taken.
  std::vector<double> gaps_ms;
  for (std::size_t i = 1; i < captured.times.size(); ++i)
    gaps_ms.push_back(std::chrono::duration<double, std::milli>(captured.times[i] - captured.times[i - 1]).count());
  // nth_element places the middle gap at the middle index without sorting the rest.
  std::ranges::nth_element(gaps_ms, gaps_ms.begin() + static_cast<std::ptrdiff_t>(gaps_ms.size() / 2));
  const double median_ms = gaps_ms[gaps_ms.size() / 2];
  EXPECT_GT(median_ms, 39.0);
  EXPECT_LT(median_ms, 70.0);
  // While the tone plays the level reads a third; after it, 0.
  int third = 0;
  // The first and last events are left out of this count. The last is checked below to read 0.
  for (std::size_t i = 1; i + 1 < captured.events.size(); ++i) {
    if (std::abs(captured.events[i].value - 1.0f / 3.0f) < 1e-4f) ++third;
  }
  EXPECT_GE(third, 4);
  EXPECT_EQ(captured.events.back().value, 0.0f);
  // rfind at position 0 checks that the JSON begins with this text.
  EXPECT_EQ(captured.events.back().json().dump().rfind(R"({"kind":"level","value":0})", 0), 0u);
}

TEST(Capture, OpeningErrorsGoToTheReadyReportOnly) {
  struct Case {
    alsa_fixture::Device device;
    std::string text;
  } cases[] = {
      {{.defined = false}, "no microphone found"},
      {{.fail = "open"}, "couldn't open the microphone (is access allowed?): Permission denied"},
      {{.fail = "busy"}, "couldn't open the microphone (is access allowed?): Device or resource busy"},
      {{.fail = "start"}, "couldn't start the microphone: Input/output error"},
      {{.format = "S24_LE"}, "unsupported microphone format i24"},
      {{.format = "U32_LE"}, "unsupported microphone format u32"},
  };
  for (const auto& c : cases) {
    // Opening errors need no sound; the 4000 zero bytes are filler.
    alsa_fixture::Scope scope(c.device, std::string(4000, '\0'));
    const auto started = std::chrono::steady_clock::now();
    // Since ready carries an error, run_capture does not wait for the single sample.
    auto captured = run_capture(1);
    ASSERT_TRUE(captured.ready.has_value());
    ASSERT_FALSE(captured.ready->has_value()) << c.text;
    EXPECT_EQ(captured.ready->error().text(), c.text);
    EXPECT_TRUE(captured.events.empty()) << c.text;
    // Open delay defaults to 0, so each failure must come at once, well under the 10 s a run
    // waiting for samples could take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.text;
  }
}

TEST(Capture, StopRightAfterOpeningSendsNoLevel) {
  alsa_fixture::Scope scope({.format = "S16_LE"}, alternating<std::int16_t>(1000, -1000, 16000));
  // The stop flag is already set, so capture runs on this thread and returns right after opening.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto buffer = std::make_shared<de::SessionBuffer>();
  int events = 0;
  de::ReadySender sender;
  auto ready = sender.get_future();
  de::CaptureEndSender ended;
  auto end = ended.get_future();
  de::capture(
      stop, buffer, [&](de::Event) { ++events; }, std::move(sender), std::move(ended));
  EXPECT_TRUE(ready.get().has_value());
  // Stopped, not failed.
  ASSERT_EQ(end.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(end.get().has_value());
  // Stopping before the first 40 ms tick leaves no level event.
  EXPECT_EQ(events, 0);
}

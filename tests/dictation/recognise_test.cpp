// Recognition: the pure helpers by table, the pass scheduling with a recording pass, and real
// whisper.cpp passes over a synthetic model whose output is known.
#include "dictation/recognise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "processors.hpp"
#include "synthetic_model.hpp"
#include "testkit.hpp"

namespace de = plasketon_dictation::engine;

namespace {

std::vector<float> tone(std::size_t count, float amplitude, float hz = 440.0f) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / 16000.0f);
  return out;
}

// A pass that records what it was given and answers from a script.
struct Recorded {
  std::size_t samples;
  int audio_ctx;
  bool abortable;
};

struct FakePass {
  std::vector<Recorded> calls;
  std::function<std::expected<std::string, plasketon_dictation::Error>(std::size_t call)> answer;

  de::Pass pass() {
    return [this](std::span<const float> samples, int ctx, const std::atomic<bool>* abort) {
      calls.push_back({samples.size(), ctx, abort != nullptr});
      return answer(calls.size() - 1);
    };
  }
};

plasketon_dictation::Error failure() {
  return plasketon_dictation::make_error(plasketon_dictation::ErrorKind::Recognition, "test");
}

}  // namespace

TEST(RecogniseText, JoinTable) {
  struct Case {
    std::string a, b, joined;
  } cases[] = {
      {"", "", ""}, {"", "two", "two"}, {"one", "", "one"}, {"one", "two", "one two"}, {"one ", " two", "one   two"},
  };
  for (const auto& c : cases) EXPECT_EQ(de::join(c.a, c.b), c.joined) << c.a << "|" << c.b;
}

TEST(RecogniseText, CleanSegmentTable) {
  struct Case {
    std::string raw, clean;
  } cases[] = {
      {" Hello there.", "Hello there."},
      {" [BLANK_AUDIO]", ""},
      {" so (laughs) we go", "so we go"},
      {" a ) b", "a ) b"},
      {" keep [this going", "keep"},
      {" (nested [deep] still) out", "out"},
      {" mixed (close] here", "mixed here"},
      {"\tmany \n  spaces\u00a0and\u3000more ", "many spaces and more"},
      {std::string(" bad \xff byte"), "bad \xef\xbf\xbd byte"},
      {std::string(" cut \xe2\x82"), "cut \xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(de::clean_segment(c.raw), c.clean) << c.raw;
}

TEST(RecogniseText, SizesAndThreads) {
  struct Ctx {
    std::size_t n;
    int ctx, tokens;
  } sizes[] = {{16000, 256, 24},    {17600, 256, 24},    {96000, 364, 64},
               {320000, 1064, 176}, {459520, 1500, 245}, {1000000, 1500, 516}};
  for (const auto& s : sizes) {
    EXPECT_EQ(de::audio_context(s.n), s.ctx) << s.n;
    EXPECT_EQ(de::max_tokens(s.n), s.tokens) << s.n;
  }
  struct Threads {
    unsigned processors;
    int threads;
  } threads[] = {{0, 4}, {1, 1}, {2, 1}, {3, 1}, {6, 4}, {10, 8}, {16, 8}};
  for (const auto& t : threads) EXPECT_EQ(de::thread_count(t.processors), t.threads) << t.processors;
}

TEST(RecogniseAudio, TrimKeepsSpeechWithMargins) {
  std::vector<float> samples(32000, 0.0f);
  auto speech = tone(3200, 0.1f);
  std::copy(speech.begin(), speech.end(), samples.begin() + 16000);  // frames 50 to 59
  auto trimmed = de::trim(samples);
  EXPECT_EQ(trimmed.data() - samples.data(), 16000 - 4000);
  EXPECT_EQ(trimmed.size(), 3200u + 8000u);

  // Speech at the very edges keeps no margin beyond the samples.
  auto all = tone(1000, 0.1f);
  EXPECT_EQ(de::trim(all).size(), 1000u);
  // Silence, and a level just under the speech threshold, trim to nothing.
  EXPECT_TRUE(de::trim(std::vector<float>(5000, 0.0f)).empty());
  EXPECT_TRUE(de::trim(std::vector<float>(5000, 0.0059f)).empty());
  EXPECT_EQ(de::trim(std::vector<float>(5000, 0.006f)).size(), 5000u);
}

TEST(RecogniseAudio, CommitCutsAtTheQuietestFrame) {
  // Equally loud everywhere: the earliest frame wins, so the cut is (n - 64000) + 800.
  std::vector<float> loud(330000, 0.2f);
  EXPECT_EQ(de::commit_cut(loud), 330000u - 64000u + 800u);

  // A quiet stretch at offset 40000 to 41600 of the window.
  auto samples = loud;
  const std::size_t base = samples.size() - 64000;
  const auto window = samples.begin() + static_cast<std::ptrdiff_t>(base);
  std::fill(window + 40000, window + 41600, 0.0f);
  EXPECT_EQ(de::commit_cut(samples), base + 40000 + 800);

  // Only the last 1600 samples quiet: the frames end at offset 61600, whose frame is half quiet.
  samples = loud;
  std::fill(samples.end() - 1600, samples.end(), 0.0f);
  EXPECT_EQ(de::commit_cut(samples), base + 61600 + 800);
}

TEST(RecognisePasses, DecodeGatesPadsAndRetries) {
  FakePass fake;
  fake.answer = [](std::size_t) { return std::string("words"); };
  de::Transcriber transcriber(fake.pass());
  std::atomic<bool> stop{false};

  // Silence never reaches the recogniser.
  EXPECT_EQ(transcriber.decode(std::vector<float>(32000, 0.001f), &stop).value(), "");
  EXPECT_EQ(transcriber.decode({}, nullptr).value(), "");
  EXPECT_TRUE(fake.calls.empty());

  // 1 s is filled up to 1.1 s: context 256, abortable.
  EXPECT_EQ(transcriber.decode(tone(16000, 0.1f), &stop).value(), "words");
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].samples, 17600u);
  EXPECT_EQ(fake.calls[0].audio_ctx, 256);
  EXPECT_TRUE(fake.calls[0].abortable);

  // A failed pass without an abort flag is retried once with the full context.
  fake.calls.clear();
  fake.answer = [](std::size_t call) -> std::expected<std::string, plasketon_dictation::Error> {
    if (call == 0) return std::unexpected(failure());
    return std::string("second");
  };
  EXPECT_EQ(transcriber.decode(tone(96000, 0.1f), nullptr).value(), "second");
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].audio_ctx, 364);
  EXPECT_EQ(fake.calls[1].audio_ctx, 0);
  EXPECT_FALSE(fake.calls[1].abortable);

  // No retry for an abortable pass, nor when the context was already the full one.
  fake.calls.clear();
  EXPECT_FALSE(transcriber.decode(tone(96000, 0.1f), &stop).has_value());
  EXPECT_EQ(fake.calls.size(), 1u);
  fake.calls.clear();
  EXPECT_FALSE(transcriber.decode(tone(459520, 0.1f), nullptr).has_value());
  EXPECT_EQ(fake.calls.size(), 1u);
}

namespace {

struct PreviewRun {
  std::vector<de::Event> events;
  std::size_t left = 0;
  std::vector<Recorded> calls;
};

// Runs preview over a buffer holding samples; the pass answers "one", "two", … and the stop
// flag is set during the pass numbered stop_at.
// With stop_after, the flag is also set from outside after that long.
PreviewRun run_preview(std::vector<float> samples, std::size_t stop_at,
                       std::chrono::milliseconds stop_after = std::chrono::milliseconds(0)) {
  PreviewRun run;
  std::atomic<bool> stop{false};
  std::jthread stopper;
  if (stop_after.count() > 0) {
    stopper = std::jthread([&stop, stop_after] {
      std::this_thread::sleep_for(stop_after);
      stop = true;
    });
  }
  FakePass fake;
  fake.answer = [&](std::size_t call) {
    if (call == stop_at) stop = true;
    static const char* words[] = {"one", "two", "three", "four"};
    return std::string(words[call % 4]);
  };
  de::Transcriber transcriber(fake.pass());
  de::SessionBuffer buffer;
  buffer.samples = std::move(samples);
  std::mutex events_mutex;
  transcriber.preview(stop, buffer, [&](de::Event event) {
    std::lock_guard lock(events_mutex);
    run.events.push_back(std::move(event));
  });
  run.left = buffer.samples.size();
  run.calls = fake.calls;
  return run;
}

}  // namespace

TEST(RecognisePasses, BelowTwentySecondsIsAPartialPass) {
  auto run = run_preview(tone(319999, 0.1f), 0);
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_TRUE(run.calls[0].abortable);
  EXPECT_EQ(run.left, 319999u);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].json().dump(), R"({"kind":"text","committed":"","partial":"one"})");
}

TEST(RecognisePasses, TwentySecondsCommitsAtTheQuietPointThenPreviewsTheRest) {
  auto samples = tone(320000, 0.1f);
  const std::size_t base = 320000 - 64000;
  std::fill(samples.begin() + base + 8000, samples.begin() + base + 9600, 0.0f);
  const std::size_t cut = base + 8000 + 800;
  auto run = run_preview(samples, 1);
  ASSERT_EQ(run.calls.size(), 2u);
  // The commit pass: not abortable, over the trimmed audio before the cut.
  EXPECT_FALSE(run.calls[0].abortable);
  // Speech ends at base + 8000; its 250 ms margin reaches past the cut, so all of it is passed.
  EXPECT_EQ(run.calls[0].samples, cut);
  EXPECT_EQ(run.left, 320000 - cut);
  // The next partial pass carries the committed text; no message at the commit itself.
  EXPECT_TRUE(run.calls[1].abortable);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].json().dump(), R"({"kind":"text","committed":"one","partial":"two"})");
}

TEST(RecognisePasses, SilenceGivesNoPreview) {
  auto run = run_preview(std::vector<float>(20000, 0.001f), 99, std::chrono::milliseconds(200));
  EXPECT_TRUE(run.calls.empty());
  EXPECT_TRUE(run.events.empty());
}

TEST(RecognisePasses, StopBeforePreviewRunsNoPass) {
  std::atomic<bool> stop{true};
  FakePass fake;
  fake.answer = [](std::size_t) { return std::string("x"); };
  de::Transcriber transcriber(fake.pass());
  de::SessionBuffer buffer;
  buffer.samples = tone(50000, 0.1f);
  transcriber.preview(stop, buffer, [](de::Event) {});
  EXPECT_TRUE(fake.calls.empty());
}

// ---- whisper.cpp over the synthetic model ----------------------------------------------------

class WhisperModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_processors::use_two();
    dir_ = new testkit::TempDir;
    synthetic::write_model(*dir_ / "model.bin");
    cache_ = std::make_shared<de::ModelCache>();
  }
  static void TearDownTestSuite() {
    cache_.reset();
    delete dir_;
  }
  static testkit::TempDir* dir_;
  static std::shared_ptr<de::ModelCache> cache_;
};
testkit::TempDir* WhisperModel::dir_ = nullptr;
std::shared_ptr<de::ModelCache> WhisperModel::cache_;

TEST_F(WhisperModel, LoadsOnceAndRecognisesTheFixedWords) {
  auto model = de::load_model(*cache_, *dir_ / "model.bin");
  ASSERT_TRUE(model.has_value()) << model.error().text();
  // Cached: a second load returns the same model, even for a path that no longer exists.
  auto again = de::load_model(*cache_, *dir_ / "gone.bin");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(model->get(), again->get());

  auto transcriber = de::Transcriber::create(*model);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().text();
  std::atomic<bool> stop{false};
  auto text = transcriber->decode(tone(16000, 0.1f), &stop);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, synthetic::default_text);
  // Three seconds, without an abort flag (as commit and final passes run).
  text = transcriber->decode(tone(48000, 0.1f), nullptr);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, synthetic::default_text);
}

TEST_F(WhisperModel, AStopAbortsAnAbortablePass) {
  auto model = de::load_model(*cache_, *dir_ / "model.bin");
  ASSERT_TRUE(model.has_value());
  auto transcriber = de::Transcriber::create(*model);
  ASSERT_TRUE(transcriber.has_value());
  std::atomic<bool> stop{true};
  auto text = transcriber->decode(tone(16000, 0.1f), &stop);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "speech recognition failed: the pass was stopped");
}

TEST_F(WhisperModel, AStopDuringAPassEndsIt) {
  auto model = de::load_model(*cache_, *dir_ / "model.bin");
  ASSERT_TRUE(model.has_value());
  auto transcriber = de::Transcriber::create(*model);
  ASSERT_TRUE(transcriber.has_value());
  // The flag is clear when the pass starts and set while it computes the spectrogram of 19 s;
  // the pass gives up before encoding instead of running to its end.
  std::atomic<bool> stop{false};
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  auto text = transcriber->decode(tone(304000, 0.1f), &stop);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "speech recognition failed: the pass was stopped");
}

TEST(ModelLoad, MissingDamagedAndForeignFiles) {
  testkit::TempDir dir;
  de::ModelCache cache;
  EXPECT_EQ(de::load_model(cache, dir / "none.bin").error().text(), "the speech model isn't downloaded yet");
  std::filesystem::create_directory(dir / "folder.bin");
  EXPECT_EQ(de::load_model(cache, dir / "folder.bin").error().text(), "the speech model isn't downloaded yet");

  synthetic::write_model(dir / "whole.bin");
  const auto size = std::filesystem::file_size(dir / "whole.bin");
  struct Case {
    std::string name;
    std::uintmax_t keep;
    std::string text;
  } cases[] = {
      {"header.bin", 20, "couldn't load the speech model: the file is cut short"},
      {"filters.bin", 200, "couldn't load the speech model: the file is cut short"},
      {"weights.bin", size - 100, "couldn't load the speech model: the file is cut short"},
      {"record.bin", size - 1, "couldn't load the speech model: the file is cut short"},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(dir / "whole.bin", dir / c.name);
    std::filesystem::resize_file(dir / c.name, c.keep);
    auto loaded = de::load_model(cache, dir / c.name);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().text(), c.text) << c.name;
  }
  {
    // The same model declared as all-32-bit weights.
    std::filesystem::copy_file(dir / "whole.bin", dir / "f32.bin");
    std::fstream file(dir / "f32.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4 + 10 * 4);
    const std::int32_t f32 = 0;
    file.write(reinterpret_cast<const char*>(&f32), sizeof f32);
  }
  EXPECT_EQ(de::load_model(cache, dir / "f32.bin").error().text(),
            "couldn't load the speech model: models with 32-bit weights can't be run");
  testkit::write_file(dir / "text.bin", "this is not a model at all");
  EXPECT_EQ(de::load_model(cache, dir / "text.bin").error().text(),
            "couldn't load the speech model: the file isn't a whisper model");
  // A failed load leaves the cache empty; the whole file then loads.
  EXPECT_TRUE(de::load_model(cache, dir / "whole.bin").has_value());
}

// Whole sessions through the engine: the ALSA test device as the microphone, the generated
// whisper model as the speech model, the messages as the page would receive them.
#include "dictation/engine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <numbers>
#include <thread>

#include "alsa_fixture.hpp"
#include "proc.hpp"
#include "processors.hpp"
#include "synthetic_model.hpp"

namespace de = plasketon_dictation::engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects a session's messages as JSON texts.
class Stream {
 public:
  de::EventSink sink() {
    return [this](de::Event event) {
      std::lock_guard lock(mutex_);
      texts_.push_back(event.json().dump());
      kinds_.push_back(event.kind);
      if (event.kind == de::Event::Kind::End) ended_at_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    };
  }
  // Waits until a message satisfies the predicate; false on timeout.
  bool wait_for(const std::function<bool(const std::string&)>& predicate, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& t : texts_)
        if (predicate(t)) return true;
      return false;
    });
  }
  // Waits until at least n messages of a kind have come; false on timeout.
  bool wait_count(const std::string& kind, std::size_t n, std::chrono::seconds timeout) {
    const auto prefix = fmt::format(R"({{"kind":"{}")", kind);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t count = 0;
      for (const auto& t : texts_) count += t.rfind(prefix, 0) == 0;
      return count >= n;
    });
  }
  bool wait_end(std::chrono::seconds timeout) {
    return wait_for([](const std::string& t) { return t == R"({"kind":"end"})"; }, timeout);
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // When the last "end" arrived.
  std::chrono::steady_clock::time_point ended_at() {
    std::lock_guard lock(mutex_);
    return ended_at_;
  }
  std::vector<std::string> of_kind(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& t : texts())
      if (t.rfind(fmt::format(R"({{"kind":"{}")", kind), 0) == 0) out.push_back(t);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<de::Event::Kind> kinds_;
  std::chrono::steady_clock::time_point ended_at_{};
};

std::string tone_then_silence(float seconds, float amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 300.0f * static_cast<float>(i) / 16000.0f);
  return alsa_fixture::raw(samples);
}

bool is_partial_with_words(const std::string& t) {
  return t == fmt::format(R"({{"kind":"text","committed":"","partial":"{}"}})", synthetic::default_text);
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { test_processors::use_two(); }
  testkit::TempDir dir_;
  fs::path models_ = dir_ / "models";
  testkit::ScopedEnv model_env_{"PLASKETON_WHISPER_MODEL", std::nullopt};

  void install_model() {
    fs::create_directories(models_);
    synthetic::write_model(models_ / "ggml-small.en-q5_1.bin");
  }
};

}  // namespace

TEST_F(Engine, StatusReportsWhetherTheModelFileIsThere) {
  de::Dictation engine(models_);
  const std::string absent = R"({"available":true,"reason":null,"model_installed":false,"model_bytes":190098681})";
  const std::string present = R"({"available":true,"reason":null,"model_installed":true,"model_bytes":190098681})";
  EXPECT_EQ(engine.status().json().dump(), absent);
  fs::create_directories(models_ / "ggml-small.en-q5_1.bin");  // a folder does not count
  EXPECT_EQ(engine.status().json().dump(), absent);
  fs::remove(models_ / "ggml-small.en-q5_1.bin");
  testkit::write_file(models_ / "ggml-small.en-q5_1.bin", "any size");
  EXPECT_EQ(engine.status().json().dump(), present);
  testkit::ScopedEnv env("PLASKETON_WHISPER_MODEL", (dir_ / "other.bin").string());
  EXPECT_EQ(engine.status().json().dump(), absent);
}

TEST_F(Engine, StartWithoutTheModelSendsNothing) {
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.1f));
  de::Dictation engine(models_);
  Stream stream;
  auto started = engine.start(stream.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "the speech model isn't downloaded yet");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stream.texts().empty());
  engine.stop();  // nothing running: nothing happens
}

TEST_F(Engine, MicrophoneFailuresFailTheStart) {
  install_model();
  alsa_fixture::Scope scope({.fail = "busy"}, tone_then_silence(1, 0.1f));
  de::Dictation engine(models_);
  Stream stream;
  auto started = engine.start(stream.sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "couldn't open the microphone (is access allowed?): Device or resource busy");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stream.texts().empty());
}

TEST_F(Engine, ASessionPreviewsThenEndsWithTheFinalText) {
  install_model();
  alsa_fixture::Scope scope({.format = "S16_LE", .rate = 48000}, [] {
    std::vector<std::int16_t> samples(48000 * 3 / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * 300.0 * i / 48000.0));
    return alsa_fixture::raw(samples);
  }());
  de::Dictation engine(models_);
  Stream stream;
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  // Partial text while capturing (the passes share a busy machine: allow time).
  EXPECT_TRUE(stream.wait_for(is_partial_with_words, 60s));
  engine.stop();
  ASSERT_TRUE(stream.wait_end(60s));
  std::this_thread::sleep_for(100ms);

  const auto texts = stream.texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.back(), R"({"kind":"end"})");
  EXPECT_EQ(stream.of_kind("end").size(), 1u);
  EXPECT_EQ(texts[texts.size() - 2],
            fmt::format(R"({{"kind":"text","committed":"{}","partial":""}})", synthetic::default_text));
  EXPECT_GE(stream.of_kind("level").size(), 10u);
  EXPECT_TRUE(stream.of_kind("error").empty());
}

TEST_F(Engine, SilenceNeverReachesRecognition) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(1.5f, 0.001f));
  de::Dictation engine(models_);
  Stream stream;
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  std::this_thread::sleep_for(1500ms);
  engine.stop();
  ASSERT_TRUE(stream.wait_end(30s));
  const auto texts = stream.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(stream.of_kind("text"), std::vector<std::string>{R"({"kind":"text","committed":"","partial":""})"});
  EXPECT_EQ(texts[texts.size() - 2], R"({"kind":"text","committed":"","partial":""})");
  EXPECT_GE(stream.of_kind("level").size(), 20u);
}

TEST_F(Engine, AModelThatCannotBeLoadedEndsTheSessionAndTheMicrophone) {
  fs::create_directories(models_);
  testkit::write_file(models_ / "ggml-small.en-q5_1.bin", "not a model");
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.1f));
  de::Dictation engine(models_);
  Stream stream;
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_end(30s));
  const auto before = stream.texts().size();
  std::this_thread::sleep_for(200ms);
  const auto texts = stream.texts();
  // The microphone has stopped too: nothing comes after "end".
  EXPECT_EQ(texts.size(), before);
  EXPECT_EQ(texts.back(), R"({"kind":"end"})");
  EXPECT_EQ(stream.of_kind("error"),
            std::vector<std::string>{
                R"({"kind":"error","message":"couldn't load the speech model: the file isn't a whisper model"})"});
  EXPECT_TRUE(stream.of_kind("text").empty());
}

TEST_F(Engine, ANewStartEndsTheRunningSession) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.001f));
  de::Dictation engine(models_);
  Stream first, second;
  ASSERT_TRUE(engine.start(first.sink()).has_value());
  ASSERT_TRUE(first.wait_for([](const std::string& t) { return t.find("level") != std::string::npos; }, 10s));
  ASSERT_TRUE(engine.start(second.sink()).has_value());
  ASSERT_TRUE(first.wait_end(30s));
  EXPECT_EQ(first.texts()[first.texts().size() - 2], R"({"kind":"text","committed":"","partial":""})");
  ASSERT_TRUE(second.wait_for([](const std::string& t) { return t.find("level") != std::string::npos; }, 10s));
  EXPECT_EQ(second.texts().front().rfind(R"({"kind":"level")", 0), 0u);
  EXPECT_TRUE(second.of_kind("end").empty());
  engine.stop();
  ASSERT_TRUE(second.wait_end(30s));
  EXPECT_EQ(first.of_kind("end").size(), 1u);
  EXPECT_EQ(second.of_kind("end").size(), 1u);
}

// The page that started a session is gone while its microphone is still opening: the session
// ends as soon as it has started, with its "end", and its threads with it.
TEST_F(Engine, StopAllEndsASessionStillStarting) {
  install_model();
  alsa_fixture::Scope scope({.open_delay_ms = 3000}, tone_then_silence(30, 0.3f));
  de::Dictation engine(models_);
  Stream stream;
  std::expected<void, plasketon_dictation::Error> started;
  std::thread starting([&] { started = engine.start(stream.sink()); });
  // While the microphone opens (its thread runs, the device takes seconds to answer) there is no
  // running session yet: a plain stop would miss it.
  const auto opening = [] {
    for (const auto& [id, thread] : testkit::threads_of(::getpid()))
      if (thread.name == "dictation-mic") return true;
    return false;
  };
  ASSERT_TRUE(testkit::eventually(opening, 10s, 5ms));
  engine.stop_all();
  starting.join();
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_TRUE(stream.wait_end(30s)) << "the session runs on";
  EXPECT_EQ(stream.of_kind("end").size(), 1u);
}

// A start decided before a stop of every session (the window was shown when the start was asked
// for, and hidden before it began) ends as soon as it has started.
TEST_F(Engine, AStartDecidedBeforeAStopAllEndsAtOnce) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(30, 0.3f));
  de::Dictation engine(models_);
  Stream stream;
  const auto stops = engine.stops();
  engine.stop_all();
  ASSERT_TRUE(engine.start(stream.sink(), stops).has_value());
  EXPECT_TRUE(stream.wait_end(30s)) << "the session runs on";
  EXPECT_EQ(stream.of_kind("end").size(), 1u);
  EXPECT_TRUE(testkit::eventually([] { return testkit::threads_named(::getpid(), "dictation-mic") == 0; }, 10s));
}

TEST_F(Engine, WarmLoadsTheModelInTheBackground) {
  install_model();
  de::Dictation engine(models_);
  engine.warm();  // returns at once; a later session finds the model loaded (or waits for it)
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.001f));
  Stream stream;
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  engine.stop();
  ASSERT_TRUE(stream.wait_end(30s));
  EXPECT_TRUE(stream.of_kind("error").empty());
}

TEST_F(Engine, ACaptureDeviceFailingWhileCapturingEndsTheSessionWithItsError) {
  install_model();
  struct Case {
    const char* mode;
    const char* cause;
  } cases[] = {{"gone", "No such device"},
               // alsa-lib's plugin layer turns any other failure of the position into an overrun,
               // which no restart mends here.
               {"io", "Broken pipe"},
               {"broken", "Broken pipe"}};
  for (const auto& c : cases) {
    alsa_fixture::Scope scope({.fail = c.mode, .fail_after_ms = 800}, tone_then_silence(3, 0.1f));
    de::Dictation engine(models_);
    Stream stream;
    testing::internal::CaptureStderr();
    // The device starts during the start and fails 800 ms later.
    const auto failing = std::chrono::steady_clock::now() + 800ms;
    ASSERT_TRUE(engine.start(stream.sink()).has_value()) << c.mode;
    const bool ended = stream.wait_end(30s);
    const auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << c.mode << ": no end";
    // Promptly, not at the end of some other wait: the time left is the final pass over the words
    // heard, which a loaded machine can stretch to seconds.
    EXPECT_LT(stream.ended_at() - failing, 10s) << c.mode;
    const auto before = stream.texts().size();
    std::this_thread::sleep_for(200ms);
    const auto texts = stream.texts();
    // The words heard before the failure, the microphone's error, then "end", last and once.
    EXPECT_EQ(texts.size(), before) << c.mode;
    ASSERT_GE(texts.size(), 3u) << c.mode;
    EXPECT_EQ(texts.back(), R"({"kind":"end"})") << c.mode;
    EXPECT_EQ(stream.of_kind("end").size(), 1u) << c.mode;
    EXPECT_EQ(stream.of_kind("error"),
              std::vector<std::string>{fmt::format(R"({{"kind":"error","message":"microphone error: {}"}})", c.cause)})
        << c.mode;
    EXPECT_EQ(texts[texts.size() - 2], stream.of_kind("error").front()) << c.mode;
    EXPECT_EQ(texts[texts.size() - 3],
              fmt::format(R"({{"kind":"text","committed":"{}","partial":""}})", synthetic::default_text))
        << c.mode;
    EXPECT_NE(err.find(fmt::format("plasketon: microphone error: {}\n", c.cause)), std::string::npos) << c.mode << err;
    // The session slot was left with a set flag: a stop changes nothing, a new start works.
    engine.stop();
  }
}

// The engine owns the threads it starts: when it ends, its running session has been stopped and
// sent its "end", and no session thread or preload is left, at once.
TEST_F(Engine, EndingTheEngineEndsItsSessionsAndJoinsTheirThreads) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(2, 0.1f));
  const auto named = [](const char* name) { return testkit::threads_named(::getpid(), name); };
  Stream first, second;
  {
    de::Dictation engine(models_);
    engine.warm();
    ASSERT_TRUE(engine.start(first.sink()).has_value());
    ASSERT_TRUE(first.wait_count("level", 2, 10s));
    // A second session stops the first, which may still be ending when the engine goes.
    ASSERT_TRUE(engine.start(second.sink()).has_value());
    ASSERT_TRUE(second.wait_count("level", 2, 10s));
    EXPECT_GE(named("dictation-mic"), 1u);
  }
  for (auto* stream : {&first, &second}) {
    const auto texts = stream->texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), R"({"kind":"end"})");
    EXPECT_EQ(stream->of_kind("end").size(), 1u);
  }
  EXPECT_EQ(named("dictation-mic"), 0u);
  EXPECT_EQ(named("dictation-whispe"), 0u);
  EXPECT_EQ(named("dictation-warm"), 0u);
}

TEST_F(Engine, OneOverrunIsReportedAndCaptureGoesOn) {
  install_model();
  alsa_fixture::Scope scope({.fail = "overrun", .fail_after_ms = 300}, tone_then_silence(3, 0.1f));
  de::Dictation engine(models_);
  Stream stream;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  // Well past the overrun (1.2 s in) the session still runs and levels keep coming.
  const bool still_capturing = stream.wait_count("level", 30, 10s);
  const bool no_end_yet = stream.of_kind("end").empty();
  engine.stop();
  const bool ended = stream.wait_end(30s);
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(still_capturing);
  EXPECT_TRUE(no_end_yet);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(stream.of_kind("error").empty());
  EXPECT_EQ(stream.of_kind("end").size(), 1u);
  EXPECT_NE(err.find("plasketon: microphone error: Broken pipe\n"), std::string::npos) << err;
}

namespace {

// The process's thread count and resident memory (kB), from /proc.
std::pair<long, long> threads_and_rss() {
  std::ifstream in("/proc/self/status");
  long threads = 0, rss = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
  }
  return {threads, rss};
}

}  // namespace

// Two threads start and stop sessions as fast as they can, each session long enough to hear
// some speech: passes run one at a time, final passes do not pile up, threads and memory stay
// bounded, and every session that started ends exactly once.
TEST_F(Engine, RapidStartsAndStopsFromTwoThreadsStayBounded) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(2, 0.1f));
  de::Dictation engine(models_);
  constexpr int per_thread = 100;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 2 * per_thread; ++i) streams.push_back(std::make_unique<Stream>());
  std::vector<char> started(2 * per_thread, 0);

  const auto [threads_before, rss_before] = threads_and_rss();
  std::atomic<bool> sampling{true};
  long peak_threads = threads_before, peak_rss = rss_before;
  std::thread sampler([&] {
    while (sampling) {
      const auto [threads, rss] = threads_and_rss();
      peak_threads = std::max(peak_threads, threads);
      peak_rss = std::max(peak_rss, rss);
      std::this_thread::sleep_for(2ms);
    }
  });
  auto user = [&](int first) {
    for (int i = first; i < first + per_thread; ++i) {
      if (!engine.start(streams[i]->sink()).has_value()) continue;
      started[i] = 1;
      // Long enough for some audio to reach the session.
      streams[i]->wait_count("level", 2, 5s);
      engine.stop();
    }
  };
  std::thread one(user, 0), two(user, per_thread);
  one.join();
  two.join();

  // Every session that started ends, once, with "end" last.
  int sessions = 0;
  for (int i = 0; i < 2 * per_thread; ++i) {
    if (!started[i]) continue;
    ++sessions;
    ASSERT_TRUE(streams[i]->wait_end(120s)) << "session " << i << " never ended";
  }
  std::this_thread::sleep_for(200ms);
  sampling = false;
  sampler.join();
  for (int i = 0; i < 2 * per_thread; ++i) {
    if (!started[i]) continue;
    EXPECT_EQ(streams[i]->of_kind("end").size(), 1u) << "session " << i;
    EXPECT_EQ(streams[i]->texts().back(), R"({"kind":"end"})") << "session " << i;
  }
  std::printf("%d sessions; peak %ld threads (%ld before), peak RSS %ld kB (%ld kB before)\n", sessions, peak_threads,
              threads_before, peak_rss, rss_before);
  RecordProperty("peak_threads", std::to_string(peak_threads));
  RecordProperty("peak_rss_kb", std::to_string(peak_rss));
  EXPECT_GT(sessions, 2 * per_thread / 2);
  // One recogniser state and one pass at a time: a few session threads at once and the memory
  // of one state (each session with a state of its own took 600 MB here, 2.7 GB with small.en).
  // The engine joins each session's threads before it starts the next, so they never outlive
  // their session, however slowly threads end: 13 or 14 at the peak with AddressSanitizer or
  // without, at a load of 6 to 13; 20 at a load of 40. The pile-up this guards against reached
  // hundreds.
  constexpr long kAllowedThreads = 48;
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed memory in its quarantine (up to 256 MB), so the resident size
  // says more about it than about the sessions: allow for that.
  constexpr long kAllowedKb = (200 + 256) * 1024;
#else
  constexpr long kAllowedKb = 200 * 1024;
#endif
  EXPECT_LE(peak_threads - threads_before, kAllowedThreads);
  EXPECT_LE(peak_rss - rss_before, kAllowedKb);
}

// Without a data folder the models folder lies in the shared temporary folder: a model there
// counts only while the folder is ours alone. Another user's folder (told through the owner the
// engine expects, so that the case runs as any user, root too) or one that others can write to
// holds no model for the status, and the start refuses it.
TEST_F(Engine, AModelsFolderInTheSharedTemporaryFolderMustBeOursAlone) {
  install_model();
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.001f));
  const uid_t me = ::geteuid(), someone_else = ::geteuid() + 1;
  const std::string theirs = fmt::format("{} belongs to another user", models_.string());
  const std::string shared = fmt::format("{} can be written by other users", models_.string());
  struct Case {
    mode_t mode;
    uid_t owner;
    std::string refusal;  // empty: the model is used
  } cases[] = {
      {0700, me, ""},     {0755, me, ""},     {0700, someone_else, theirs}, {0777, someone_else, theirs},
      {0777, me, shared}, {0770, me, shared}, {0702, me, shared},
  };
  for (const auto& c : cases) {
    fs::permissions(models_, static_cast<fs::perms>(c.mode));
    de::Dictation engine(models_, true, c.owner);
    Stream stream;
    auto started = engine.start(stream.sink());
    if (c.refusal.empty()) {
      EXPECT_TRUE(engine.status().model_installed) << std::oct << c.mode;
      ASSERT_TRUE(started.has_value()) << std::oct << c.mode << ": " << started.error().text();
      engine.stop();
      EXPECT_TRUE(stream.wait_end(30s));
    } else {
      EXPECT_FALSE(engine.status().model_installed) << std::oct << c.mode;
      ASSERT_FALSE(started.has_value()) << std::oct << c.mode;
      EXPECT_EQ(started.error().text(), c.refusal);
      EXPECT_TRUE(stream.texts().empty());
    }
  }
  // A data folder's models folder is not checked.
  fs::permissions(models_, static_cast<fs::perms>(0777));
  EXPECT_TRUE(de::Dictation(models_, false, someone_else).status().model_installed);
  fs::permissions(models_, static_cast<fs::perms>(0700));
  // As root the folder can really be another user's; the engine expects its own user then.
  if (me == 0) {
    ASSERT_EQ(::chown(models_.c_str(), 65534, 65534), 0);
    de::Dictation engine(models_, true);
    EXPECT_FALSE(engine.status().model_installed);
    Stream stream;
    auto started = engine.start(stream.sink());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(), theirs);
  }
}

// A model file whose header names a weight type that whisper.cpp has none for (a wrong file
// from a download server is enough): the session reports it and ends, and the process lives on.
TEST_F(Engine, AModelOfAnUnknownWeightTypeEndsTheSessionWithAnError) {
  install_model();
  {
    std::fstream file(models_ / "ggml-small.en-q5_1.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4 + 10 * 4);
    const std::int32_t unknown = 5;
    file.write(reinterpret_cast<const char*>(&unknown), sizeof unknown);
  }
  alsa_fixture::Scope scope({}, tone_then_silence(1, 0.1f));
  de::Dictation engine(models_);
  EXPECT_TRUE(engine.status().model_installed);
  Stream stream;
  ASSERT_TRUE(engine.start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_end(30s));
  EXPECT_EQ(stream.of_kind("error"),
            std::vector<std::string>{
                R"({"kind":"error","message":"couldn't load the speech model: the model's weight type is invalid"})"});
  EXPECT_EQ(stream.texts().back(), R"({"kind":"end"})");
  EXPECT_EQ(stream.of_kind("end").size(), 1u);
}

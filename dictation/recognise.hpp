#pragma once
// The recognition thread of a session: loads the speech model once per process, previews the
// growing session buffer with whisper.cpp, commits text at a quiet point once 20 s have piled
// up, and after the stop runs a final pass over the rest.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "dictation/error.hpp"
#include "dictation/pass_gate.hpp"
#include "dictation/session.hpp"

namespace plasketon_dictation::engine {

// A loaded whisper.cpp model, shared by every session and the preload.
struct Model;

// The process-wide model cache: empty until the first successful load, then never emptied.
struct ModelCache {
  std::mutex mutex;
  std::shared_ptr<Model> model;
};

// Returns the cached model, loading it on first use. The cache stays locked for the whole load,
// so concurrent callers wait and the model is loaded at most once.
std::expected<std::shared_ptr<Model>, Error> load_model(ModelCache& cache, const std::filesystem::path& path);

// Fixed sizes, in 16 kHz samples.
inline constexpr std::size_t partial_step = 9600;        // 0.6 s of new audio per partial pass
inline constexpr std::size_t commit_threshold = 320000;  // 20 s
inline constexpr std::size_t commit_window = 64000;      // the last 4 s
inline constexpr std::size_t shortest_pass = 17600;      // 1.1 s
inline constexpr float speech_rms = 0.006f;

// The samples without their silent edges (20 ms frames below the speech level), keeping 250 ms
// on each side; empty when no frame holds speech.
std::span<const float> trim(std::span<const float> samples);
// b when a is empty, a when b is empty, else a, one space, b.
std::string join(const std::string& a, const std::string& b);
// Whether any 100 ms chunk reaches the speech level.
bool has_speech(std::span<const float> samples);
// Where a commit cuts samples (at least commit_window of them): the middle of the quietest
// 100 ms frame of the last 4 s, the earliest of equally quiet frames.
std::size_t commit_cut(std::span<const float> samples);
// One segment's text made fit to show: invalid UTF-8 replaced, bracketed tags and
// parenthesised words removed, white space collapsed to single spaces.
std::string clean_segment(std::string_view text);
// clamp(floor(n / 320), 192, 1436) + 64
int audio_context(std::size_t samples);
// floor(n / 2000) + 16
int max_tokens(std::size_t samples);
// Recogniser threads for p processors (0: unknown): 4 when unknown, 1 below 3, else min(p - 2, 8).
int thread_count(unsigned processors);
// The processors this process may run on, or 0 when that cannot be told.
unsigned available_processors();

// One full recognition pass over samples with an audio context (0: the model's full context);
// an abort flag, when given, stops the pass once it is set.
using Pass = std::function<std::expected<std::string, Error>(std::span<const float> samples, int audio_ctx,
                                                             const std::atomic<bool>* abort)>;

// The causes of a pass that the stop flag ended (or kept from starting), and of a final pass
// crowded out while it waited for its turn.
inline constexpr const char* stopped = "the pass was stopped";
inline constexpr const char* gave_up = "the recogniser was busy";

class Transcriber {
 public:
  // Passes run through `run`; with a gate, one at a time with every other transcriber's.
  explicit Transcriber(Pass run, std::shared_ptr<PassGate> gate = nullptr)
      : run_(std::move(run)), gate_(std::move(gate)) {}

  // A transcriber over the shared model, its recogniser state and its gate.
  static std::expected<Transcriber, Error> create(std::shared_ptr<Model> model);

  // Partial passes every 0.6 s of new audio, commits past 20 s; returns once stop is set.
  void preview(const std::atomic<bool>& stop, SessionBuffer& buffer, const EventSink& sink);
  // Speech gate, padding, audio context and the retry with the full context around one pass,
  // all in one turn of the gate. Waiting for the turn ends without a pass once give_up (or,
  // when there is none, abort) is set.
  std::expected<std::string, Error> decode(std::span<const float> samples, const std::atomic<bool>* abort,
                                           const std::atomic<bool>* give_up = nullptr);
  std::expected<std::string, Error> run(std::span<const float> samples, int audio_ctx, const std::atomic<bool>* abort) {
    return run_(samples, audio_ctx, abort);
  }

  const std::string& committed() const { return committed_; }
  // The text of the last partial pass since the last commit.
  const std::string& last_partial() const { return last_partial_; }
  const std::shared_ptr<PassGate>& gate() const { return gate_; }

 private:
  std::string committed_;
  std::string last_partial_;
  Pass run_;
  std::shared_ptr<PassGate> gate_;
};

// The recognition thread's body. Sends "text" messages while previewing, then, once the
// microphone's capture has ended (waited for with a bound), the final "text" (or an "error"),
// the microphone's failure if it had one, and "end", always last. The microphone thread itself
// is its session's to join.
void recognise(std::shared_ptr<ModelCache> cache, std::filesystem::path model_path, EventSink sink, StopFlag stop,
               std::future<CaptureEnd> capture_end, std::shared_ptr<SessionBuffer> buffer);

// How long the recognition thread waits for the microphone's capture to end after the stop.
inline constexpr std::chrono::milliseconds capture_end_wait{2000};

}  // namespace plasketon_dictation::engine

/*
 * Runs a dictation session's speech recognition with whisper.cpp. load_model checks the model file
 * and loads it once into a shared cache. Transcriber::create attaches the one recogniser state
 * that every session shares, and each pass waits for a turn of the PassGate before using it.
 * recognise loads the model, then preview polls the growing SessionBuffer: it shows partial text
 * and, once the buffer passes commit_threshold, commits the text before a quiet cut. When the
 * capture ends, one final pass decodes whatever audio remains.
 */
#include "dictation/recognise.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "dictation/model_check.hpp"
#include "dictation/resample.hpp"

namespace plasketon_dictation::engine {

// The model with the one recogniser state that every session's passes use in turn: passes run
// one at a time (the gate), so one state is all the working memory recognition needs.
struct Model {
  explicit Model(whisper_context* context) : context(context) {}
  // The state is freed before the context it was made from.
  ~Model() {
    if (state) whisper_free_state(state);
    whisper_free(context);
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  whisper_context* context;
  // Shared, so a Transcriber keeps the gate and can queue final passes through it.
  std::shared_ptr<PassGate> gate = std::make_shared<PassGate>();
  // Guards only the creation of state in Transcriber::create; passes are kept apart by the gate.
  std::mutex state_mutex;
  whisper_state* state = nullptr;  // made by the first session, used only with a turn of the gate
};

namespace {

// ---- whisper.cpp ---------------------------------------------------------------------------

void silence_whisper_logs() {
  // The discard callbacks are installed once per process, by whichever load comes first.
  static std::once_flag once;
  std::call_once(once, [] {
    const auto discard = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

// Maps whisper_full's negative return codes to text; any other code is reported with its number.
std::string pass_failure(int code) {
  switch (code) {
    case -2: return "the audio couldn't be turned into a spectrogram";
    case -3: return "the language couldn't be detected";
    case -5: return "the audio context is larger than the model's";
    case -6: return "the audio encoder failed";
    case -7: return "the decoder's memory couldn't be set up";
    case -8:
    case -9: return "the text decoder failed";
    default: return fmt::format("the recogniser stopped with code {}", code);
  }
}

std::expected<std::string, Error> whisper_pass(Model& model, std::span<const float> samples, int audio_ctx,
                                               const std::atomic<bool>* abort) {
  // Greedy decoding with one candidate per step.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = thread_count(available_processors());
  params.language = "en";
  // Each pass stands alone: text from earlier passes is never fed back as a prompt.
  params.no_context = true;
  params.no_timestamps = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.max_tokens = max_tokens(samples.size());
  params.audio_ctx = audio_ctx;
  params.suppress_blank = true;
  params.suppress_nst = true;
  // A pass that can be aborted (a preview) gets no temperature fallback, so it decodes once;
  // commit and final passes may retry at temperatures 0.4 higher each time.
  params.temperature_inc = abort ? 0.0f : 0.4f;
  if (abort) {
    // The decoder asks the abort callback between steps; the encoder only looks before it
    // starts, through the encoder-begin callback.
    params.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    // The callbacks take a void pointer but only ever load the flag.
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(abort);
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* flag) {
      // Returning false skips the encoder when the flag is already set.
      return !static_cast<const std::atomic<bool>*>(flag)->load();
    };
    params.encoder_begin_callback_user_data = const_cast<std::atomic<bool>*>(abort);
  }

  int code = 0;
  // An exception from whisper.cpp becomes a Recognition error instead of escaping the recognition
  // thread.
  try {
    code =
        whisper_full_with_state(model.context, model.state, params, samples.data(), static_cast<int>(samples.size()));
  } catch (const std::exception& e) {
    return std::unexpected(make_error(ErrorKind::Recognition, e.what()));
  }
  if (code != 0) return std::unexpected(make_error(ErrorKind::Recognition, pass_failure(code)));
  // An abort can end decoding early with code 0, so any text gathered is reported as stopped, not
  // as a result.
  if (abort && abort->load()) return std::unexpected(make_error(ErrorKind::Recognition, stopped));

  std::string text;
  const int segments = whisper_full_n_segments_from_state(model.state);
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(model.state, i);
    if (!segment) return std::unexpected(make_error(ErrorKind::Recogniser, fmt::format("segment {} has no text", i)));
    text = join(text, clean_segment(segment));
  }
  return text;
}

}  // namespace

// ---- public helpers ------------------------------------------------------------------------

std::span<const float> trim(std::span<const float> samples) {
  // Frames of 320 samples (20 ms at whisper's 16 kHz) and a margin of 4000 samples (0.25 s). If
  // speech frames run from 10 to 20, begin is 0 (3200 is less than 4000) and end is 21*320+4000 =
  // 10720, cut down to the buffer's size.
  constexpr std::size_t frame = 320, margin = 4000;
  std::optional<std::size_t> first, last;
  for (std::size_t index = 0; index * frame < samples.size(); ++index) {
    const auto part = samples.subspan(index * frame, std::min(frame, samples.size() - index * frame));
    if (rms(part) >= speech_rms) {
      if (!first) first = index;
      last = index;
    }
  }
  // No frame reaches speech_rms: an empty span.
  if (!first) return {};
  const std::size_t begin = frame * *first > margin ? frame * *first - margin : 0;
  const std::size_t end = std::min(frame * (*last + 1) + margin, samples.size());
  return samples.subspan(begin, end - begin);
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

bool has_speech(std::span<const float> samples) {
  // A single 1600-sample chunk at or above speech_rms is enough; an empty span has none.
  constexpr std::size_t chunk = 1600;
  for (std::size_t start = 0; start < samples.size(); start += chunk) {
    if (rms(samples.subspan(start, std::min(chunk, samples.size() - start))) >= speech_rms) return true;
  }
  return false;
}

std::size_t commit_cut(std::span<const float> samples) {
  constexpr std::size_t frame = 1600, hop = 800;
  // Expects at least commit_window samples, and the window must hold 77*800+1600 = 63200 of them
  // for the last frame.
  const std::size_t base = samples.size() - commit_window;
  const auto window = samples.subspan(base, commit_window);
  std::size_t best_offset = 0;
  float best = 0.0f;
  constexpr std::size_t frames = 78;  // offsets 0 to 61600
  for (std::size_t offset = 0; offset < frames * hop; offset += hop) {
    const float value = rms(window.subspan(offset, frame));
    // Strict less-than keeps the earliest of equally quiet frames.
    if (offset == 0 || value < best) {
      best = value;
      best_offset = offset;
    }
  }
  // Adding hop (half a frame) cuts in the middle of the quietest frame.
  return base + best_offset + hop;
}

// Drops text inside parentheses or square brackets, then collapses whitespace. For example,
// "[BLANK_AUDIO] hello (laughs)  world" gives "hello world".
std::string clean_segment(std::string_view raw) {
  const std::string text = plasketon_core::utf8::lossy(raw);
  // Brackets are ASCII, so the bytes can be walked: no byte of a longer character is one.
  std::string kept;
  int depth = 0;
  for (char c : text) {
    // Both kinds share one depth, so "(a]" also closes. A closing bracket at depth 0 is kept as
    // text.
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept += c;
    }
  }
  std::string out;
  // Rejoins the words that utf8::words finds with single spaces.
  for (const auto word : plasketon_core::utf8::words(kept)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// One audio position per 320 samples, clamped to 192..1436 and padded by 64, so the result lies in
// 256..1500. 5 s (80000 samples) gives 250+64 = 314; 30 s gives 1436+64 = 1500.
int audio_context(std::size_t samples) {
  const auto frames = static_cast<long long>(samples / 320);
  return static_cast<int>(std::clamp<long long>(frames, 192, 1436) + 64);
}

// One token per 2000 samples plus 16: 5 s (80000 samples) allows 56.
int max_tokens(std::size_t samples) { return static_cast<int>(samples / 2000) + 16; }

// Leaves two processors free, up to 8 threads: 6 processors give 4, and 1 or 2 give 1. An unknown
// count (0) gives 4.
int thread_count(unsigned processors) {
  if (processors == 0) return 4;
  if (processors < 3) return 1;
  return static_cast<int>(std::min(processors - 2, 8u));
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the CPUs this process may run on; a failure reports 0.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

std::expected<std::shared_ptr<Model>, Error> load_model(ModelCache& cache, const std::filesystem::path& path) {
  // The cache lock is held for the whole load, so sessions that start together load once. A failed
  // load leaves the cache empty, and the next session tries again.
  std::lock_guard lock(cache.mutex);
  if (cache.model) return cache.model;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(make_error(ErrorKind::ModelMissing));
  silence_whisper_logs();
  // Within the memory the machine has free now: a model that needs more is refused before
  // whisper.cpp allocates any of it.
  if (auto checked = model::check_model_file(path, model::memory_for_loading()); !checked)
    return std::unexpected(make_error(ErrorKind::ModelLoad, checked.error()));

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  whisper_context* context = nullptr;
  try {
    // No state is made here; the first Transcriber::create makes the single shared one.
    context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception& e) {
    return std::unexpected(make_error(ErrorKind::ModelLoad, e.what()));
  }
  if (!context) return std::unexpected(make_error(ErrorKind::ModelLoad, "whisper.cpp couldn't read the model file"));
  cache.model = std::make_shared<Model>(context);
  return cache.model;
}

std::expected<Transcriber, Error> Transcriber::create(std::shared_ptr<Model> model) {
  {
    std::lock_guard lock(model->state_mutex);
    // A failed creation leaves state null, so a later create tries again.
    if (!model->state) {
      try {
        model->state = whisper_init_state(model->context);
      } catch (const std::exception& e) {
        return std::unexpected(
            make_error(ErrorKind::Recogniser, fmt::format("couldn't set up the recogniser: {}", e.what())));
      }
      if (!model->state) return std::unexpected(make_error(ErrorKind::Recogniser, "couldn't set up the recogniser"));
    }
  }
  // Copied before the model pointer is moved into the pass function.
  auto gate = model->gate;
  return Transcriber(
      [model = std::move(model)](std::span<const float> samples, int audio_ctx, const std::atomic<bool>* abort) {
        return whisper_pass(*model, samples, audio_ctx, abort);
      },
      std::move(gate));
}

std::expected<std::string, Error> Transcriber::decode(std::span<const float> samples, const std::atomic<bool>* abort,
                                                      const std::atomic<bool>* give_up) {
  // Silent audio returns empty text without waiting for a turn.
  if (!has_speech(samples)) return std::string();
  // The wait gives up on give_up when one is passed, else on abort. Without a gate the pass runs
  // at once.
  std::optional<PassGate::Turn> turn = gate_ ? gate_->enter(give_up ? give_up : abort) : std::nullopt;
  if (gate_ && !turn) return std::unexpected(make_error(ErrorKind::Recognition, give_up ? gave_up : stopped));
  std::vector<float> padded;
  // Short audio is padded with silence to shortest_pass, so the token budget never falls below
  // what shortest_text_context allows for.
  if (samples.size() < shortest_pass) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(shortest_pass, 0.0f);
    samples = padded;
  }
  const std::size_t n = samples.size();
  auto result = run(samples, audio_context(n), abort);
  // A failed final or commit pass on audio shorter than the full context is retried once with
  // audio_ctx 0 (the model's own context), still within the same turn.
  if (!result && !abort && n / 320 < 1436) result = run(samples, 0, nullptr);
  return result;
}

void Transcriber::preview(const std::atomic<bool>& stop, SessionBuffer& buffer, const EventSink& sink) {
  if (stop.load()) return;
  std::size_t last = 0;
  std::vector<float> copy;
  while (true) {
    std::size_t length;
    {
      std::lock_guard lock(buffer.mutex);
      length = buffer.samples.size();
    }
    // Polls every 20 ms until partial_step new samples have arrived since the last pass.
    if (length < last + partial_step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      {
        std::lock_guard lock(buffer.mutex);
        // Decodes a copy, so the capture can keep appending while the pass runs.
        copy = buffer.samples;
      }
      const std::size_t n = copy.size();
      last = n;
      if (n < commit_threshold) {
        // Audio without speech gives no preview at all; the final pass still reports.
        const auto audio = trim(copy);
        if (has_speech(audio)) {
          if (auto text = decode(audio, &stop)) {
            last_partial_ = *text;
            sink(Event::text(committed_, std::move(*text)));
          }
        }
      } else {
        const std::size_t cut = commit_cut(copy);
        // The commit pass can't be aborted, so committed text is complete. If it fails, its audio
        // is committed as empty text.
        auto text = decode(trim(std::span<const float>(copy).first(cut)), nullptr);
        {
          std::lock_guard lock(buffer.mutex);
          // Only the cut prefix is removed; samples appended since the copy stay.
          buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        committed_ = join(committed_, text ? *text : std::string());
        last_partial_.clear();
        // With last at 0, the next loop previews the rest right away once it holds partial_step
        // samples.
        last = 0;
      }
    }
    if (stop.load()) return;
  }
}

void recognise(std::shared_ptr<ModelCache> cache, std::filesystem::path model_path, EventSink sink, StopFlag stop,
               std::future<CaptureEnd> capture_end, std::shared_ptr<SessionBuffer> buffer) {
  name_this_thread("dictation-whisper");
  // The capture tells its end once its last audio is in the buffer; closing the device comes
  // after and is not waited for here. A microphone thread that never tells is given up on.
  const auto finish_microphone = [&]() -> CaptureEnd {
    CaptureEnd failure;
    if (capture_end.valid() && capture_end.wait_for(capture_end_wait) == std::future_status::ready) {
      try {
        failure = capture_end.get();
      } catch (const std::future_error&) {
        // The thread ended without telling: nothing more to know.
      }
    }
    return failure;
  };
  const auto fail = [&](const Error& error) {
    sink(Event::error(error.text()));
    // Sets stop so the capture stops before the end is reported.
    stop->store(true);
    finish_microphone();
    sink(Event::end());
  };

  auto model = load_model(*cache, model_path);
  if (!model) return fail(model.error());
  auto transcriber = Transcriber::create(std::move(*model));
  if (!transcriber) return fail(transcriber.error());

  transcriber->preview(*stop, *buffer, sink);

  // preview returns only once stop is set.
  const auto microphone_failure = finish_microphone();
  std::vector<float> rest;
  {
    std::lock_guard lock(buffer->mutex);
    // Takes every remaining sample for the final pass, leaving the buffer empty.
    rest.swap(buffer->samples);
  }
  // The final pass waits for its turn; crowded out by newer sessions' final passes, it gives
  // up and the session ends with what its last preview showed.
  const auto crowded_out = transcriber->gate() ? transcriber->gate()->queue_final() : nullptr;
  auto text = transcriber->decode(trim(rest), nullptr, crowded_out.get());
  if (crowded_out) {
    transcriber->gate()->leave_queue(crowded_out);
    // Crowded out by newer final passes: the session ends with its last preview's text.
    if (!text && crowded_out->load()) text = transcriber->last_partial();
  }
  // The final text is everything committed plus the last pass's text.
  if (text) sink(Event::text(join(transcriber->committed(), *text), ""));
  // One error at most: a failed microphone is the cause of whatever else went wrong.
  if (microphone_failure) {
    sink(Event::error(microphone_failure->text()));
  } else if (!text) {
    sink(Event::error(text.error().text()));
  }
  sink(Event::end());
}

}  // namespace plasketon_dictation::engine

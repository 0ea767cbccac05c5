#include "dictation/recognise.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "dictation/resample.hpp"

namespace plasketon_dictation::engine {

struct Model {
  explicit Model(whisper_context* context) : context(context) {}
  ~Model() { whisper_free(context); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  whisper_context* context;
};

namespace {

// ---- text ----------------------------------------------------------------------------------

// Walks UTF-8 text code point by code point; each invalid sequence (its longest valid prefix,
// at least one byte) comes out as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      f(static_cast<char32_t>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      f(U'\uFFFD');
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < length && i + k < text.size(); ++k) {
      const unsigned char c = byte(i + k);
      if (c < low || c > high) break;
      low = 0x80, high = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k == length) {
      f(cp);
    } else {
      f(U'\uFFFD');
    }
    i += k;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// ---- whisper.cpp ---------------------------------------------------------------------------

void silence_whisper_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto discard = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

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

struct State {
  explicit State(whisper_state* state) : state(state) {}
  ~State() { whisper_free_state(state); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  whisper_state* state;
};

std::expected<std::string, Error> whisper_pass(Model& model, State& state, std::span<const float> samples,
                                               int audio_ctx, const std::atomic<bool>* abort) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = thread_count(available_processors());
  params.language = "en";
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
  params.temperature_inc = abort ? 0.0f : 0.4f;
  if (abort) {
    // The decoder asks the abort callback between steps; the encoder only looks before it
    // starts, through the encoder-begin callback.
    params.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(abort);
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* flag) {
      return !static_cast<const std::atomic<bool>*>(flag)->load();
    };
    params.encoder_begin_callback_user_data = const_cast<std::atomic<bool>*>(abort);
  }

  int code = 0;
  try {
    code = whisper_full_with_state(model.context, state.state, params, samples.data(),
                                   static_cast<int>(samples.size()));
  } catch (const std::exception& e) {
    return std::unexpected(make_error(ErrorKind::Recognition, e.what()));
  }
  if (code != 0) return std::unexpected(make_error(ErrorKind::Recognition, pass_failure(code)));
  if (abort && abort->load()) return std::unexpected(make_error(ErrorKind::Recognition, "the pass was stopped"));

  std::string text;
  const int segments = whisper_full_n_segments_from_state(state.state);
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.state, i);
    if (!segment) return std::unexpected(make_error(ErrorKind::Recogniser, fmt::format("segment {} has no text", i)));
    text = join(text, clean_segment(segment));
  }
  return text;
}

// ---- model file check ----------------------------------------------------------------------

class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(path, ec);
    if (ec) size_ = 0;
  }
  bool open() const { return in_.is_open(); }
  std::uint64_t left() const { return size_ - offset_; }
  bool at_end() const { return offset_ == size_; }

  bool i32(std::int32_t& value) { return bytes(&value, sizeof value); }
  bool u32(std::uint32_t& value) { return bytes(&value, sizeof value); }
  bool bytes(void* data, std::size_t count) {
    if (count > left()) return false;
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    if (!in_) return false;
    offset_ += count;
    return true;
  }
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    if (!in_) return false;
    offset_ += count;
    return true;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace

// ---- public helpers ------------------------------------------------------------------------

std::span<const float> trim(std::span<const float> samples) {
  constexpr std::size_t frame = 320, margin = 4000;
  std::optional<std::size_t> first, last;
  for (std::size_t index = 0; index * frame < samples.size(); ++index) {
    const auto part = samples.subspan(index * frame, std::min(frame, samples.size() - index * frame));
    if (rms(part) >= speech_rms) {
      if (!first) first = index;
      last = index;
    }
  }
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
  constexpr std::size_t chunk = 1600;
  for (std::size_t start = 0; start < samples.size(); start += chunk) {
    if (rms(samples.subspan(start, std::min(chunk, samples.size() - start))) >= speech_rms) return true;
  }
  return false;
}

std::size_t commit_cut(std::span<const float> samples) {
  constexpr std::size_t frame = 1600, hop = 800;
  const std::size_t base = samples.size() - commit_window;
  const auto window = samples.subspan(base, commit_window);
  std::size_t best_offset = 0;
  float best = 0.0f;
  constexpr std::size_t frames = 78;  // offsets 0 to 61600
  for (std::size_t offset = 0; offset < frames * hop; offset += hop) {
    const float value = rms(window.subspan(offset, frame));
    if (offset == 0 || value < best) {
      best = value;
      best_offset = offset;
    }
  }
  return base + best_offset + hop;
}

std::string clean_segment(std::string_view raw) {
  std::string text;
  for_each_code_point(raw, [&](char32_t cp) { append_utf8(text, cp); });

  std::string kept;
  int depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept += c;
    }
  }

  std::string out, word;
  for_each_code_point(kept, [&](char32_t cp) {
    if (is_white_space(cp)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
    } else {
      append_utf8(word, cp);
    }
  });
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

int audio_context(std::size_t samples) {
  const auto frames = static_cast<long long>(samples / 320);
  return static_cast<int>(std::clamp<long long>(frames, 192, 1436) + 64);
}

int max_tokens(std::size_t samples) { return static_cast<int>(samples / 2000) + 16; }

int thread_count(unsigned processors) {
  if (processors == 0) return 4;
  if (processors < 3) return 1;
  return static_cast<int>(std::min(processors - 2, 8u));
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

std::expected<void, std::string> check_model_file(const std::filesystem::path& path) {
  Reader in(path);
  if (!in.open()) return std::unexpected(std::string("the file can't be opened"));
  const auto truncated = [] { return std::unexpected(std::string("the file is cut short")); };

  std::uint32_t magic = 0;
  if (!in.u32(magic)) return truncated();
  if (magic != 0x67676d6c) return std::unexpected(std::string("the file isn't a whisper model"));

  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
  // n_text_state, n_text_head, n_text_layer, n_mels, ftype
  std::int32_t h[11];
  for (auto& value : h)
    if (!in.i32(value)) return truncated();
  const auto bad = [](std::string_view what) { return std::unexpected(fmt::format("the model's {} is invalid", what)); };
  if (h[0] < 51864 || h[0] > 52000) return bad("vocabulary size");
  if (h[1] != 1500) return bad("audio context");
  if (h[2] <= 0 || h[2] > 8192 || h[2] != h[6]) return bad("width");
  if (h[3] <= 0 || h[2] % h[3] != 0 || h[7] <= 0 || h[6] % h[7] != 0) return bad("head count");
  if (h[4] <= 0 || h[4] > 128 || h[8] <= 0 || h[8] > 128) return bad("layer count");
  if (h[5] <= 0 || h[5] > 4096) return bad("text context");
  if (h[9] != 80 && h[9] != 128) return bad("mel band count");
  if (h[10] < 0 || ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(h[10] % 1000)) == GGML_TYPE_COUNT)
    return bad("weight type");
  // With all-32-bit weights whisper.cpp builds 32-bit convolutions, which its CPU code cannot
  // run (it aborts the process at the first pass).
  if (h[10] % 1000 == 0) return std::unexpected(std::string("models with 32-bit weights can't be run"));

  std::int32_t n_mel = 0, n_fft = 0;
  if (!in.i32(n_mel) || !in.i32(n_fft)) return truncated();
  if (n_mel != h[9] || n_fft != 201) return bad("mel filter shape");
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * n_fft * sizeof(float))) return truncated();

  std::int32_t words = 0;
  if (!in.i32(words)) return truncated();
  if (words < 0 || words > h[0]) return bad("vocabulary size");
  bool has_space = false;
  for (std::int32_t i = 0; i < words; ++i) {
    std::uint32_t length = 0;
    if (!in.u32(length)) return truncated();
    if (length == 1) {
      char c = 0;
      if (!in.bytes(&c, 1)) return truncated();
      has_space = has_space || c == ' ';
    } else if (!in.skip(length)) {
      return truncated();
    }
  }
  if (!has_space) return std::unexpected(std::string("the model's vocabulary has no space token"));

  int tensors = 0;
  while (!in.at_end()) {
    std::int32_t dims = 0, name_length = 0, type = 0;
    if (!in.i32(dims) || !in.i32(name_length) || !in.i32(type)) return truncated();
    if (dims < 1 || dims > 4 || name_length < 1 || name_length > 256) return bad("tensor record");
    if (type < 0 || type >= GGML_TYPE_COUNT || ggml_type_size(static_cast<ggml_type>(type)) == 0 ||
        ggml_blck_size(static_cast<ggml_type>(type)) <= 0)
      return bad("tensor type");
    std::int64_t ne[4] = {1, 1, 1, 1};
    std::int64_t elements = 1;
    for (int d = 0; d < dims; ++d) {
      std::int32_t value = 0;
      if (!in.i32(value)) return truncated();
      if (value <= 0) return bad("tensor shape");
      ne[d] = value;
      elements *= value;
      if (elements > INT32_MAX) return bad("tensor shape");
    }
    if (ne[0] % ggml_blck_size(static_cast<ggml_type>(type)) != 0) return bad("tensor shape");
    if (!in.skip(static_cast<std::uint64_t>(name_length))) return truncated();
    const std::uint64_t data =
        ggml_row_size(static_cast<ggml_type>(type), ne[0]) * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
    if (!in.skip(data)) return truncated();
    ++tensors;
  }
  if (tensors == 0) return std::unexpected(std::string("the model has no weights"));
  return {};
}

std::expected<std::shared_ptr<Model>, Error> load_model(ModelCache& cache, const std::filesystem::path& path) {
  std::lock_guard lock(cache.mutex);
  if (cache.model) return cache.model;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(make_error(ErrorKind::ModelMissing));
  silence_whisper_logs();
  if (auto checked = check_model_file(path); !checked)
    return std::unexpected(make_error(ErrorKind::ModelLoad, checked.error()));

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  whisper_context* context = nullptr;
  try {
    context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception& e) {
    return std::unexpected(make_error(ErrorKind::ModelLoad, e.what()));
  }
  if (!context) return std::unexpected(make_error(ErrorKind::ModelLoad, "whisper.cpp couldn't read the model file"));
  cache.model = std::make_shared<Model>(context);
  return cache.model;
}

std::expected<Transcriber, Error> Transcriber::create(std::shared_ptr<Model> model) {
  whisper_state* raw = nullptr;
  try {
    raw = whisper_init_state(model->context);
  } catch (const std::exception& e) {
    return std::unexpected(make_error(ErrorKind::Recogniser, fmt::format("couldn't set up the recogniser: {}", e.what())));
  }
  if (!raw) return std::unexpected(make_error(ErrorKind::Recogniser, "couldn't set up the recogniser"));
  auto state = std::make_shared<State>(raw);
  return Transcriber([model = std::move(model), state](std::span<const float> samples, int audio_ctx,
                                                       const std::atomic<bool>* abort) {
    return whisper_pass(*model, *state, samples, audio_ctx, abort);
  });
}

std::expected<std::string, Error> Transcriber::decode(std::span<const float> samples, const std::atomic<bool>* abort) {
  if (!has_speech(samples)) return std::string();
  std::vector<float> padded;
  if (samples.size() < shortest_pass) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(shortest_pass, 0.0f);
    samples = padded;
  }
  const std::size_t n = samples.size();
  auto result = run(samples, audio_context(n), abort);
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
    if (length < last + partial_step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      {
        std::lock_guard lock(buffer.mutex);
        copy = buffer.samples;
      }
      const std::size_t n = copy.size();
      last = n;
      if (n < commit_threshold) {
        // Audio without speech gives no preview at all; the final pass still reports.
        const auto audio = trim(copy);
        if (has_speech(audio)) {
          if (auto text = decode(audio, &stop)) sink(Event::text(committed_, std::move(*text)));
        }
      } else {
        const std::size_t cut = commit_cut(copy);
        auto text = decode(trim(std::span<const float>(copy).first(cut)), nullptr);
        {
          std::lock_guard lock(buffer.mutex);
          buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        committed_ = join(committed_, text ? *text : std::string());
        last = 0;
      }
    }
    if (stop.load()) return;
  }
}

void recognise(std::shared_ptr<ModelCache> cache, std::filesystem::path model_path, EventSink sink, StopFlag stop,
               std::thread microphone, std::shared_ptr<SessionBuffer> buffer) {
  name_this_thread("dictation-whisper");
  const auto finish_microphone = [&] {
    if (microphone.joinable()) microphone.join();
  };
  const auto fail = [&](const Error& error) {
    sink(Event::error(error.text()));
    stop->store(true);
    finish_microphone();
    sink(Event::end());
  };

  auto model = load_model(*cache, model_path);
  if (!model) return fail(model.error());
  auto transcriber = Transcriber::create(std::move(*model));
  if (!transcriber) return fail(transcriber.error());

  transcriber->preview(*stop, *buffer, sink);

  finish_microphone();
  std::vector<float> rest;
  {
    std::lock_guard lock(buffer->mutex);
    rest.swap(buffer->samples);
  }
  auto text = transcriber->decode(trim(rest), nullptr);
  if (text) {
    sink(Event::text(join(transcriber->committed(), *text), ""));
  } else {
    sink(Event::error(text.error().text()));
  }
  sink(Event::end());
}

}  // namespace plasketon_dictation::engine

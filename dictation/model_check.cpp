#include "dictation/model_check.hpp"

#include <fmt/format.h>
#include <ggml.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "dictation/recognise.hpp"

namespace plasketon_dictation::model {

namespace fs = std::filesystem;

namespace {

// The model's bytes read front to back, from a file or from memory; nothing is read past the end.
class FileSource {
 public:
  explicit FileSource(const fs::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = fs::file_size(path, ec);
    if (ec) size_ = 0;
  }
  bool open() const { return in_.is_open(); }
  std::uint64_t left() const { return size_ - offset_; }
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

class MemorySource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t left() const { return bytes_.size() - offset_; }
  bool bytes(void* data, std::size_t count) {
    if (count > left()) return false;
    std::memcpy(data, bytes_.data() + offset_, count);
    offset_ += count;
    return true;
  }
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    offset_ += count;
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t offset_ = 0;
};

template <class Source>
bool read_i32(Source& in, std::int32_t& value) {
  return in.bytes(&value, sizeof value);
}

std::unexpected<std::string> why_not(std::string text) { return std::unexpected(std::move(text)); }

// The ggml type of a header's weight-type field (the quantisation version, in the thousands,
// taken off), when whisper.cpp can load it.
std::optional<ggml_type> weight_type(std::int32_t ftype) {
  if (ftype < 0) return std::nullopt;
  // The values whisper.cpp 1.9.1 maps to a ggml weight type; for any other value ggml aborts the
  // process instead of failing the load (4, q4_1 with some 16-bit tensors, and 5 and 6, types
  // that ggml dropped, among them).
  switch (ftype % 1000) {
    case 0: return GGML_TYPE_F32;
    case 1: return GGML_TYPE_F16;
    case 2: return GGML_TYPE_Q4_0;
    case 3: return GGML_TYPE_Q4_1;
    case 7: return GGML_TYPE_Q8_0;
    case 8: return GGML_TYPE_Q5_0;
    case 9: return GGML_TYPE_Q5_1;
    case 10: return GGML_TYPE_Q2_K;
    case 11: return GGML_TYPE_Q3_K;
    case 12: return GGML_TYPE_Q4_K;
    case 13: return GGML_TYPE_Q5_K;
    case 14: return GGML_TYPE_Q6_K;
    case 15: return GGML_TYPE_IQ2_XXS;
    case 16: return GGML_TYPE_IQ2_XS;
    case 17: return GGML_TYPE_IQ3_XXS;
    case 18: return GGML_TYPE_IQ1_S;
    case 19: return GGML_TYPE_IQ4_NL;
    case 20: return GGML_TYPE_IQ3_S;
    case 21: return GGML_TYPE_IQ2_S;
    case 22: return GGML_TYPE_IQ4_XS;
    case 23: return GGML_TYPE_IQ1_M;
    case 24: return GGML_TYPE_BF16;
    case 25: return GGML_TYPE_MXFP4;
    case 26: return GGML_TYPE_NVFP4;
    case 27: return GGML_TYPE_Q1_0;
    default: return std::nullopt;
  }
}

// Bytes in a size people read: megabytes below a gigabyte, else gigabytes with one decimal.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000000000) return fmt::format("{} MB", (bytes + 999999) / 1000000);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

template <class Source>
std::expected<void, std::string> check(Source& in, const MemoryLimit& limit) {
  const auto truncated = [] { return why_not("the file is cut short"); };
  const auto bad = [](std::string_view what) { return why_not(fmt::format("the model's {} is invalid", what)); };

  std::int32_t magic = 0;
  if (!read_i32(in, magic)) return truncated();
  if (magic != 0x67676d6c) return why_not("the file isn't a whisper model");

  Header header;
  for (std::int32_t* value : {&header.n_vocab, &header.n_audio_ctx, &header.n_audio_state, &header.n_audio_head,
                              &header.n_audio_layer, &header.n_text_ctx, &header.n_text_state, &header.n_text_head,
                              &header.n_text_layer, &header.n_mels, &header.ftype})
    if (!read_i32(in, *value)) return truncated();
  const Header& h = header;
  if (h.n_vocab < 51864 || h.n_vocab > 52000) return bad("vocabulary size");
  if (h.n_audio_ctx != 1500) return bad("audio context");
  if (h.n_audio_state <= 0 || h.n_audio_state > 8192 || h.n_audio_state != h.n_text_state) return bad("width");
  if (h.n_audio_head <= 0 || h.n_audio_state % h.n_audio_head != 0 || h.n_text_head <= 0 ||
      h.n_text_state % h.n_text_head != 0)
    return bad("head count");
  if (h.n_audio_layer <= 0 || h.n_audio_layer > 128 || h.n_text_layer <= 0 || h.n_text_layer > 128)
    return bad("layer count");
  if (h.n_text_ctx <= 0 || h.n_text_ctx > 4096) return bad("text context");
  // Fewer text positions than a pass uses: whisper.cpp's batch of the prompt overruns (from a
  // context below the prompt's 2 tokens, 4 with a multilingual vocabulary), or the pass can
  // write less than the shortest pass asks for.
  if (h.n_text_ctx < shortest_text_context())
    return why_not(fmt::format("the model's text context is too short ({} of the {} tokens a pass needs)", h.n_text_ctx,
                               shortest_text_context()));
  if (h.n_mels != 80 && h.n_mels != 128) return bad("mel band count");
  const auto wtype = weight_type(h.ftype);
  if (!wtype) return bad("weight type");
  // whisper.cpp makes its matrices in the weight type, rows as wide as the model: a row must
  // hold whole blocks of it.
  if (h.n_audio_state % ggml_blck_size(*wtype) != 0) return bad("weight type");
  // With all-32-bit weights whisper.cpp builds 32-bit convolutions, which its CPU code cannot
  // run (it aborts the process at the first pass).
  if (h.ftype % 1000 == 0) return why_not("models with 32-bit weights can't be run");
  // whisper.cpp allocates the weights from the header before it reads any of them, and the
  // recogniser state from the header too: an allocation that fails aborts the process, and one
  // that succeeds can take the machine's memory.
  if (const std::uint64_t needed = memory_needed(h); needed > limit.bytes)
    return why_not(fmt::format("the model needs about {} of memory, more than {}", size_text(needed), limit.what));

  std::int32_t n_mel = 0, n_fft = 0;
  if (!read_i32(in, n_mel) || !read_i32(in, n_fft)) return truncated();
  if (n_mel != h.n_mels || n_fft != 201) return bad("mel filter shape");
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float)))
    return truncated();

  std::int32_t words = 0;
  if (!read_i32(in, words)) return truncated();
  if (words < 0 || words > h.n_vocab) return bad("vocabulary size");
  bool has_space = false;
  for (std::int32_t i = 0; i < words; ++i) {
    std::uint32_t length = 0;
    if (!in.bytes(&length, sizeof length)) return truncated();
    if (length == 1) {
      char c = 0;
      if (!in.bytes(&c, 1)) return truncated();
      has_space = has_space || c == ' ';
    } else if (!in.skip(length)) {
      return truncated();
    }
  }
  if (!has_space) return why_not("the model's vocabulary has no space token");

  int tensors = 0;
  while (in.left() > 0) {
    std::int32_t dims = 0, name_length = 0, type = 0;
    if (!read_i32(in, dims) || !read_i32(in, name_length) || !read_i32(in, type)) return truncated();
    if (dims < 1 || dims > 4 || name_length < 1 || name_length > 256) return bad("tensor record");
    // Only types inside ggml's table are looked up in it.
    if (type < 0 || type >= GGML_TYPE_COUNT) return bad("tensor type");
    const auto tensor_type = static_cast<ggml_type>(type);
    if (ggml_type_size(tensor_type) == 0 || ggml_blck_size(tensor_type) <= 0) return bad("tensor type");
    std::int64_t ne[4] = {1, 1, 1, 1};
    std::int64_t elements = 1;
    for (int d = 0; d < dims; ++d) {
      std::int32_t value = 0;
      if (!read_i32(in, value)) return truncated();
      if (value <= 0) return bad("tensor shape");
      ne[d] = value;
      elements *= value;
      if (elements > INT32_MAX) return bad("tensor shape");
    }
    if (ne[0] % ggml_blck_size(tensor_type) != 0) return bad("tensor shape");
    if (!in.skip(static_cast<std::uint64_t>(name_length))) return truncated();
    const std::uint64_t data = ggml_row_size(tensor_type, ne[0]) * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
    if (!in.skip(data)) return truncated();
    ++tensors;
  }
  if (tensors == 0) return why_not("the model has no weights");
  return {};
}

}  // namespace

int shortest_text_context() { return 2 * (engine::max_tokens(engine::shortest_pass) + 4); }

std::uint64_t memory_needed(const Header& h) {
  using U = std::uint64_t;
  const auto wtype = weight_type(h.ftype).value_or(GGML_TYPE_F16);
  const U s = static_cast<U>(h.n_audio_state), audio = static_cast<U>(h.n_audio_ctx),
          text = static_cast<U>(h.n_text_ctx), vocab = static_cast<U>(h.n_vocab), mels = static_cast<U>(h.n_mels),
          audio_layers = static_cast<U>(h.n_audio_layer), text_layers = static_cast<U>(h.n_text_layer),
          audio_heads = static_cast<U>(h.n_audio_head), text_heads = static_cast<U>(h.n_text_head);
  const auto pad = [](U n) { return (n + 255) / 256 * 256; };
  const U audio_pad = pad(audio), text_pad = pad(text);
  // Matrices in the weight type (rows of `width` values), 32-bit vectors, 16-bit convolutions.
  const auto matrix = [&](U width, U rows) {
    return static_cast<U>(ggml_row_size(wtype, static_cast<std::int64_t>(width))) * rows;
  };
  const auto f32 = [](U count) { return 4 * count; };
  const auto f16 = [](U count) { return 2 * count; };

  // The weights, as whisper.cpp makes them from the header: the encoder (positions, two
  // convolutions, final norm, and per layer attention and feed-forward), then the decoder
  // (positions, token embedding, final norm, and per layer self-attention, cross-attention and
  // feed-forward).
  const U encoder = f32(s * audio) + f16(3 * mels * s) + f16(3 * s * s) + f32(4 * s) +
                    audio_layers * (matrix(s, 8 * s) + matrix(4 * s, s) + f32(12 * s));
  const U decoder = f32(s * text) + matrix(s, vocab) + f32(2 * s) +
                    text_layers * (matrix(s, 12 * s) + matrix(4 * s, s) + f32(17 * s));

  // The recogniser state. Its caches hold 16-bit keys and values: the decoder's own over the
  // padded text context, its cross-attention over the padded audio context, and the encoder's.
  const U caches = 2 * f16(s * text_layers * text_pad) + 2 * f16(s * text_layers * audio_pad) + 2 * f16(s * audio_pad);
  // Its four compute buffers, sized once for the largest pass. The convolutions: the mel input,
  // both unfolded inputs and both outputs with their sums.
  const U convolution = f32(mels * 2 * audio) + f16(3 * mels * 2 * audio) + 2 * f32(s * 2 * audio) +
                        f16(3 * s * audio) + 2 * f32(s * audio);
  // The encoder: one layer's attention scores over the whole audio context for every head (the
  // softmax works in place), and that layer's other activations, the feed-forward's four-fold
  // width among them.
  const U encoding = f32(audio * audio * audio_heads) + 8 * f32(s * audio);
  const U cross = 3 * f32(s * audio);
  // The decoder, for as many tokens as the text context holds: the self-attention scores and
  // the cross-attention scores of every head, the logits of every token, the attention mask and
  // the activations.
  const U decoding = f32(text * text_pad * text_heads) + f32(text * audio_pad * text_heads) + f32(text * vocab) +
                     (4 + 2) * text * text_pad + 16 * f32(s * text);
  // The CPU backend's work buffer during a pass: the encoder's attention scores turned to 16 bits
  // for their product with the values, the largest conversion of a pass.
  const U work = f16(audio * audio * audio_heads) + f16(4 * s * audio);
  // Host memory of the state: the logits of every position, each decoder's vectors over the
  // vocabulary, the token batch, and the spectrogram of the longest audio.
  const U host = f32(vocab * text) + 8 * f32(vocab) + 64 * text + 2 * f32(mels * 4 * audio);
  // Graph descriptions, tensor headers, threads' stacks and the like.
  constexpr U fixed = U{32} << 20;
  return encoder + decoder + caches + convolution + encoding + cross + decoding + work + host + fixed;
}

namespace {

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// MemAvailable from /proc/meminfo, in bytes; absent when it can't be read.
std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> key >> kilobytes && key == "MemAvailable:") return kilobytes * 1024;
  }
  return std::nullopt;
}

MemoryLimit half_of(std::uint64_t physical) {
  return {physical / 2, fmt::format("half of this machine's {}", size_text(physical))};
}

}  // namespace

MemoryLimit memory_for_installing() {
  const std::uint64_t physical = physical_memory();
  if (physical == 0) return {};
  return half_of(physical);
}

MemoryLimit memory_for_loading() {
  const std::uint64_t physical = physical_memory();
  const auto available = available_memory();
  if (available && (physical == 0 || *available < physical / 2))
    return {*available, fmt::format("the {} free", size_text(*available))};
  if (physical == 0) return {};
  return half_of(physical);
}

std::expected<void, std::string> check_model(std::span<const unsigned char> bytes, const MemoryLimit& limit) {
  MemorySource in(bytes);
  return check(in, limit);
}

std::expected<void, std::string> check_model_file(const fs::path& path, const MemoryLimit& limit) {
  FileSource in(path);
  if (!in.open()) return why_not("the file can't be opened");
  return check(in, limit);
}

}  // namespace plasketon_dictation::model

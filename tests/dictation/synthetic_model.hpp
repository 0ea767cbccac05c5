#pragma once
// Writes a whisper model in the ggml file format whisper.cpp reads: real shapes for the fixed
// parts (51864 tokens, 1500 audio frames, 80 mel bands); by default width 16, one head and one
// layer each, 16-bit weights (about 2 MB); or the shapes of the real small.en model with 5-bit
// weights (about 190 MB, for measurements). Every block weight is zero, so the decoder's output at each position is the
// final layer norm of the token and position embeddings; those are set so that greedy decoding emits the given words
// one after the other and then end-of-text, whatever the audio.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace synthetic {

inline constexpr int vocab_size = 51864;
inline constexpr int audio_ctx = 1500;
inline constexpr int text_ctx = 448;
inline constexpr int mels = 80;
inline constexpr int token_eot = 50256;
// The words' tokens: ids 1, 2, … (id 0 is the space token whisper.cpp needs).
inline const std::vector<std::string> default_words = {" Hello", " from", " the", " tray"};
inline constexpr const char* default_text = "Hello from the tray";

struct Shape {
  int width = 16;
  int heads = 1;
  int layers = 1;
  bool five_bit = false;  // matrices as q5_1 blocks instead of 16-bit floats
  int text_ctx = synthetic::text_ctx;
  // From 51865 on, whisper.cpp takes the vocabulary for a multilingual one (with a longer prompt).
  int vocab = vocab_size;
};
// The shapes of small.en with 5-bit weights.
inline Shape small_en() { return {.width = 768, .heads = 12, .layers = 12, .five_bit = true}; }

class Writer {
 public:
  Writer(const std::filesystem::path& path, bool five_bit)
      : out_(path, std::ios::binary | std::ios::trunc), five_bit_(five_bit) {}
  void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void floats(const std::vector<float>& values) {
    out_.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
  void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  // A tensor of 32-bit floats, or of 16-bit ones (the matrices and convolutions of a model
  // whose weights are 16-bit).
  void tensor(const std::string& name, std::vector<std::int32_t> shape, const std::vector<float>* data = nullptr,
              bool half = false) {
    i32(static_cast<std::int32_t>(shape.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    std::size_t count = 1;
    for (auto n : shape) {
      i32(n);
      count *= static_cast<std::size_t>(n);
    }
    bytes(name);
    const std::vector<float> zeros(data ? 0 : count, 0.0f);
    const auto& values = data ? *data : zeros;
    if (!half) return floats(values);
    std::vector<std::uint16_t> halves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) halves[i] = to_half(values[i]);
    out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
  }
  // A weight matrix in the model's weight type.
  void matrix(const std::string& name, std::vector<std::int32_t> shape, const std::vector<float>* data = nullptr) {
    if (!five_bit_) return tensor(name, std::move(shape), data, true);
    i32(static_cast<std::int32_t>(shape.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(7);  // q5_1
    std::size_t count = 1;
    for (auto n : shape) {
      i32(n);
      count *= static_cast<std::size_t>(n);
    }
    bytes(name);
    // Blocks of 32 values: scale d and minimum m (16-bit floats), the 32 fifth bits, then 16
    // bytes of low nibbles; value = d * q + m. Values here are -1, 0 or 1: d = 1, m = -1.
    std::vector<unsigned char> block(24);
    for (std::size_t start = 0; start < count; start += 32) {
      std::fill(block.begin(), block.end(), 0);
      bool any = false;
      for (std::size_t j = 0; j < 32 && data; ++j) any = any || (*data)[start + j] != 0.0f;
      if (any) {
        const std::uint16_t one = to_half(1.0f), minus_one = to_half(-1.0f);
        std::memcpy(&block[0], &one, 2);
        std::memcpy(&block[2], &minus_one, 2);
        for (std::size_t j = 0; j < 16; ++j) {
          const auto low = static_cast<unsigned>((*data)[start + j] + 1.0f);
          const auto high = static_cast<unsigned>((*data)[start + j + 16] + 1.0f);
          block[8 + j] = static_cast<unsigned char>(low | (high << 4));
        }
      }
      out_.write(reinterpret_cast<const char*>(block.data()), 24);
    }
  }
  // A convolution kernel: 16-bit floats in both weight types.
  void convolution(const std::string& name, std::vector<std::int32_t> shape) {
    tensor(name, std::move(shape), nullptr, true);
  }

  // Exact for the small integers this model uses.
  static std::uint16_t to_half(float value) {
    if (value == 0.0f) return 0;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    const std::uint32_t mantissa = (bits >> 13) & 0x3FFu;
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | mantissa);
  }

 private:
  std::ofstream out_;
  bool five_bit_;
};

// Direction k: +1 on dimension 2k, -1 on dimension 2k + 1 (zero mean, so layer norm keeps it).
inline void set_direction(std::vector<float>& matrix, int width, int row, int k, float scale) {
  matrix[static_cast<std::size_t>(row) * width + 2 * k] = scale;
  matrix[static_cast<std::size_t>(row) * width + 2 * k + 1] = -scale;
}

inline void block(Writer& w, const std::string& prefix, bool cross, int s) {
  auto attention = [&](const std::string& p) {
    w.tensor(p + "_ln.weight", {s});
    w.tensor(p + "_ln.bias", {s});
    w.matrix(p + ".query.weight", {s, s});
    w.tensor(p + ".query.bias", {s});
    w.matrix(p + ".key.weight", {s, s});
    w.matrix(p + ".value.weight", {s, s});
    w.tensor(p + ".value.bias", {s});
    w.matrix(p + ".out.weight", {s, s});
    w.tensor(p + ".out.bias", {s});
  };
  w.tensor(prefix + "mlp_ln.weight", {s});
  w.tensor(prefix + "mlp_ln.bias", {s});
  w.matrix(prefix + "mlp.0.weight", {s, 4 * s});
  w.tensor(prefix + "mlp.0.bias", {4 * s});
  w.matrix(prefix + "mlp.2.weight", {4 * s, s});
  w.tensor(prefix + "mlp.2.bias", {s});
  attention(prefix + "attn");
  if (cross) attention(prefix + "cross_attn");
}

// The header, the mel filters and the vocabulary.
inline void write_start(Writer& w, const std::vector<std::string>& words, const Shape& shape) {
  const int s = shape.width;
  w.i32(0x67676d6c);
  for (int value : {shape.vocab, audio_ctx, s, shape.heads, shape.layers, shape.text_ctx, s, shape.heads, shape.layers,
                    mels, shape.five_bit ? 9 : 1})
    w.i32(value);
  w.i32(mels);
  w.i32(201);
  w.floats(std::vector<float>(static_cast<std::size_t>(mels) * 201, 0.0f));
  w.i32(static_cast<std::int32_t>(words.size() + 1));
  std::vector<std::string> vocab = {" "};
  vocab.insert(vocab.end(), words.begin(), words.end());
  for (const auto& word : vocab) {
    w.i32(static_cast<std::int32_t>(word.size()));
    w.bytes(word);
  }
}

// Only the start of a model, and one weight (the encoder's final norm, of the width the header
// gives it); about 100 KB. whisper.cpp allocates every weight the header implies before it reads
// that one.
inline void write_model_start(const std::filesystem::path& path, const Shape& shape) {
  Writer w(path, shape.five_bit);
  write_start(w, default_words, shape);
  w.tensor("encoder.ln_post.weight", {shape.width});
}

// At most 6 words.
inline void write_model(const std::filesystem::path& path, const std::vector<std::string>& words = default_words,
                        const Shape& shape = {}) {
  Writer w(path, shape.five_bit);
  write_start(w, words, shape);
  const int s = shape.width, contexts = shape.text_ctx;
  w.tensor("encoder.positional_embedding", {s, audio_ctx});
  w.convolution("encoder.conv1.weight", {3, mels, s});
  w.tensor("encoder.conv1.bias", {1, s});
  w.convolution("encoder.conv2.weight", {3, s, s});
  w.tensor("encoder.conv2.bias", {1, s});
  w.tensor("encoder.ln_post.weight", {s});
  w.tensor("encoder.ln_post.bias", {s});
  for (int layer = 0; layer < shape.layers; ++layer)
    block(w, "encoder.blocks." + std::to_string(layer) + ".", false, s);

  // The prompt is start-of-transcript (position 0) and no-timestamps (position 1); the output at
  // position p + 1 picks word p, then end-of-text. Positions dominate the token embeddings. (A
  // text context too short for the words keeps the rows it has.)
  const int n = static_cast<int>(words.size());
  std::vector<float> positions(static_cast<std::size_t>(s) * contexts, 0.0f);
  const auto position = [&](int row, int k) {
    if (row < contexts) set_direction(positions, s, row, k, 100.0f);
  };
  position(0, 7);
  for (int p = 0; p <= n; ++p) position(p + 1, p);
  for (int p = n + 2; p < contexts; ++p) position(p, 7);
  std::vector<float> tokens(static_cast<std::size_t>(s) * shape.vocab, 0.0f);
  for (int k = 0; k < n; ++k) set_direction(tokens, s, k + 1, k, 1.0f);
  set_direction(tokens, s, token_eot, n, 1.0f);
  w.tensor("decoder.positional_embedding", {s, contexts}, &positions);
  w.matrix("decoder.token_embedding.weight", {s, shape.vocab}, &tokens);
  const std::vector<float> gain(s, 10.0f);
  w.tensor("decoder.ln.weight", {s}, &gain);
  w.tensor("decoder.ln.bias", {s});
  for (int layer = 0; layer < shape.layers; ++layer) block(w, "decoder.blocks." + std::to_string(layer) + ".", true, s);
}

// Where the header's values lie in the file.
enum class Field : std::size_t {
  Vocabulary = 4,
  Width = 12,
  AudioHeads = 16,
  AudioLayers = 20,
  TextContext = 24,
  TextWidth = 28,
  TextHeads = 32,
  TextLayers = 36,
  WeightType = 44,
};

// A model file's bytes with some header values changed: whisper.cpp reads the new header, and
// finds records of the old shapes after it.
inline std::string with_header(std::string bytes, std::initializer_list<std::pair<Field, std::int32_t>> values) {
  for (const auto& [field, value] : values)
    std::memcpy(bytes.data() + static_cast<std::size_t>(field), &value, sizeof value);
  return bytes;
}

}  // namespace synthetic

#include "dictation/model_check.hpp"

#include <fmt/format.h>
#include <ggml.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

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

template <class Source>
std::expected<void, std::string> check(Source& in) {
  const auto truncated = [] { return why_not("the file is cut short"); };
  const auto bad = [](std::string_view what) { return why_not(fmt::format("the model's {} is invalid", what)); };

  std::int32_t magic = 0;
  if (!read_i32(in, magic)) return truncated();
  if (magic != 0x67676d6c) return why_not("the file isn't a whisper model");

  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
  // n_text_state, n_text_head, n_text_layer, n_mels, ftype
  std::int32_t h[11];
  for (auto& value : h)
    if (!read_i32(in, value)) return truncated();
  if (h[0] < 51864 || h[0] > 52000) return bad("vocabulary size");
  if (h[1] != 1500) return bad("audio context");
  if (h[2] <= 0 || h[2] > 8192 || h[2] != h[6]) return bad("width");
  if (h[3] <= 0 || h[2] % h[3] != 0 || h[7] <= 0 || h[6] % h[7] != 0) return bad("head count");
  if (h[4] <= 0 || h[4] > 128 || h[8] <= 0 || h[8] > 128) return bad("layer count");
  if (h[5] <= 0 || h[5] > 4096) return bad("text context");
  if (h[9] != 80 && h[9] != 128) return bad("mel band count");
  const auto wtype = weight_type(h[10]);
  if (!wtype) return bad("weight type");
  // whisper.cpp makes its matrices in the weight type, rows as wide as the model: a row must
  // hold whole blocks of it.
  if (h[2] % ggml_blck_size(*wtype) != 0) return bad("weight type");
  // With all-32-bit weights whisper.cpp builds 32-bit convolutions, which its CPU code cannot
  // run (it aborts the process at the first pass).
  if (h[10] % 1000 == 0) return why_not("models with 32-bit weights can't be run");

  std::int32_t n_mel = 0, n_fft = 0;
  if (!read_i32(in, n_mel) || !read_i32(in, n_fft)) return truncated();
  if (n_mel != h[9] || n_fft != 201) return bad("mel filter shape");
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float)))
    return truncated();

  std::int32_t words = 0;
  if (!read_i32(in, words)) return truncated();
  if (words < 0 || words > h[0]) return bad("vocabulary size");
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

std::expected<void, std::string> check_model(std::span<const unsigned char> bytes) {
  MemorySource in(bytes);
  return check(in);
}

std::expected<void, std::string> check_model_file(const fs::path& path) {
  FileSource in(path);
  if (!in.open()) return why_not("the file can't be opened");
  return check(in);
}

}  // namespace plasketon_dictation::model

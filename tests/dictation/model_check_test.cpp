// The model-file check in front of whisper.cpp: damaged or foreign headers, vocabularies and
// tensor records give a clean error, in the check or in whisper.cpp's own loader, and never
// take the process down.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "dictation/model_check.hpp"
#include "dictation/recognise.hpp"
#include "processors.hpp"
#include "synthetic_model.hpp"
#include "testkit.hpp"

namespace de = plasketon_dictation::engine;
namespace dm = plasketon_dictation::model;
namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> read_bytes(const fs::path& path) {
  const auto text = testkit::read_file(path);
  return {text.begin(), text.end()};
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  testkit::write_file(path, std::string(bytes.begin(), bytes.end()));
}

void put_i32(std::vector<unsigned char>& bytes, std::size_t offset, std::int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::int32_t get_i32(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

constexpr std::size_t weight_type_offset = 4 + 10 * 4;

// No bound on memory, for checks of the file's structure alone.
const dm::MemoryLimit plenty;

// Where the parts of a synthetic model lie: the header, the vocabulary, and each tensor
// record's own fields (dimensions, name length, type, shape and name; not its data).
struct Layout {
  std::size_t header_end = 0;
  std::size_t vocabulary_begin = 0, vocabulary_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> records;
};

Layout layout(const std::vector<unsigned char>& bytes) {
  Layout l;
  l.header_end = 4 + 11 * 4;
  std::size_t at = l.header_end;
  const auto mels = get_i32(bytes, at), fft = get_i32(bytes, at + 4);
  at += 8 + static_cast<std::size_t>(mels) * static_cast<std::size_t>(fft) * 4;
  l.vocabulary_begin = at;
  const auto words = get_i32(bytes, at);
  at += 4;
  for (int i = 0; i < words; ++i) at += 4 + static_cast<std::size_t>(get_i32(bytes, at));
  l.vocabulary_end = at;
  while (at < bytes.size()) {
    const auto dims = get_i32(bytes, at), name = get_i32(bytes, at + 4), type = get_i32(bytes, at + 8);
    std::size_t elements = 1;
    for (int d = 0; d < dims; ++d) elements *= static_cast<std::size_t>(get_i32(bytes, at + 12 + 4 * d));
    const std::size_t fields_end = at + 12 + 4 * static_cast<std::size_t>(dims) + static_cast<std::size_t>(name);
    l.records.emplace_back(at, fields_end);
    // The synthetic model writes 32-bit (0) and 16-bit (1) tensors only.
    at = fields_end + elements * (type == 0 ? 4 : 2);
  }
  return l;
}

}  // namespace

TEST(ModelCheck, WeightTypeTable) {
  testkit::TempDir dir;
  synthetic::write_model(dir / "whole.bin");
  const auto whole = read_bytes(dir / "whole.bin");
  const std::string invalid = "couldn't load the speech model: the model's weight type is invalid";
  struct Case {
    std::int32_t ftype;
    std::string outcome;  // empty: loads
  } cases[] = {
      // 16-bit weights, with and without a quantisation version: the model's own.
      {1, ""},
      {1001, ""},
      {1002, invalid},
      // Types whisper.cpp knows whose blocks (32 or 256 values) are wider than this model's
      // 16-value rows.
      {2, invalid},
      {9, invalid},
      {12, invalid},
      {27, invalid},
      // bf16: the 16-bit tensors have its size, so whisper.cpp reads them.
      {24, ""},
      // Values whisper.cpp has no weight type for.
      {4, invalid},
      {5, invalid},
      {6, invalid},
      {28, invalid},
      {255, invalid},
      {999, invalid},
      {1005, invalid},
      {65535, invalid},
      {-1, invalid},
      {-1000, invalid},
      {INT32_MIN, invalid},
      {INT32_MAX, invalid},
      {0, "couldn't load the speech model: models with 32-bit weights can't be run"},
  };
  for (const auto& c : cases) {
    auto bytes = whole;
    put_i32(bytes, weight_type_offset, c.ftype);
    const auto file = dir / ("type-" + std::to_string(c.ftype) + ".bin");
    write_bytes(file, bytes);
    de::ModelCache cache;
    auto loaded = de::load_model(cache, file);
    if (c.outcome.empty()) {
      EXPECT_TRUE(loaded.has_value()) << c.ftype << ": " << loaded.error().text();
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.ftype;
      EXPECT_EQ(loaded.error().text(), c.outcome) << c.ftype;
    }
    // The file check and the check of the same bytes in memory agree.
    EXPECT_EQ(dm::check_model_file(file, plenty).has_value(), dm::check_model(bytes, plenty).has_value()) << c.ftype;
  }
}

TEST(ModelCheck, RowsOfWholeBlocksForQuantisedWeights) {
  // A width of 32 holds whole blocks of the 32-value types, not of the 256-value ones.
  testkit::TempDir dir;
  synthetic::write_model(dir / "wide.bin", synthetic::default_words, {.width = 32});
  auto bytes = read_bytes(dir / "wide.bin");
  const struct {
    std::int32_t ftype;
    bool passes;
  } cases[] = {{1, true}, {2, true}, {9, true}, {12, false}, {14, false}};
  for (const auto& c : cases) {
    put_i32(bytes, weight_type_offset, c.ftype);
    auto checked = dm::check_model(bytes, plenty);
    EXPECT_EQ(checked.has_value(), c.passes) << c.ftype;
    if (!c.passes) {
      EXPECT_EQ(checked.error(), "the model's weight type is invalid") << c.ftype;
    }
  }
  // A type that passes the check but does not match the stored tensors: whisper.cpp's own
  // loader refuses the file.
  put_i32(bytes, weight_type_offset, 2);
  write_bytes(dir / "q4.bin", bytes);
  de::ModelCache cache;
  auto loaded = de::load_model(cache, dir / "q4.bin");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), "couldn't load the speech model: whisper.cpp couldn't read the model file");
}

// Random damage to the header, the vocabulary and the tensor records of a generated model:
// every file either loads or fails with the load error, whether the check or whisper.cpp's own
// loader refuses it. A crash ends this test program.
TEST(ModelCheck, RandomDamageGivesOnlyCleanErrors) {
  testkit::TempDir dir;
  synthetic::write_model(dir / "whole.bin");
  const auto whole = read_bytes(dir / "whole.bin");
  const auto parts = layout(whole);
  ASSERT_GT(parts.records.size(), 20u);
  ASSERT_EQ(parts.records.back().second < whole.size(), true);

  const std::uint32_t seed = 20261216;
  std::mt19937 random(seed);
  const std::int32_t interesting[] = {0,   1,    -1,   2,     4,         5,         16,      31,    32,   255,
                                      256, 1000, 1005, 65535, INT32_MAX, INT32_MIN, 0x10000, 51864, 1500, 80};
  const char* region_names[] = {"header", "vocabulary", "tensor record"};
  int refused[3] = {0, 0, 0}, rejected_by_loader[3] = {0, 0, 0}, loaded[3] = {0, 0, 0};
  constexpr int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    const int region = round % 3;
    std::size_t begin = 0, end = 0;
    if (region == 0) {
      begin = 4, end = parts.header_end;
    } else if (region == 1) {
      begin = parts.vocabulary_begin, end = parts.vocabulary_end;
    } else {
      const auto& record = parts.records[random() % parts.records.size()];
      begin = record.first, end = record.second;
    }
    auto bytes = whole;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = begin + random() % (end - begin);
      if (random() % 2 == 0 || at + 4 > end) {
        bytes[at] = static_cast<unsigned char>(random());
      } else {
        // Fields are 32-bit and 4-aligned from the record's start in the header and records.
        const std::size_t field = begin + (at - begin) / 4 * 4;
        put_i32(bytes, field, interesting[random() % std::size(interesting)]);
      }
    }
    const auto file = dir / "damaged.bin";
    write_bytes(file, bytes);
    const bool passes = dm::check_model(bytes, plenty).has_value();
    ASSERT_EQ(dm::check_model_file(file, plenty).has_value(), passes) << "round " << round << ", seed " << seed;
    de::ModelCache cache;
    auto result = de::load_model(cache, file);
    if (result) {
      ++loaded[region];
      continue;
    }
    ASSERT_EQ(result.error().text().rfind("couldn't load the speech model: ", 0), 0u)
        << "round " << round << ", seed " << seed << ": " << result.error().text();
    ++(passes ? rejected_by_loader : refused)[region];
  }
  for (int region = 0; region < 3; ++region) {
    std::printf("%s: %d refused by the check, %d by whisper.cpp, %d loaded\n", region_names[region], refused[region],
                rejected_by_loader[region], loaded[region]);
    // Damage in every part was seen and refused.
    EXPECT_GT(refused[region] + rejected_by_loader[region], 0) << region_names[region];
  }
}

namespace {

using synthetic::Field;

std::string model_text(const synthetic::Shape& shape = {}) {
  testkit::TempDir dir;
  synthetic::write_model(dir / "model.bin", synthetic::default_words, shape);
  return testkit::read_file(dir / "model.bin");
}

std::string model_start(const synthetic::Shape& shape) {
  testkit::TempDir dir;
  synthetic::write_model_start(dir / "model.bin", shape);
  return testkit::read_file(dir / "model.bin");
}

// A second of a tone loud enough to count as speech.
std::vector<float> speech() {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  return samples;
}

const std::string refused = "couldn't load the speech model: ";
const std::string too_short = refused + "the model's text context is too short (";
const std::string too_big = refused + "the model needs about ";

}  // namespace

// Model files that whisper.cpp reads but cannot run. Before the check knew them, they took this
// process down: the first pass overran its batch with a text context shorter than the prompt
// (SIGSEGV); the weights of width 8192 and 128 layers could not be allocated (GGML_ASSERT, an
// abort); the recogniser state of width 1024 with 1024 heads and 4096 text positions, about
// 100 GB for weights of 92 MB, could not be either (SIGSEGV in whisper_init_state). Each is
// refused by the real load with the load error, and a model at the bound loads and recognises.
TEST(ModelCheck, ModelsWhisperCppCannotRunAreRefusedAndTheProcessLives) {
  test_processors::use_two();
  const int shortest = dm::shortest_text_context();
  ASSERT_EQ(shortest, 56);
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    std::string outcome;  // the start of the error; empty: loads and recognises
  } cases[] = {
      {"a text context of 1", [] { return model_text({.text_ctx = 1}); },
       too_short + "1 of the 56 tokens a pass needs)"},
      {"a text context of 3 with a multilingual vocabulary", [] { return model_text({.text_ctx = 3, .vocab = 51865}); },
       too_short + "3 of the 56 tokens a pass needs)"},
      {"a text context one short of the bound", [] { return model_text({.text_ctx = 55}); },
       too_short + "55 of the 56 tokens a pass needs)"},
      {"a text context at the bound", [] { return model_text({.text_ctx = 56}); }, ""},
      {"width 8192 and 128 layers in a file of 97 KB", [] { return model_start({.width = 8192, .layers = 128}); },
       too_big},
      {"width 4096 with 4096 heads in a file of 81 KB", [] { return model_start({.width = 4096, .heads = 4096}); },
       too_big},
      {"a whole model whose state is too large for its small weights",
       [] { return model_text({.width = 1024, .heads = 1024, .layers = 1, .five_bit = true, .text_ctx = 4096}); },
       too_big},
      {"the synthetic model", [] { return model_text(); }, ""},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "model.bin";
    testkit::write_file(file, c.bytes());
    de::ModelCache cache;
    auto loaded = de::load_model(cache, file);
    fs::remove(file);
    if (!c.outcome.empty() && !loaded) {
      EXPECT_TRUE(loaded.error().text().starts_with(c.outcome)) << loaded.error().text();
      continue;
    }
    // Loaded: the recogniser state and a pass must work too.
    EXPECT_TRUE(c.outcome.empty()) << "loaded";
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    auto transcriber = de::Transcriber::create(*loaded);
    ASSERT_TRUE(transcriber.has_value()) << transcriber.error().text();
    std::atomic<bool> stop{false};
    auto text = transcriber->decode(speech(), &stop);
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(*text, synthetic::default_text);
  }
}

// The bound counts the recogniser state at the sizes of a pass, not only the weights: width 1024
// with 1024 heads needs little more for its weights than with 16 heads, but one pass took
// 13.5 GB. The shapes of the real small.en pass with a gigabyte to spare.
TEST(ModelCheck, TheMemoryBoundCountsTheRecogniserStateAsWellAsTheWeights) {
  const auto small = model_text();
  const dm::MemoryLimit ordinary{4000000000, "the 4.0 GB free"};
  const auto shaped = [&](std::int32_t width, std::int32_t heads, std::int32_t layers, std::int32_t weight_type) {
    auto bytes = synthetic::with_header(small, {{Field::Width, width},
                                                {Field::TextWidth, width},
                                                {Field::AudioHeads, heads},
                                                {Field::TextHeads, heads},
                                                {Field::AudioLayers, layers},
                                                {Field::TextLayers, layers},
                                                {Field::WeightType, weight_type}});
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  };
  // small.en: width 768, 12 heads, 12 layers, 5-bit weights.
  EXPECT_TRUE(dm::check_model(shaped(768, 12, 12, 1009), {1000000000, "the 1.0 GB free"}).has_value());
  EXPECT_TRUE(dm::check_model(shaped(1024, 16, 1, 1), ordinary).has_value());
  const auto many_heads = dm::check_model(shaped(1024, 1024, 1, 1), ordinary);
  ASSERT_FALSE(many_heads.has_value());
  EXPECT_TRUE(many_heads.error().starts_with("the model needs about ")) << many_heads.error();
  EXPECT_TRUE(many_heads.error().ends_with(" GB of memory, more than the 4.0 GB free")) << many_heads.error();
  // The limit for loading never passes half of the machine, and for installing it is that half.
  const auto installing = dm::memory_for_installing(), loading = dm::memory_for_loading();
  EXPECT_LE(loading.bytes, installing.bytes);
  EXPECT_TRUE(installing.what.starts_with("half of this machine's ")) << installing.what;
  EXPECT_GE(installing.bytes, 1000000000u) << "a machine of less than 2 GB runs these tests";
}

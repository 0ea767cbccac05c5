// Dictation figures: resampling with the level, times real time; and, when
// PLASKETON_BENCH_LARGE is set, a generated model of the small.en shapes (about 190 MB, written
// to the temporary folder): load time, partial passes on 1, 5, 10 and 20 s, and the final pass
// of a 10 s utterance (the time from the stop to the final text).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "dictation/recognise.hpp"
#include "dictation/resample.hpp"
#include "tests/dictation/synthetic_model.hpp"

namespace de = plasketon_dictation::engine;

namespace {

std::vector<float> tone(double rate, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / rate));
  return out;
}

// What the microphone thread does every 40 ms: the level of the block, then resampling.
void BM_ResampleAndLevel(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = tone(rate, 10.0);
  const auto block = static_cast<std::size_t>(rate * 0.04);
  std::vector<float> out;
  out.reserve(170000);
  for (auto _ : state) {
    de::Resampler resampler(rate);
    out.clear();
    for (std::size_t start = 0; start < input.size(); start += block) {
      const auto part = std::span(input).subspan(start, std::min(block, input.size() - start));
      benchmark::DoNotOptimize(de::level(part));
      resampler.push(part, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of audio handled per second: times real time.
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ResampleAndLevel)->Arg(16000)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

bool large() { return std::getenv("PLASKETON_BENCH_LARGE") != nullptr; }

std::filesystem::path large_model() {
  static const auto path = [] {
    auto file = std::filesystem::temp_directory_path() / "plasketon-bench-small-en.bin";
    synthetic::write_model(file, synthetic::default_words, synthetic::small_en());
    return file;
  }();
  return path;
}

std::shared_ptr<de::Model> loaded() {
  static auto cache = std::make_shared<de::ModelCache>();
  auto model = de::load_model(*cache, large_model());
  return model ? *model : nullptr;
}

void BM_LargeModelLoad(benchmark::State& state) {
  if (!large()) return state.SkipWithError("set PLASKETON_BENCH_LARGE to measure the large model");
  const auto path = large_model();
  for (auto _ : state) {
    de::ModelCache cache;
    auto model = de::load_model(cache, path);
    if (!model) return state.SkipWithError(model.error().text().c_str());
  }
}
BENCHMARK(BM_LargeModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// A partial pass (abortable, no fallback) on this many seconds of speech.
void BM_LargeModelPartialPass(benchmark::State& state) {
  if (!large()) return state.SkipWithError("set PLASKETON_BENCH_LARGE to measure the large model");
  auto model = loaded();
  if (!model) return state.SkipWithError("the model did not load");
  auto transcriber = de::Transcriber::create(model);
  if (!transcriber) return state.SkipWithError(transcriber.error().text().c_str());
  const auto audio = tone(16000, static_cast<double>(state.range(0)));
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto text = transcriber->decode(de::trim(audio), &stop);
    if (!text) return state.SkipWithError(text.error().text().c_str());
  }
  state.counters["threads"] = de::thread_count(de::available_processors());
}
BENCHMARK(BM_LargeModelPartialPass)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the stop to the final text: the final pass over a 10 s utterance.
void BM_LargeModelFinalPass(benchmark::State& state) {
  if (!large()) return state.SkipWithError("set PLASKETON_BENCH_LARGE to measure the large model");
  auto model = loaded();
  if (!model) return state.SkipWithError("the model did not load");
  auto transcriber = de::Transcriber::create(model);
  if (!transcriber) return state.SkipWithError(transcriber.error().text().c_str());
  const auto audio = tone(16000, 10.0);
  for (auto _ : state) {
    auto text = transcriber->decode(de::trim(audio), nullptr);
    if (!text) return state.SkipWithError(text.error().text().c_str());
  }
}
BENCHMARK(BM_LargeModelFinalPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

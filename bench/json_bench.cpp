// The strict JSON reader on objects with many members, as a desktop file may hold them: read as a
// plain value (the theme, the app's settings), read for a record (the agent settings, the launch
// record), and two theme values compared as the status refresh compares them, the second with its
// members in the reverse order. Each figure is the time for one object of that many members.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/core.h>

#include "agents/settings.hpp"
#include "core/json.hpp"
#include "tray/status.hpp"

namespace {

namespace json = plasketon_core::json;

// One object of `count` members, "k0" to "k{count-1}", each an integer, in that order or reversed.
std::string many_keys(std::int64_t count, bool reversed = false) {
  std::string text = "{";
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t key = reversed ? count - 1 - i : i;
    text += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", key, key);
  }
  return text + "}";
}

void BM_ParseValue(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value || value->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not read");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ParseRecord(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  for (auto _ : state) {
    auto record = json::read<plasketon_agents::settings::AgentSettings>(text);
    if (!record) state.SkipWithError("not read");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRecord)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SameThemeReordered(benchmark::State& state) {
  const auto a = json::parse(many_keys(state.range(0)));
  const auto b = json::parse(many_keys(state.range(0), true));
  if (!a || !b) return state.SkipWithError("not read");
  const std::optional<json::Value> first(*a), second(*b);
  for (auto _ : state) {
    const bool same = plasketon_tray::same_theme(first, second);
    if (!same) state.SkipWithError("the same members were taken for a change");
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_SameThemeReordered)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

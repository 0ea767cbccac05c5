// Page ↔ host figures in a real webview (run under a display, e.g. scripts/with-desktop.sh):
// the round trip of a command that does nothing, and channel messages per second.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace bench_pages {
// The page assets the app serves; the context below points at this table, so it must hold
// bench.html.
const plasketon_shell::AssetTable& pages();
}

namespace {

// Filled by the "report" command on the event loop and cleared by next_report before each wait, so
// a stale report is never read twice.
std::optional<nlohmann::json> last_report;

// Pumps the main loop until the page calls "report", then returns its value; the process exits
// after 60 s, since no benchmark can go on without the page.
nlohmann::json next_report() {
  last_report.reset();
  if (!testkit::pump_until([] { return last_report.has_value(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the bench page sent no report within 60 s\n");
    std::exit(1);
  }
  return *last_report;
}

plasketon_shell::Window& page() {
  // Built once on first use and shared by both benchmarks: commands, then the app, then the
  // window.
  static std::optional<plasketon_shell::Window> window = [] {
    using namespace plasketon_shell;
    CommandTable table;
    table.add("null", RunsOn::EventLoop, [](Request&) -> Reply { return nullptr; });
    table.add("report", RunsOn::EventLoop, [](Request& request) -> Reply {
      last_report = request.args().value("value", nlohmann::json());
      return nullptr;
    });
    // Runs on a task worker so the sends never block the event loop that delivers them; the
    // numbers 0 to count-1 are followed by "end" as the page's end marker.
    table.add("stream", RunsOn::TaskWorker, [](Request& request) -> Reply {
      auto channel = request.channel("channel");
      if (!channel) return std::unexpected(channel.error());
      auto count = request.unsigned_int("count");
      if (!count) return std::unexpected(count.error());
      for (std::uint64_t i = 0; i < *count; ++i) (void)channel->send(i);
      (void)channel->send("end");
      return nullptr;
    });
    Context context;
    context.identifier = "app.plasketon.bridge-bench";
    context.csp = "default-src 'self'";
    context.assets = &bench_pages::pages();
    Builder builder;
    // Refusing exit requests keeps the app alive between benchmarks.
    builder.commands(std::move(table)).on_exit_request([](ExitRequest& request) { request.refuse(); });
    auto app = builder.build(std::move(context));
    if (!app) {
      std::fprintf(stderr, "no display: %s\n", app.error().c_str());
      std::exit(1);
    }
    auto made = create_window({.label = "bench", .page = "bench.html", .title = "bench"});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().message().c_str());
      std::exit(1);
    }
    // The page's first report tells that it loaded, before any benchmark calls eval on it.
    next_report();
    return std::optional<Window>(*made);
  }();
  return *window;
}

void BM_RoundTrip(benchmark::State& state) {
  auto& window = page();
  constexpr int kCalls = 2000;
  for (auto _ : state) {
    (void)window.eval(fmt::format("window.roundTrips({})", kCalls));
    auto report = next_report();
    // The page times all kCalls calls itself; for example 400 ms gives 0.4 / 2000 = 200 µs per
    // call.
    state.SetIterationTime(report["ms"].get<double>() / 1000.0 / kCalls);
  }
  state.SetLabel("one command, page -> host -> page");
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_ChannelThroughput(benchmark::State& state) {
  auto& window = page();
  const auto count = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    (void)window.eval(fmt::format("window.stream({})", count));
    auto report = next_report();
    if (report["received"] != count || report["inOrder"] != true) state.SkipWithError("messages lost or out of order");
    double elapsed = report["ms"].get<double>() / 1000.0;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  // Messages over the summed page-measured time: 20000 × 5 iterations over 2 s gives 50000.
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(count * state.iterations()) / seconds);
}
BENCHMARK(BM_ChannelThroughput)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

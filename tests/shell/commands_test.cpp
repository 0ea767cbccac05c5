// The command table's dispatch: exact names, decoding order and the rejection texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "proc.hpp"

using namespace shell_test;
using nlohmann::json;

namespace {

// Dispatches without a calling window and pumps until the reply comes.
plasketon_shell::Reply dispatch(const std::string& name, json args) {
  // All dispatches here use the one shared test app.
  auto& app = test_app();
  std::optional<plasketon_shell::Reply> reply;
  // No calling window is passed, which is why "whoami" rejects below.
  app.commands().dispatch(app, std::nullopt, name, std::move(args),
                          [&](plasketon_shell::Reply r) { reply = std::move(r); });
  // The reply may come later through the callback, so the main loop is pumped until it is set.
  EXPECT_TRUE(pump_until([&] { return reply.has_value(); }));
  // If no reply arrives, an error "no reply" is returned, so the comparisons fail instead of
  // `value()` throwing.
  return reply.value_or(std::unexpected(std::string("no reply")));
}

// One table row: the command name, its arguments and the exact rejection text expected.
struct Case {
  const char* name;
  json args;
  const char* rejection;
};

}  // namespace

TEST(Commands, RejectionTexts) {
  // Names must match exactly: case, a trailing space or a prefix all miss. For "list", an empty
  // object names `dir`, and one with `dir` names `limit`, so only the first failing key is
  // reported. 4294967296 is 2^32, one past the u32 maximum.
  const Case cases[] = {
      {"Echo", json::object(), "Command Echo not found"},
      {"echo ", json::object(), "Command echo  not found"},
      {"ech", json::object(), "Command ech not found"},
      {"list", json::object(), "invalid args `dir` for command `list`: command list missing required key dir"},
      {"list", {{"dir", "x"}}, "invalid args `limit` for command `list`: command list missing required key limit"},
      {"list",
       {{"dir", "x"}, {"limit", -1}},
       "invalid args `limit` for command `list`: invalid value: integer `-1`, expected u64"},
      {"list",
       {{"dir", "x"}, {"limit", 2.5}},
       "invalid args `limit` for command `list`: invalid type: floating point `2.5`, expected u64"},
      {"list",
       {{"dir", "x"}, {"limit", "5"}},
       "invalid args `limit` for command `list`: invalid type: string \"5\", expected u64"},
      {"list",
       {{"dir", nullptr}, {"limit", 1}},
       "invalid args `dir` for command `list`: invalid type: null, expected a string"},
      {"fit",
       {{"width", 4294967296ULL}, {"height", 1}},
       "invalid args `width` for command `fit`: invalid value: integer `4294967296`, expected u32"},
      {"fit", {{"width", 1}}, "invalid args `height` for command `fit`: command fit missing required key height"},
      {"stream",
       {{"events", 5}, {"count", 1}},
       "invalid args `events` for command `stream`: invalid type: integer `5`, expected a channel reference"},
      {"quick",
       {{"tag", false}},
       "invalid args `tag` for command `quick`: invalid type: boolean `false`, expected a string"},
      {"whoami", json::object(), "the command has no calling window"},
  };
  for (const auto& c : cases) {
    auto reply = dispatch(c.name, c.args);
    // Every case must reject; the name and arguments are printed to identify a failing row.
    ASSERT_FALSE(reply.has_value()) << c.name << " " << c.args.dump();
    EXPECT_EQ(reply.error(), c.rejection) << c.name << " " << c.args.dump();
  }
}

TEST(Commands, ValuesAtTheEdgesOfTheirRanges) {
  // Accepts the u64 maximum, an empty string for `dir`, and ignores the unknown key.
  auto list = dispatch("list", {{"dir", ""}, {"limit", 18446744073709551615ULL}, {"ignored", true}});
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ((*list)["limit"], 18446744073709551615ULL);
  // The u32 maximum and zero both decode; the reply echoes them as a pair.
  auto fit = dispatch("fit", {{"width", 4294967295ULL}, {"height", 0}});
  ASSERT_TRUE(fit.has_value()) << fit.error();
  EXPECT_EQ(*fit, (json{4294967295ULL, 0}));
}

TEST(Commands, EventLoopCommandsRunOnTheMainThreadAndWorkersDoNot) {
  auto on_main = dispatch("on_main", json::object());
  ASSERT_TRUE(on_main.has_value());
  EXPECT_EQ(*on_main, true);

  // A separate table with one worker command that reports whether it runs on the main thread.
  plasketon_shell::CommandTable table;
  table.add("where", plasketon_shell::RunsOn::TaskWorker,
            [](plasketon_shell::Request&) -> plasketon_shell::Reply { return plasketon_shell::on_main_thread(); });
  std::optional<plasketon_shell::Reply> reply;
  bool replied_on_main = false;
  table.dispatch(test_app(), std::nullopt, "where", json::object(), [&](plasketon_shell::Reply r) {
    replied_on_main = plasketon_shell::on_main_thread();
    reply = std::move(r);
  });
  // Worker commands reply only after `dispatch` returns, never from inside it.
  EXPECT_FALSE(reply.has_value()) << "a worker command replies later, not inside dispatch";
  ASSERT_TRUE(pump_until([&] { return reply.has_value(); }));
  EXPECT_EQ(**reply, false);
  EXPECT_TRUE(replied_on_main);
}

// A burst of commands that hold their workers: they run a bounded number at a time and wait in
// order beyond it, another command still answers at once, every request is answered once the
// burst is let go, and the table's end leaves no worker behind.
TEST(Commands, ABurstOfSlowCommandsStaysWithinItsWorkersAndStarvesNoOther) {
  using plasketon_shell::CommandTable;
  // Creates the shared app before the baseline thread count is taken.
  test_app();
  // Counts this process's threads named "task-worker".
  const auto workers = [] { return testkit::threads_named(::getpid(), "task-worker"); };
  const std::size_t workers_before = workers();
  constexpr std::size_t kBound = CommandTable::kWorkersPerCommand;
  // The burst is five times the bound; with a bound of 4, for example, 20 requests are sent, 4 run
  // and 16 wait.
  constexpr int kBurst = 5 * static_cast<int>(kBound);
  struct Held {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    int running = 0, most = 0;
    void release() {
      {
        std::lock_guard lock(mutex);
        released = true;
      }
      released_cv.notify_all();
    }
  } held;
  std::vector<plasketon_shell::Reply> answered;
  std::optional<plasketon_shell::Reply> quick;
  std::size_t most_workers = 0;
  {
    CommandTable table;
    table.add("slow", plasketon_shell::RunsOn::TaskWorker,
              [&held](plasketon_shell::Request& request) -> plasketon_shell::Reply {
                std::unique_lock lock(held.mutex);
                // `most` records the peak number of handlers running at once.
                held.most = std::max(held.most, ++held.running);
                held.released_cv.wait(lock, [&] { return held.released; });
                --held.running;
                // Each handler replies with its own number, so missing or repeated answers can be
                // detected.
                return request.args()["n"];
              });
    table.add("quick", plasketon_shell::RunsOn::TaskWorker,
              [](plasketon_shell::Request&) -> plasketon_shell::Reply { return "quick"; });
    // Whatever happens below, the held commands are let go before the table's end waits for them.
    struct Release {
      Held& held;
      ~Release() { held.release(); }
    } release{held};
    for (int n = 0; n < kBurst; ++n) {
      table.dispatch(test_app(), std::nullopt, "slow", json{{"n", n}},
                     [&answered](plasketon_shell::Reply r) { answered.push_back(std::move(r)); });
    }
    const auto running = [&held] {
      std::lock_guard lock(held.mutex);
      return held.running;
    };
    // Waits until the bound is reached before checking that no more start.
    ASSERT_TRUE(pump_until([&] { return running() >= static_cast<int>(kBound); }));
    // The rest of the burst waits: no further worker starts for it.
    pump_for(std::chrono::milliseconds(300));
    most_workers = workers();
    EXPECT_EQ(running(), static_cast<int>(kBound));
    EXPECT_LE(most_workers, workers_before + kBound);
    table.dispatch(test_app(), std::nullopt, "quick", json::object(),
                   [&quick](plasketon_shell::Reply r) { quick = std::move(r); });
    // "quick" must answer while every slow worker is still blocked.
    EXPECT_TRUE(pump_until([&] { return quick.has_value(); }, std::chrono::seconds(30)))
        << "a quick command waited behind the slow ones";
    // No slow command can have answered while still held.
    EXPECT_TRUE(answered.empty());
    held.release();
    // Once released, all kBurst requests are answered before the table goes out of scope.
    ASSERT_TRUE(pump_until([&] { return answered.size() == static_cast<std::size_t>(kBurst); }));
  }
  // The peak equals the bound: reached, never exceeded.
  EXPECT_EQ(held.most, static_cast<int>(kBound));
  ASSERT_TRUE(quick.has_value() && quick->has_value());
  EXPECT_EQ(**quick, "quick");
  // Every request of the burst was answered, once.
  std::vector<int> numbers, in_order;
  // A failed or non-integer reply becomes -1, which cannot match the sorted 0..kBurst-1 list, so
  // losses or duplicates show up.
  for (const auto& reply : answered) numbers.push_back(reply && reply->is_number_integer() ? reply->get<int>() : -1);
  for (int n = 0; n < kBurst; ++n) in_order.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, in_order);
  // The table's end joined its workers.
  EXPECT_LE(workers(), workers_before);
}

TEST(MainThread, PostAndCallFromAnotherThread) {
  test_app();
  std::atomic<bool> posted_on_main{false};
  std::atomic<int> called{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    plasketon_shell::post([&] { posted_on_main = plasketon_shell::on_main_thread(); });
    // `call` blocks this thread until the main thread has run the function and returned 42.
    called = plasketon_shell::call([] { return plasketon_shell::on_main_thread() ? 42 : -1; });
    done = true;
  });
  // The main loop is pumped here, so the posted and called functions get to run on it.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  other.join();
  EXPECT_TRUE(posted_on_main.load());
  EXPECT_EQ(called.load(), 42);

  // On the main thread call runs at once and post runs later.
  bool later = false;
  plasketon_shell::post([&] { later = true; });
  EXPECT_FALSE(later);
  // On the main thread `call` runs the function at once and returns its value, while the earlier
  // `post` is still pending.
  EXPECT_EQ(plasketon_shell::call([] { return 7; }), 7);
  EXPECT_TRUE(pump_until([&] { return later; }));
}

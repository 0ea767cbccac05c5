// Page ↔ host: commands, rejections, task workers, events and channels, in a real webview.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"
#include "shell/events.hpp"

using namespace shell_test;
using nlohmann::json;

// Runs script in the page of the "quick" window and reads back what it passes to `t.report`.
TEST(Bridge, InvokeResolvesWithTheReplyAndRejectsWithTheBareText) {
  auto window = open_page("quick");
  run_in_page(window, R"(
    const ok = await t.host.invoke("echo", { text: "héllo" });
    const who = await t.host.invoke("whoami");
    let rejected = null;
    try { await t.host.invoke("fail"); } catch (e) { rejected = { type: typeof e, text: e }; }
    t.report({ ok, who, rejected });
  )");
  auto report = next_report("quick");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["ok"], "héllo");
  EXPECT_EQ((*report)["who"], "quick");
  // A failed invoke rejects with the plain error text, not an Error object, so `typeof` gives
  // "string".
  EXPECT_EQ((*report)["rejected"], (json{{"type", "string"}, {"text", "Couldn't save notes/a.md: disk full"}}));
}

TEST(Bridge, RejectionTextsReachThePage) {
  auto window = open_page("quick");
  run_in_page(window, R"(
    const texts = [];
    for (const [name, args] of [["Echo", {}], ["list", { dir: "x", limit: -1 }], ["echo", {}]]) {
      try { await t.host.invoke(name, args); texts.push(null); } catch (e) { texts.push(e); }
    }
    t.report(texts);
  )");
  auto report = next_report("quick");
  ASSERT_TRUE(report);
  // Each caught rejection is pushed in call order: a name that differs only in case, a negative
  // u64, and a missing key.
  EXPECT_EQ(*report, (json{"Command Echo not found",
                           "invalid args `limit` for command `list`: invalid value: integer `-1`, expected u64",
                           "invalid args `text` for command `echo`: command echo missing required key text"}));
}

TEST(Bridge, TaskWorkersReplyOutOfOrderWithoutBlockingTheLoop) {
  auto window = open_page("quick");
  run_in_page(window, R"(
    const order = [];
    const held = [t.host.invoke("hold", { tag: "a" }).then((v) => order.push(v)),
                  t.host.invoke("hold", { tag: "b" }).then((v) => order.push(v))];
    await t.host.invoke("quick", { tag: "c" }).then((v) => order.push(v));
    await t.host.invoke("echo", { text: "d" }).then((v) => order.push(v));
    t.report({ phase: "before release", order: [...order] });
    await Promise.all(held);
    t.report({ phase: "after release", order });
  )");
  // Both "hold" calls are still blocked, yet "quick" and "echo" resolve, so the first report holds
  // only "c" and "d".
  auto before = next_report("quick");
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["order"], (json{"c", "d"}));
  // Both held commands run at once, each on its own worker.
  EXPECT_TRUE(pump_until([] { return recorder().holding.load() == 2; }));
  {
    // The flag is set under the recorder's mutex before notifying, so a hold command that checks
    // it just before waiting cannot miss the wakeup.
    std::lock_guard lock(recorder().mutex);
    recorder().released = true;
  }
  recorder().released_cv.notify_all();
  auto after = next_report("quick");
  ASSERT_TRUE(after);
  // After release all four promises have resolved; the relative order of "a" and "b" is not
  // checked.
  EXPECT_EQ((*after)["order"].size(), 4u);
}

TEST(Bridge, EventsReachEveryPageUntilItStopsListening) {
  auto first = open_page("quick");
  auto second = open_page("pill");
  for (const auto* label : {"quick", "pill"}) {
    // Picks the window whose label matches, so each page gets its own listener.
    auto& window = std::string(label) == "quick" ? first : second;
    run_in_page(window, R"(
      window.stop = t.host.listen("ping", (payload) => t.report({ got: payload }));
      t.report("listening");
    )");
    // Waiting for "listening" makes sure the listener is registered before anything is emitted.
    ASSERT_TRUE(next_report(label));
  }
  // Emitted from another thread.
  std::thread([] { ASSERT_TRUE(plasketon_shell::emit("ping", json{{"n", 1}})); }).join();
  for (const auto* label : {"quick", "pill"}) {
    auto report = next_report(label);
    ASSERT_TRUE(report) << label;
    EXPECT_EQ((*report)["got"], (json{{"n", 1}}));
  }
  // `window.stop` is the function returned by `listen`; calling it removes only this page's
  // listener.
  run_in_page(first, "window.stop(); t.report('stopped');");
  ASSERT_TRUE(next_report("quick"));
  ASSERT_TRUE(plasketon_shell::emit("ping", json{{"n", 2}}));
  auto still = next_report("pill");
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["got"], (json{{"n", 2}}));
  // The unsubscribed page must stay silent; 500 ms bounds how long this negative check waits.
  EXPECT_FALSE(next_report("quick", std::chrono::milliseconds(500)));
}

TEST(Bridge, ChannelMessagesArriveInOrderAndTheLastOneLast) {
  auto window = open_page("quick");
  // The page polls until the last message is "end" or 30 s pass, then reports what it collected.
  run_in_page(window, R"(
    const got = [];
    const ch = t.host.channel((m) => got.push(m));
    await t.host.invoke("stream", { events: ch, count: 2000 });
    // The reply may overtake nothing: every message was queued before it.
    const until = Date.now() + 30000;
    while (got[got.length - 1] !== "end" && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    const inOrder = got.slice(0, -1).every((m, i) => m.n === i);
    t.report({ count: got.length, inOrder, last: got[got.length - 1] });
  )");
  auto report = next_report("quick");
  ASSERT_TRUE(report);
  // 2000 numbered messages plus the closing "end" make 2001.
  EXPECT_EQ((*report)["count"], 2001);
  EXPECT_EQ((*report)["inOrder"], true);
  EXPECT_EQ((*report)["last"], "end");
}

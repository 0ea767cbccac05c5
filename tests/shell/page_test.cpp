// What a page may do: the content security policy, the framework calls the capability grants,
// navigation, and local storage kept across runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "harness.hpp"

using namespace shell_test;
using nlohmann::json;

// Reports are fetched by window label, so every next_report in this test names "quick", the label
// the window was created with.
TEST(Page, InlineScriptWithoutAHashIsBlockedAndNavigationStaysHome) {
  test_app();
  auto window = plasketon_shell::create_window({.label = "quick", .page = "index.html", .title = "quick"});
  ASSERT_TRUE(window.has_value());
  // The page's first report is its ready report: the page address, whether its own hashed inline
  // script ran, and whether the injected script without a hash ran.
  auto ready = next_report("quick");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["ready"], "plasketon://localhost/index.html");
  EXPECT_EQ((*ready)["inlineHashed"], true) << "the page's own inline script has its hash in the policy";
  EXPECT_EQ((*ready)["inlineInjected"], false) << "a script without a hash must not run";

  // The report call comes before the navigation in the script, so it is sent even though the
  // navigation that follows is refused.
  run_in_page(*window, R"(
    t.report({ violations: window.violations });
    location.href = "https://example.com/";
  )");
  auto violations = next_report("quick");
  ASSERT_TRUE(violations);
  // Exactly one violation is expected, for the injected script element; any other directive in the
  // list would mean the policy blocked something else as well.
  EXPECT_EQ((*violations)["violations"], (json{"script-src-elem"}));
  // Navigation away was refused: the same page still answers.
  pump_for(std::chrono::milliseconds(500));
  run_in_page(*window, "t.report(location.href);");
  auto still = next_report("quick");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, "plasketon://localhost/index.html");
}

TEST(Page, TheCapabilityAllowsListeningAndDraggingButNotZoom) {
  auto quick = open_page("quick");
  // Each call's outcome is caught as ok or err, so one refused call does not stop the later ones,
  // and all four results come back in order.
  run_in_page(quick, R"(
    const outcome = async (name, args) => {
      try { return { ok: await t.host.invoke(name, args) }; } catch (e) { return { err: e }; }
    };
    t.report([
      await outcome("plugin:event|listen", { event: "quick-open" }),
      await outcome("plugin:window|start_dragging"),
      await outcome("plugin:webview|set_webview_zoom", { value: 1.5 }),
      await outcome("echo", { text: "carries on" }),
    ]);
  )");
  auto report = next_report("quick");
  ASSERT_TRUE(report);
  // A null ok means the call was allowed and returned nothing. The zoom refusal names both the
  // command and the window label. The plain command after it still echoes its argument.
  EXPECT_EQ(*report, (json{{{"ok", nullptr}},
                           {{"ok", nullptr}},
                           {{"err", "plugin:webview|set_webview_zoom not allowed on window quick"}},
                           {{"ok", "carries on"}}}));

  // A window the capability does not name gets no framework calls, but the commands still work.
  auto other = open_page("other");
  run_in_page(other, R"(
    let refused = null;
    try { await t.host.invoke("plugin:event|listen", { event: "x" }); } catch (e) { refused = e; }
    t.report({ refused, who: await t.host.invoke("whoami") });
  )");
  auto outside = next_report("other");
  ASSERT_TRUE(outside);
  // The refusal names this window's label, so the check is made for each window, while whoami
  // still answers with that label.
  EXPECT_EQ((*outside)["refused"], "plugin:event|listen not allowed on window other");
  EXPECT_EQ((*outside)["who"], "other");
}

TEST(Page, LocalStorageSurvivesARestart) {
  testkit::TempDir home;
  // Each call starts the child afresh with the same data and cache folders under one temporary
  // home, so the second run reads what the first run stored.
  auto run = [&] {
    testkit::Process child({.argv = {PLASKETON_STORAGE_CHILD},
                            // The child ends with WebKit's threads still running, which
                            // LeakSanitizer's tracer cannot stop in a sanitizer build.
                            .env = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                    {"PLASKETON_TEST_KEEP_DATA", "1"},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"XDG_CACHE_HOME", (home / "cache").string()}}});
    // A run that does not end within 90 seconds fails here and yields empty output, which then
    // also fails the search below.
    auto finished = child.wait(std::chrono::seconds(90));
    EXPECT_TRUE(finished.has_value());
    // -1 stands in for a run that never ended; on failure the child's standard error is printed.
    EXPECT_EQ(finished ? finished->status : -1, 0) << (finished ? finished->err : "still running");
    return finished ? finished->out : std::string();
  };
  // Order matters: the first run finds nothing stored, printed as JSON null, and the second finds
  // the first run's string, JSON-quoted.
  EXPECT_NE(run().find("STORAGE=null"), std::string::npos);
  EXPECT_NE(run().find("STORAGE=\"from the first run\""), std::string::npos);
}

// The real pill page, served from the embedded table in a real webview under the policy: its
// scripts run and its fonts load from the application's own origin.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "testkit.hpp"
#include "tray/context.hpp"

namespace {

std::optional<nlohmann::json> reported;

using testkit::pump_until;

}  // namespace

TEST(Pages, ThePillPageRendersWithItsFontsFromOurOrigin) {
  testkit::TempDir data;
  setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
  const auto& pages = plasketon_tray::page_assets();
  if (pages.find("/pill.html") == nullptr) GTEST_SKIP() << "the page build has no pill.html";

  plasketon_shell::CommandTable table;
  table.add("report", plasketon_shell::RunsOn::EventLoop,
            [](plasketon_shell::Request& request) -> plasketon_shell::Reply {
              reported = request.args().value("value", nlohmann::json());
              return nullptr;
            });
  plasketon_shell::Builder builder;
  builder.commands(std::move(table)).on_exit_request([](plasketon_shell::ExitRequest& request) { request.refuse(); });
  auto app = builder.build(plasketon_tray::make_context(pages));
  ASSERT_TRUE(app.has_value()) << app.error();
  auto window = plasketon_shell::create_window(
      {.label = "pill", .page = "pill.html", .title = "Plasketon overlay", .size = {160, 48}});
  ASSERT_TRUE(window.has_value()) << window.error().message();

  // Asks the page until it has rendered and its fonts have loaded. A font still on its way when
  // its swap period ends reads as failed in WebKit, and the fonts' ready promise does not wait for
  // it: so a failed font is asked about again, until the bound (one that cannot load stays failed).
  const char* probe = R"(window.__plasketonHost && document.readyState === "complete" &&
    document.fonts.ready.then(() => window.__plasketonHost.invoke("report", { value: {
      rendered: document.getElementById("root").childElementCount > 0,
      bodyClass: document.body.className,
      fontsLoaded: [...document.fonts].filter((f) => f.status === "loaded").length,
      fontsFailed: [...document.fonts].filter((f) => f.status === "error").length,
      origin: location.origin,
    } })))";
  const auto loaded = [] {
    return reported && (*reported)["rendered"].get<bool>() && (*reported)["fontsLoaded"].get<int>() > 0 &&
           (*reported)["fontsFailed"].get<int>() == 0;
  };
  struct Asking {
    plasketon_shell::Window& window;
    const char* probe;
  } asking{*window, probe};
  const guint timer = g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Asking*>(data);
        (void)a->window.eval(a->probe);
        return G_SOURCE_CONTINUE;
      },
      &asking);
  const bool settled = pump_until(loaded, std::chrono::seconds(120));
  g_source_remove(timer);
  ASSERT_TRUE(settled) << "the page did not render with its fonts: " << (reported ? reported->dump() : "no report");
  EXPECT_EQ((*reported)["bodyClass"], "pill-body");
  EXPECT_EQ((*reported)["origin"], "plasketon://localhost");
}

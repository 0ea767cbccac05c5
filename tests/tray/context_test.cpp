// The tray's application context and the pages built into it.
#include "tray/context.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "csp_hash.hpp"

using plasketon_tray::kContentSecurityPolicy;
using plasketon_tray::make_context;
using plasketon_tray::page_assets;

namespace {

using testkit::csp_hash;

// A linear search with std::find: true when the value appears anywhere in the list, false for an
// empty list.
bool has(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

TEST(Context, IdentityPolicyIconAndCapability) {
  auto context = make_context(page_assets());
  EXPECT_EQ(context.identifier, "app.plasketon.tray");
  EXPECT_EQ(context.product_name, "Plasketon Tray");
  EXPECT_EQ(context.version, "0.9.1");
  EXPECT_EQ(context.package_name, "plasketon-tray");
  EXPECT_EQ(context.description, "Plasketon's tray icon: agent activity, with or without the app open");
  EXPECT_EQ(context.authors, "");
  EXPECT_EQ(context.csp.size(), 97u);
  EXPECT_EQ(context.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:");

  // The icon is present, and its pixel buffer is 32 by 32 pixels at four bytes each (red, green,
  // blue, alpha), which makes 4096 bytes.
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);

  const auto& capability = context.capability;
  EXPECT_EQ(capability.windows, (std::vector<std::string>{"pill", "quick"}));
  EXPECT_TRUE(capability.local_pages_only);
  EXPECT_EQ(capability.permissions.size(), 93u);
  // Each of these four permissions must be in the list, and allows must accept it for the quick
  // window when the third argument is true.
  for (const char* granted : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
                              "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(has(capability.permissions, granted)) << granted;
    EXPECT_TRUE(plasketon_shell::allows(capability, "quick", true, granted)) << granted;
  }
  // A permission that is not in the list is refused even for a listed window.
  EXPECT_FALSE(has(capability.permissions, "plugin:webview|set_webview_zoom"));
  EXPECT_FALSE(plasketon_shell::allows(capability, "quick", true, "plugin:webview|set_webview_zoom"));
  // allows refuses a window that is not in capability.windows, and refuses a listed permission
  // when the third argument is false.
  EXPECT_FALSE(plasketon_shell::allows(capability, "other", true, "plugin:event|listen"));
  EXPECT_FALSE(plasketon_shell::allows(capability, "quick", false, "plugin:event|listen"));
}

// Holds for whatever the page build produced: every script is hashed, every page carries them.
TEST(Context, EveryPageCarriesThePolicyAndTheHashOfEveryScript) {
  // The expected hashes are taken from the bytes serve returns for each script, not from the raw
  // asset, and they keep the asset table's order, which script_hashes must match.
  const auto& table = page_assets();
  std::vector<std::string> expected;
  for (const auto& asset : table.assets) {
    if (asset.content_type != "text/javascript") continue;
    auto served = plasketon_shell::serve(table, asset.path, kContentSecurityPolicy);
    ASSERT_TRUE(served.has_value()) << asset.path;
    expected.push_back(csp_hash(served->bytes));
  }
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(hashes, expected);

  // Each page's header is the base policy, then "; script-src 'self'", then every script hash in
  // table order, then the page's own inline hashes. For example, with one script hash S and one
  // inline hash I, the header is the policy followed by "; script-src 'self' S I".
  for (const auto& asset : table.assets) {
    if (asset.content_type != "text/html") continue;
    auto page = plasketon_shell::serve(table, asset.path, kContentSecurityPolicy);
    ASSERT_TRUE(page.has_value()) << asset.path;
    std::string header = std::string(kContentSecurityPolicy) + "; script-src 'self'";
    for (const auto& hash : expected) header += " " + hash;
    for (auto hash : asset.inline_script_hashes) header += " " + std::string(hash);
    EXPECT_EQ(page->csp, header) << asset.path;
  }
}

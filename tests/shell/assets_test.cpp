// The embedded pages: served bytes, content types, the policy header and the build-time hashes.
#include <glib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "csp_hash.hpp"
#include "harness.hpp"
#include "shell/assets.hpp"

using namespace shell_test;

namespace {

// Served pages are compared byte for byte with the files in this directory, whose path comes from
// the build.
const std::filesystem::path kPages = PLASKETON_TEST_PAGES;

using testkit::csp_hash;

// Runs the build's asset tool on dir and returns the script hashes of the table it writes.
std::vector<std::string> generated_hashes(const std::filesystem::path& dir, const std::filesystem::path& out) {
  // Only the script hash list of the written table is read back, so the namespace and function
  // names passed to the tool play no part in what is checked.
  testkit::Process tool({.argv = {PLASKETON_EMBED_TOOL, "--dir", dir.string(), "--out", out.string(), "--namespace",
                                  "x", "--function", "y"}});
  // Waits at most 60 s; on timeout `finished` is empty and the failure message says the tool is
  // still running.
  auto finished = tool.wait(std::chrono::seconds(60));
  EXPECT_TRUE(finished && finished->status == 0) << (finished ? finished->err : "still running");
  std::string text = testkit::read_file(out);
  std::smatch list;
  // Captures the text between the braces of `script_hashes{...}`. If there is no such list, the
  // check fails, `list[1]` is an unmatched sub-match, and the function returns no hashes.
  EXPECT_TRUE(std::regex_search(text, list, std::regex(R"(script_hashes\{([^}]*)\})")));
  std::vector<std::string> hashes;
  std::string body = list[1];
  // Each hash is a quoted `'sha256-<base64>'` token, the form used in a policy source list.
  std::regex hash(R"('sha256-[A-Za-z0-9+/=]+')");
  for (std::sregex_iterator it(body.begin(), body.end(), hash), end; it != end; ++it) hashes.push_back(it->str());
  return hashes;
}

}  // namespace

TEST(Assets, PagesCarryThePolicyWithTheScriptHashes) {
  const auto& table = test_pages();
  auto page = plasketon_shell::serve(table, "/index.html", kPolicy);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->bytes, testkit::read_file(kPages / "index.html"));
  std::string script = testkit::read_file(kPages / "test.js");
  // The HTML policy is the base policy plus a script-src holding 'self', then the hash of test.js,
  // then the hash of the inline script. The whole string is compared, so that order is part of the
  // contract.
  std::string expected =
      std::string(kPolicy) + "; script-src 'self' " + csp_hash(script) + " " + csp_hash("window.inlineHashed = true;");
  EXPECT_EQ(page->csp, expected);

  auto served = plasketon_shell::serve(table, "/test.js", kPolicy);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->content_type, "text/javascript");
  EXPECT_EQ(served->bytes, script);
  // Non-HTML assets are served without a policy header.
  EXPECT_FALSE(served->csp.has_value());

  // Lookups are exact. The bare root, an unknown file, a path without its leading slash and a
  // change of case all miss with NotFound.
  for (const char* missing : {"/", "/nothing.html", "index.html", "/INDEX.html"}) {
    auto none = plasketon_shell::serve(table, missing, kPolicy);
    ASSERT_FALSE(none.has_value()) << missing;
    EXPECT_EQ(none.error(), plasketon_shell::AssetError::NotFound);
  }
}

TEST(Assets, TheBuildToolHashesWhatItEmbedsAndAByteChangesTheHash) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "dist" / "assets");
  std::string script = "export const a = 1;\n";
  testkit::write_file(dir / "dist" / "assets" / "a-12345678.js", script);
  testkit::write_file(dir / "dist" / "page.html", "<!doctype html><p>x</p>");
  // Only the script yields a hash; the HTML page contributes none, so exactly one is expected.
  auto first = generated_hashes(dir / "dist", dir / "one.cpp");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], csp_hash(script));

  // In "export const a = 1;\n" (20 bytes) index 17 is the '1', so the script becomes "export const
  // a = 2;\n".
  script[script.size() - 3] = '2';
  testkit::write_file(dir / "dist" / "assets" / "a-12345678.js", script);
  // Writes a second output file, so the table from the first run cannot be read back by mistake.
  auto second = generated_hashes(dir / "dist", dir / "two.cpp");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], csp_hash(script));
  EXPECT_NE(first[0], second[0]);
}

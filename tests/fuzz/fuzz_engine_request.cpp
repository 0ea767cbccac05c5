// What the minimal engine makes of a request once the HTTP server has read it: the request line's
// method and target and the header fields, its own rules on them, the cortex header's
// percent-decoding, and the escaping of every line it logs.
// Input: the first line "METHOD TARGET", then one "name: value" field a line.
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "minimal-engine/http.hpp"
#include "minimal-engine/log.hpp"
#include "tests/fuzz/support.hpp"

namespace http = plasketon_minimal_engine::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  // Whatever a request carries, a logged line stays one line of printable UTF-8.
  const std::string logged = plasketon_minimal_engine::escaped(text);
  FUZZ_REQUIRE(plasketon_core::utf8::valid(logged));
  for (std::size_t at = 0; at < logged.size();) {
    const auto c = plasketon_core::utf8::next(logged, at);
    FUZZ_REQUIRE(c && *c >= 0x20 && !(*c >= 0x7f && *c <= 0x9f), "a control character in the log");
  }
  bool printable = plasketon_core::utf8::valid(text);
  for (std::size_t at = 0; printable && at < text.size();) {
    const auto c = plasketon_core::utf8::next(text, at);
    printable = c && *c >= 0x20 && !(*c >= 0x7f && *c <= 0x9f);
  }
  if (printable) FUZZ_REQUIRE(logged == text, "printable text is logged as it is");

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view first = lines.front();
  const auto space = first.find(' ');
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    fields.emplace_back(lines[i].substr(0, colon), lines[i].substr(colon + 1));
  }
  auto request =
      http::request_of(std::string(first.substr(0, space)),
                       space == std::string_view::npos ? std::string() : std::string(first.substr(space + 1)), fields);
  if (request) {
    FUZZ_REQUIRE(request->length <= http::kMaxBody);
    FUZZ_REQUIRE(!request->headers.contains("transfer-encoding"));
    if (request->method == "POST") FUZZ_REQUIRE(request->headers.contains("content-length"));
    const auto decoded = http::percent_decode(http::header(*request, "x-plasketon-cortex"));
    if (decoded) FUZZ_REQUIRE(decoded->size() <= http::header(*request, "x-plasketon-cortex").size());
  } else {
    FUZZ_REQUIRE(request.error().status >= 400 && request.error().status < 600);
  }
  return 0;
}

// The engine's endpoint file "server.json": read from the data folder, its port, the version
// gate on its version, and the cortex header made from outside bytes.
#include "agents/engine_version.hpp"
#include "agents/host.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace json = plasketon_core::json;
using plasketon_agents::host::Endpoint;

namespace {

constexpr std::string_view kLoopback = "http://127.0.0.1:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The header value decoded again; it must give the bytes as UTF-8 (invalid sequences replaced).
void check_encode(std::string_view bytes) {
  const std::string header = plasketon_agents::host::encode(bytes);
  std::string decoded;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    // A header value is visible ASCII and spaces.
    FUZZ_REQUIRE(c >= 0x20 && c < 0x7F, "byte %02x in the header", static_cast<unsigned char>(c));
    if (c != '%') {
      decoded += c;
      continue;
    }
    FUZZ_REQUIRE(i + 2 < header.size(), "a cut escape");
    const int high = hex_value(header[i + 1]), low = hex_value(header[i + 2]);
    FUZZ_REQUIRE(high >= 0 && low >= 0);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  FUZZ_REQUIRE(decoded == plasketon_core::utf8::lossy(bytes));
}

void check_endpoint(const Endpoint& endpoint) {
  if (auto port = endpoint.port()) {
    FUZZ_REQUIRE(endpoint.url.starts_with(kLoopback));
    std::string_view rest = std::string_view(endpoint.url).substr(kLoopback.size());
    rest = rest.substr(0, rest.find('/'));
    if (rest.starts_with('+')) rest.remove_prefix(1);
    FUZZ_REQUIRE(!rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos);
  }
  if (endpoint.version) {
    // The version gate is a strict order: never older than itself, never both ways round.
    const std::string_view minimum = plasketon_agents::host::kMinEngineVersion;
    FUZZ_REQUIRE(!plasketon_agents::engine_version::older(*endpoint.version, *endpoint.version));
    FUZZ_REQUIRE(!(plasketon_agents::engine_version::older(*endpoint.version, minimum) &&
                   plasketon_agents::engine_version::older(minimum, *endpoint.version)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto folder = fuzz::scratch() / "data";
  fuzz::put(folder / "server.json", text);

  auto endpoint = Endpoint::read(folder);
  auto record = json::read<Endpoint>(text);
  const bool readable = plasketon_core::utf8::valid(text) && !plasketon_core::utf8::blank(text);
  if (readable && record) {
    FUZZ_REQUIRE(endpoint && *endpoint == *record);
    check_endpoint(*endpoint);
  } else {
    FUZZ_REQUIRE(!endpoint);
  }
  // A record followed by NUL and anything else is not a record.
  if (text.find('\0') != std::string_view::npos) FUZZ_REQUIRE(!endpoint, "a NUL-tailed endpoint was read");

  // The same bytes as a url and a version, and as the cortex path sent in a header.
  Endpoint raw{.url = std::string(text), .token = {}, .pid = 0, .by = {}, .version = std::string(text)};
  check_endpoint(raw);
  check_encode(text);
  return 0;
}

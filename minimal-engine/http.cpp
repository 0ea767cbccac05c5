/*
 * Turns the method, target and raw header fields that the HTTP server read into a Request, and
 * offers header lookup and percent-decoding. Field names are lower-cased on the way in, repeated
 * fields are folded or refused, and the body's framing is checked. Each refusal comes back as the
 * Answer to send: 400 for a malformed or doubled field, 411, 413 or 501 for the body.
 */
#include "minimal-engine/http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace plasketon_minimal_engine::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Answer bad(std::string text) { return Answer::plain(400, std::move(text)); }

}  // namespace

std::expected<Request, Answer> request_of(std::string method, std::string target,
                                          const std::vector<std::pair<std::string, std::string>>& fields) {
  Request request{.method = std::move(method), .target = std::move(target)};
  for (const auto& [given, value] : fields) {
    const std::string name = lower(given);
    // emplace keeps the first value. A later field of the same name finds fresh false and is
    // either refused below or appended, so "Accept: a" then "accept: b" gives "a, b".
    auto [slot, fresh] = request.headers.emplace(name, value);
    if (fresh) continue;
    // Two Content-Length fields with different values are refused, because the body's end would be
    // ambiguous.
    if (name == "content-length" && slot->second != value)
      return std::unexpected(bad("conflicting Content-Length headers"));
    if (name == "authorization" || name == "x-plasketon-cortex" || name == "host") {
      return std::unexpected(bad(fmt::format("the header {} is given twice", name)));
    }
    slot->second += ", " + value;
  }

  // This is checked before Content-Length, so a request that carries both is refused with 501.
  if (request.headers.contains("transfer-encoding")) {
    return std::unexpected(Answer::plain(501, "bodies must come with a Content-Length, not a transfer encoding"));
  }
  if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
    const std::string text(trim(length->second));
    unsigned long long value = 0;
    // trim has already removed the blanks around the value, and from_chars takes no sign. So " 12
    // " gives 12, "12a" stops early at the 'a', and a value beyond unsigned long long reports an
    // error; the last two both give 400.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(bad("Content-Length isn't a number"));
    }
    // The limit is compared while the value is still unsigned long long, before it is narrowed to
    // size_t.
    if (value > kMaxBody) {
      return std::unexpected(Answer::plain(413, fmt::format("the body is larger than {} bytes", kMaxBody)));
    }
    request.length = static_cast<std::size_t>(value);
  } else if (request.method == "POST") {
    return std::unexpected(Answer::plain(411, "a POST needs a Content-Length"));
  }
  return request;
}

// The name must be given in lower case, because the keys were lowered. A repeated field yields its
// joined text.
std::string header(const Request& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    // This refuses a "%" with fewer than two characters after it, for example "%4" at the end.
    if (i + 3 > text.size()) return std::unexpected("a % without two hexadecimal digits");
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // The end check catches a single hex digit, as in "%4g", where from_chars stops after the '4'.
    if (error != std::errc() || end != text.data() + i + 3)
      return std::unexpected("a % without two hexadecimal digits");
    out.push_back(static_cast<char>(value));
    // This skips the two digits; the loop's ++i then passes the last one.
    i += 2;
  }
  return out;
}

}  // namespace plasketon_minimal_engine::http

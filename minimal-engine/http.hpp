#pragma once
// The little of HTTP/1.1 the engine speaks: a request head read into its parts, and replies.
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "minimal-engine/answer.hpp"

namespace plasketon_minimal_engine::http {

// The most bytes of a request head, and of a request body.
inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names, values trimmed
  std::size_t length = 0;                      // of the body, from Content-Length
  bool keep_alive = true;
  std::string body;
};

// Reads a request head (without its closing empty line). A head the engine cannot take gives the
// plain-text answer that says why: a malformed request line or header, an HTTP version other than
// 1.0 or 1.1, a chunked body, a missing, unreadable or conflicting length, a body over kMaxBody.
std::expected<Request, Answer> parse_head(std::string_view head);

// The value of a header, or empty.
std::string header(const Request& request, const std::string& name);

// The status line, headers and body of an answer.
std::string render(const Answer& answer, bool keep_alive);

// Percent-decoding ("%41" is "A"); none when a "%" is not followed by two hexadecimal digits.
std::expected<std::string, std::string> percent_decode(std::string_view text);

}  // namespace plasketon_minimal_engine::http

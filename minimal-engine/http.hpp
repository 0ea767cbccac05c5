#pragma once
// What the engine takes from a request that the HTTP server has read: its method, target and
// header fields, the rules the engine adds to HTTP's own, and percent-decoding.
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "minimal-engine/answer.hpp"

namespace plasketon_minimal_engine::http {

// The most bytes of a request head, and of a request body.
inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::size_t length = 0;                      // of the body, from Content-Length
  std::string body;
};

// The request of a method, a target and the header fields as they came (names in any case, in
// order), or the plain-text answer that says why the engine takes none: a field the engine
// needs once given twice (authorization, x-plasketon-cortex, host; Content-Length with another
// value), a transfer encoding, a Content-Length that is no number or over kMaxBody, a POST
// without one.
std::expected<Request, Answer> request_of(std::string method, std::string target,
                                          const std::vector<std::pair<std::string, std::string>>& fields);

// The value of a header, or empty.
std::string header(const Request& request, const std::string& name);

// Percent-decoding ("%41" is "A"); none when a "%" is not followed by two hexadecimal digits.
std::expected<std::string, std::string> percent_decode(std::string_view text);

}  // namespace plasketon_minimal_engine::http

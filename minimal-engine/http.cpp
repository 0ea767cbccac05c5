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

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

Answer bad(std::string text) { return Answer::plain(400, std::move(text)); }

}  // namespace

std::expected<Request, Answer> parse_head(std::string_view head) {
  Request request;
  const auto line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const auto space = first.find(' ');
  const auto space2 = space == std::string_view::npos ? space : first.find(' ', space + 1);
  if (space2 == std::string_view::npos || first.find(' ', space2 + 1) != std::string_view::npos) {
    return std::unexpected(bad("malformed request line: expected METHOD TARGET HTTP/1.1"));
  }
  request.method = std::string(first.substr(0, space));
  request.target = std::string(first.substr(space + 1, space2 - space - 1));
  const std::string_view version = first.substr(space2 + 1);
  if (!is_token(request.method) || request.target.empty()) {
    return std::unexpected(bad("malformed request line: expected METHOD TARGET HTTP/1.1"));
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return std::unexpected(Answer::plain(505, "only HTTP/1.1 and HTTP/1.0 are spoken here"));
  }
  request.keep_alive = version == "HTTP/1.1";

  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto next = head.find("\r\n", at);
    if (next == std::string_view::npos) next = head.size();
    const std::string_view line = head.substr(at, next - at);
    at = next + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return std::unexpected(bad("malformed header line"));
    }
    const std::string name = lower(line.substr(0, colon));
    const std::string value(trim(line.substr(colon + 1)));
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return std::unexpected(bad(fmt::format("the header {} holds a control character", name)));
    }
    auto [slot, fresh] = request.headers.emplace(name, value);
    if (!fresh) {
      if (name == "content-length" && slot->second != value)
        return std::unexpected(bad("conflicting Content-Length headers"));
      if (name == "authorization" || name == "x-plasketon-cortex" || name == "host") {
        return std::unexpected(bad(fmt::format("the header {} is given twice", name)));
      }
      slot->second += ", " + value;
    }
  }

  if (auto te = request.headers.find("transfer-encoding"); te != request.headers.end()) {
    return std::unexpected(Answer::plain(501, "bodies must come with a Content-Length, not a transfer encoding"));
  }
  if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
    const std::string& text = length->second;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(bad("Content-Length isn't a number"));
    }
    if (value > kMaxBody) {
      return std::unexpected(Answer::plain(413, fmt::format("the body is larger than {} bytes", kMaxBody)));
    }
    request.length = static_cast<std::size_t>(value);
  } else if (request.method == "POST") {
    return std::unexpected(Answer::plain(411, "a POST needs a Content-Length"));
  }
  const std::string connection = lower(header(request, "connection"));
  if (connection == "close") request.keep_alive = false;
  if (connection == "keep-alive") request.keep_alive = true;
  return request;
}

std::string header(const Request& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

std::string render(const Answer& answer, bool keep_alive) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}{}\r\n{}", answer.status,
                     reason(answer.status), answer.type, answer.body.size(),
                     answer.status == 405 ? "Allow: POST\r\n" : "", keep_alive ? "" : "Connection: close\r\n",
                     answer.body);
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    if (i + 3 > text.size()) return std::unexpected("a % without two hexadecimal digits");
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3)
      return std::unexpected("a % without two hexadecimal digits");
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

}  // namespace plasketon_minimal_engine::http

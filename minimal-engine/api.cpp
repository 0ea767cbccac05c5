#include "minimal-engine/api.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/cortex.hpp"
#include "core/utf8.hpp"
#include "minimal-engine/notes.hpp"

namespace plasketon_minimal_engine {
namespace {

// Compares without stopping at the first difference, so the time taken tells nothing of the token.
bool same_secret(const std::string& given, const std::string& expected) {
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    differ |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.empty() ? 1 : expected.size())]);
  }
  return differ == 0 && !expected.empty();
}

// Whether the cortex header names the chosen cortex: as the tray writes it (the path's text, with
// bytes that are not UTF-8 as U+FFFD), or another path to the same folder.
bool names(const std::string& named, const std::filesystem::path& chosen) {
  if (named == plasketon_core::utf8::display(chosen)) return true;
  const auto named_real = plasketon_core::cortex::canonical(named);
  const auto chosen_real = plasketon_core::cortex::canonical(chosen);
  return named_real && chosen_real && *named_real == *chosen_real;
}

}  // namespace

std::expected<std::filesystem::path, Answer> admit(const http::Request& request, const std::string& token) {
  const auto refuse = [](Answer answer) { return std::unexpected(std::move(answer)); };
  if (request.target != "/api")
    return refuse(Answer::plain(404, fmt::format("nothing at {}: the API is POST /api", request.target)));
  if (request.method != "POST") return refuse(Answer::plain(405, "the API takes POST only"));

  const std::string authorization = http::header(request, "authorization");
  if (authorization.empty()) {
    return refuse(
        Answer::failure(401, "access_denied", "no token: send \"authorization: Bearer\" and the token of server.json"));
  }
  if (!authorization.starts_with("Bearer ") || !same_secret(authorization.substr(7), token)) {
    return refuse(Answer::failure(401, "access_denied", "the token isn't valid"));
  }

  const auto named = request.headers.find("x-plasketon-cortex");
  if (named == request.headers.end() || named->second.empty()) {
    return refuse(Answer::failure(400, "invalid", "no cortex named: send the header x-plasketon-cortex"));
  }
  const auto decoded = http::percent_decode(named->second);
  if (!decoded) {
    return refuse(
        Answer::failure(400, "invalid", fmt::format("the cortex header isn't percent-encoded: {}", decoded.error())));
  }
  if (decoded->find('\0') != std::string::npos)
    return refuse(Answer::failure(400, "invalid", "the cortex path holds a NUL byte"));
  if (!decoded->starts_with('/')) {
    return refuse(
        Answer::failure(400, "invalid", fmt::format("the cortex must be an absolute path, not {}", *decoded)));
  }

  // Only the cortex the desktop app's settings choose, read afresh for every request as the tray
  // reads it, so that a cortex changed in the app is served without a new engine.
  const auto chosen = plasketon_core::cortex::chosen();
  if (!chosen)
    return refuse(Answer::failure(503, "unavailable", fmt::format("no cortex to serve: {}", chosen.error())));
  if (!names(*decoded, *chosen)) {
    return refuse(Answer::failure(
        403, "access_denied",
        fmt::format("this engine serves the cortex {}, not {}", plasketon_core::utf8::display(*chosen), *decoded)));
  }
  return *chosen;
}

Answer answer(const std::string& body, const std::filesystem::path& cortex, std::string& op) {
  const auto call = nlohmann::json::parse(body, nullptr, false);
  const auto named = call.is_discarded() ? call.end() : call.find("op");
  std::string shown =
      named == call.end() ? std::string("?") : named->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  op.swap(shown);
  if (call.is_discarded()) return Answer::failure(400, "invalid", "the request isn't valid JSON (UTF-8)");
  return run(cortex, call);
}

}  // namespace plasketon_minimal_engine

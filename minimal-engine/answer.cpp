/*
 * Builds the engine's answers. The failure records are dumped compactly, and invalid UTF-8 in a
 * kind or message is replaced rather than thrown on.
 */
#include "minimal-engine/answer.hpp"

#include <nlohmann/json.hpp>

namespace plasketon_minimal_engine {

Answer Answer::json(std::string text) { return Answer{200, "application/json", std::move(text)}; }

Answer Answer::failure(int status, std::string_view kind, std::string_view message) {
  nlohmann::json record = {{"kind", kind}, {"error", message}};
  return Answer{status, "application/json", record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Answer Answer::plain(int status, std::string text) {
  // Plain-text bodies always end with a newline.
  return Answer{status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

}  // namespace plasketon_minimal_engine

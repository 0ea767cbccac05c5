#pragma once
// The engine's HTTP API: POST /api with the bearer token, the cortex header and a JSON request.
#include <expected>
#include <filesystem>
#include <string>

#include "minimal-engine/answer.hpp"
#include "minimal-engine/http.hpp"

namespace plasketon_minimal_engine {

// What the head of a request gets before any of its body is read, given the token it must
// carry: 404 for another target, 405 for another method, 401 without the token, 400 for a missing
// or unusable cortex header, 403 for a cortex other than the one the desktop app's settings
// choose (503 when there is none). Else the cortex to serve, and the body is wanted.
std::expected<std::filesystem::path, Answer> admit(const http::Request& head, const std::string& token);

// The answer to the body of an admitted request: 400 when it is not JSON, else what the operation
// gives. `op` is set to the operation it names, as JSON, or "?" when it names none.
Answer answer(const std::string& body, const std::filesystem::path& cortex, std::string& op);

}  // namespace plasketon_minimal_engine

#pragma once
// The engine's HTTP API: POST /api with the bearer token, the cortex header and a JSON request.
#include <string>

#include "minimal-engine/answer.hpp"
#include "minimal-engine/http.hpp"

namespace plasketon_minimal_engine {

// The answer to one request, given the token it must carry: 404 for another target, 405 for
// another method, 401 without the token, 400 for a missing or unusable cortex header, 403 for a
// cortex other than the one the desktop app's settings choose (503 when there is none), 400 for a
// body that is not JSON, else what the operation gives.
Answer answer(const http::Request& request, const std::string& token);

}  // namespace plasketon_minimal_engine

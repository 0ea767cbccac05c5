#pragma once
// What the engine answers to one request: an HTTP status and a body of a content type.
#include <string>
#include <string_view>

namespace plasketon_minimal_engine {

struct Answer {
  int status = 200;
  std::string type = "application/json";
  std::string body;

  // A 2xx answer with the JSON text as body.
  static Answer json(std::string text);
  // The API's error record {"kind": kind, "error": message} with the status.
  static Answer failure(int status, std::string_view kind, std::string_view message);
  // A plain-text answer, for requests that never reached the API.
  static Answer plain(int status, std::string text);
};

}  // namespace plasketon_minimal_engine

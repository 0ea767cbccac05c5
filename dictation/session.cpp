#include "dictation/session.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <nlohmann/json.hpp>

namespace plasketon_dictation::engine {

namespace {

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Event Event::level(float value) {
  Event event;
  event.kind = Kind::Level;
  event.value = value;
  return event;
}

Event Event::text(std::string committed, std::string partial) {
  Event event;
  event.kind = Kind::Text;
  event.committed = std::move(committed);
  event.partial = std::move(partial);
  return event;
}

Event Event::error(std::string message) {
  Event event;
  event.kind = Kind::Error;
  event.message = std::move(message);
  return event;
}

Event Event::end() { return Event{}; }

std::string Event::json() const {
  switch (kind) {
    case Kind::Level:
      // fmt writes the shortest form that reads back as the same 32-bit float.
      return fmt::format(R"({{"kind":"level","value":{}}})", value);
    case Kind::Text:
      return fmt::format(R"({{"kind":"text","committed":{},"partial":{}}})", json_string(committed),
                         json_string(partial));
    case Kind::Error:
      return fmt::format(R"({{"kind":"error","message":{}}})", json_string(message));
    case Kind::End:
      break;
  }
  return R"({"kind":"end"})";
}

void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace plasketon_dictation::engine

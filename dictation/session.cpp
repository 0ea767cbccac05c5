#include "dictation/session.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>

#include "core/utf8.hpp"

namespace plasketon_dictation::engine {

namespace {

// A 32-bit float as a JSON number that prints in the float's shortest form: whole values as
// integers, others as the double nearest the float's shortest decimal form (which prints as
// that same form). Values that are not finite become 0.
nlohmann::ordered_json number(float value) {
  if (!std::isfinite(value)) return 0;
  if (value == std::trunc(value) && std::fabs(value) < 16777216.0f) return static_cast<std::int64_t>(value);
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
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

nlohmann::ordered_json Event::json() const {
  using plasketon_core::utf8::lossy;
  nlohmann::ordered_json out;
  switch (kind) {
    case Kind::Level:
      out["kind"] = "level";
      out["value"] = number(value);
      return out;
    case Kind::Text:
      out["kind"] = "text";
      out["committed"] = lossy(committed);
      out["partial"] = lossy(partial);
      return out;
    case Kind::Error:
      out["kind"] = "error";
      out["message"] = lossy(message);
      return out;
    case Kind::End: break;
  }
  out["kind"] = "end";
  return out;
}

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace plasketon_dictation::engine

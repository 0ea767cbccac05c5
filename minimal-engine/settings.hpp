#pragma once
// The engine's settings from the environment: the port and version it announces, and the hooks
// that tests use to make it misbehave on purpose.
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace plasketon_minimal_engine {

struct Settings {
  // PLASKETON_ENGINE_VERSION: the version written to server.json (empty: none).
  std::optional<std::string> version;
  // PLASKETON_ENGINE_PORT: the port to listen on (0: any free port).
  unsigned port = 0;
  // Test hooks, PLASKETON_ENGINE_TEST_*:
  unsigned start_delay_ms = 0;                       // START_DELAY_MS: wait before serving
  unsigned read_delay_ms = 0;                        // READ_DELAY_MS: hold each read_note answer
  std::deque<std::pair<int, std::string>> failures;  // FAIL=S[:BODY]|...: first answers, plain text
  std::size_t pad = 0;                               // PAD: pad 2xx bodies with spaces to N bytes
  bool hang = false;                                 // HANG=1: take requests, never answer
  long exit_after = -1;                              // EXIT_AFTER=N: end after N answers
};

// The settings from the environment; unset variables keep the defaults, the version defaulting to
// this build's own.
Settings read_settings();

// The usage text, with the variables.
extern const char* const kUsage;

}  // namespace plasketon_minimal_engine

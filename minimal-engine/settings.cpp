/*
 * Builds the engine's Settings from environment variables in one pass of read_settings. Numbers go
 * through a helper that falls back when a variable is unset or empty. The version and the exit
 * count have their own rules for unset versus empty. The FAIL list is parsed, in order, into pairs
 * of status and body.
 */
#include "minimal-engine/settings.hpp"

#include <cstdlib>
#include <string_view>

#include "core/version.hpp"

namespace plasketon_minimal_engine {
namespace {

// An unset or empty variable gives fallback. Otherwise strtoul reads the leading decimal digits,
// so "12ms" gives 12, and text with no digits gives 0 rather than the fallback.
unsigned long number(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

}  // namespace

const char* const kUsage =
    "usage: plasketon mcp host\n"
    "       plasketon folders\n"
    "Plasketon's minimal engine: enough of the desktop app's engine to run the tray without the app.\n"
    "`mcp host` serves read_note, save_note and create_note on POST /api at 127.0.0.1 and writes\n"
    "server.json (url, token, pid; readable by its user alone) into the data folder (PLASKETON_DATA_DIR,\n"
    "else $XDG_DATA_HOME or ~/.local/share, then app.plasketon.desktop). It serves the notes folder the\n"
    "desktop app's settings choose, as the tray finds it (see `folders`): each request must name it.\n"
    "Ctrl+C or SIGTERM ends it; SIGHUP makes a new token.\n"
    "`folders` prints the notes folder the tray uses (\"notes PATH\"), the data folder (\"data PATH\") and the\n"
    "configuration folder (\"config PATH\", when there is one).\n"
    "Environment:\n"
    "  PLASKETON_ENGINE_PORT=N    port to listen on (default: any free port)\n"
    "  PLASKETON_ENGINE_VERSION=V version to announce (default: this build's; empty: none)\n"
    "For tests: PLASKETON_ENGINE_TEST_START_DELAY_MS=N (wait before serving), _READ_DELAY_MS=N (hold each\n"
    "read_note answer so long), _FAIL=S[:BODY]|... (answer the first requests so), _PAD=N (pad answers to N\n"
    "bytes), _HANG=1 (never answer), _EXIT_AFTER=N.\n";

Settings read_settings() {
  Settings s;
  s.version = std::string(plasketon_core::kVersion);
  if (const char* version = std::getenv("PLASKETON_ENGINE_VERSION")) {
    // A variable that is set but empty removes the version, so server.json records null; an unset
    // variable keeps this build's version.
    s.version = *version ? std::optional<std::string>(version) : std::nullopt;
  }
  s.port = static_cast<unsigned>(number("PLASKETON_ENGINE_PORT", 0));
  s.start_delay_ms = static_cast<unsigned>(number("PLASKETON_ENGINE_TEST_START_DELAY_MS", 0));
  s.read_delay_ms = static_cast<unsigned>(number("PLASKETON_ENGINE_TEST_READ_DELAY_MS", 0));
  s.pad = number("PLASKETON_ENGINE_TEST_PAD", 0);
  s.hang = number("PLASKETON_ENGINE_TEST_HANG", 0) != 0;
  // Checked apart from number so that only a set variable turns the hook on. A variable that is
  // set but empty gives 0.
  if (std::getenv("PLASKETON_ENGINE_TEST_EXIT_AFTER"))
    s.exit_after = static_cast<long>(number("PLASKETON_ENGINE_TEST_EXIT_AFTER", 0));
  if (const char* fail = std::getenv("PLASKETON_ENGINE_TEST_FAIL")) {
    std::string_view rest(fail);
    while (!rest.empty()) {
      const auto bar = rest.find('|');
      const std::string_view item = rest.substr(0, bar);
      const auto colon = item.find(':');
      // Items are split at each bar, and the status ends at the first colon: "503:busy|500" gives
      // (503, "busy") then (500, ""). A status with no digits becomes 0, and a trailing bar adds
      // nothing.
      const int status = std::atoi(std::string(item.substr(0, colon)).c_str());
      s.failures.emplace_back(status, colon == std::string_view::npos ? "" : std::string(item.substr(colon + 1)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return s;
}

}  // namespace plasketon_minimal_engine

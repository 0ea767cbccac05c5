#pragma once
// The desktop app's engine: its endpoint file ("server.json" in the data folder), the port taken
// from it, the live check (a connection probe and the version gate) and starting the engine
// program when no live engine is named. Everything here blocks and keeps no state between calls.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"

namespace plasketon_agents::host {

// The oldest engine the tray works with.
inline constexpr std::string_view kMinEngineVersion = "0.9.1";

// The largest endpoint file read: its record is a url, a token and a few short texts.
inline constexpr std::uint64_t kEndpointLimit = 64 << 10;

// The record of "server.json".
struct Endpoint {
  std::string url;    // "http://127.0.0.1:PORT", optionally followed by "/mcp"
  std::string token;  // the bearer token of the engine's HTTP API
  std::uint32_t pid = 0;
  std::optional<std::string> by;
  std::optional<std::string> version;

  // "server.json" in the data folder; absent when it is missing, blank, unreadable (not a
  // regular file, larger than kEndpointLimit) or invalid (errors are dropped).
  static std::optional<Endpoint> read(const std::filesystem::path& data_dir);

  // The port of a url of the form "http://127.0.0.1:PORT[/...]"; any other form has none.
  std::optional<std::uint16_t> port() const;

  bool operator==(const Endpoint&) const = default;
};

// "server.json": object or array form; `by` and `version` may be missing or null in either.
constexpr auto json_record(plasketon_core::json::tag<Endpoint>) {
  namespace json = plasketon_core::json;
  return json::record<Endpoint>("Endpoint", json::field("url", &Endpoint::url), json::field("token", &Endpoint::token),
                                json::field("pid", &Endpoint::pid), json::defaulted("by", &Endpoint::by),
                                json::defaulted("version", &Endpoint::version));
}

// Whether a TCP connection to 127.0.0.1 at the port is established within the time-out. The
// connection is closed at once; nothing is sent.
bool probe(std::uint16_t port, std::chrono::milliseconds timeout);

// The live check: the endpoint has a port, the port accepts a connection within 1 second, and it
// reports a version that is not older than kMinEngineVersion. Checks stop at the first failure.
bool live(const Endpoint& endpoint);

// Why the engine could not be had. The text follows the context-chain form: the context, ": ",
// then the cause.
class StartError {
 public:
  enum class Kind {
    Io,           // creating the data folder or starting the program: the bare I/O error
    CreatingLog,  // "creating host.log: {}"
    Timeout,      // "the engine didn't start in time; see {}"
  };

  static StartError io(std::error_code code) { return {Kind::Io, code, {}}; }
  static StartError creating_log(std::error_code code) { return {Kind::CreatingLog, code, {}}; }
  static StartError timeout(std::filesystem::path log) { return {Kind::Timeout, {}, std::move(log)}; }

  Kind kind() const { return kind_; }
  // The I/O error (Io and CreatingLog).
  std::error_code code() const { return code_; }
  // The full text: context messages and the cause, joined by ": ".
  std::string text() const;

 private:
  StartError(Kind kind, std::error_code code, std::filesystem::path log)
      : kind_(kind), code_(code), log_(std::move(log)) {}
  Kind kind_;
  std::error_code code_;
  std::filesystem::path log_;
};

// Keeps a live engine: returns the endpoint when the endpoint file names a live engine, and
// otherwise starts `program` with `spawn` and checks every 100 ms until the endpoint file names a
// live engine or the time-out has passed. The started program is never stopped.
std::expected<Endpoint, StartError> ensure(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                           std::chrono::nanoseconds timeout);

// Starts `program mcp host` detached: in a process group of its own, standard input and output on
// the null device, standard error into "host.log" in the data folder (created or emptied), none of
// our other descriptors inherited. It is never waited for, and it leaves no zombie behind: an
// intermediate process that ends at once is its parent. A bare program name is looked up on PATH.
std::expected<void, StartError> spawn(const std::filesystem::path& program, const std::filesystem::path& data_dir);

// The value of the cortex header: the bytes read as UTF-8 (invalid sequences become U+FFFD),
// then every byte other than ASCII letters, digits, space and - . / : \ _ ~ written as "%XX".
std::string encode(std::string_view bytes);

}  // namespace plasketon_agents::host

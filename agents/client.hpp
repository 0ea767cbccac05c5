#pragma once
// The blocking client of the engine's HTTP API for one data folder and one cortex. It finds the
// engine through the endpoint file, posts request records with the engine's bearer token and the
// cortex header, and recovers from a missing endpoint file, a stale token and an unreachable
// engine: it re-reads the endpoint file once per call and starts the engine at most once per call.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agents/api.hpp"
#include "agents/host.hpp"
#include "agents/http.hpp"
#include "core/note_view.hpp"

namespace plasketon_agents::client {

// Starts (or keeps) the engine; success or an error text. Called from any thread: it must be safe
// to call concurrently.
using EngineStarter = std::function<std::expected<void, std::string>()>;

// A failed call: an error that the engine reported (or that the client built from a 401 or 404
// reply), or any other failure.
class Error {
 public:
  enum class Kind { Api, Unreachable };

  static Error api(api::ApiError error) { return Error(Kind::Api, std::move(error), {}); }
  static Error unreachable(std::string text) { return Error(Kind::Unreachable, {}, std::move(text)); }

  Kind kind() const { return kind_; }
  // Api only: the engine's error.
  const api::ApiError& api_error() const { return api_; }
  // Api: the engine's message as it is. Unreachable: "couldn't reach Plasketon's engine: {}".
  std::string text() const;

 private:
  Error(Kind kind, api::ApiError api, std::string detail)
      : kind_(kind), api_(std::move(api)), detail_(std::move(detail)) {}
  Kind kind_;
  api::ApiError api_;
  std::string detail_;
};

// The error for a reply outside 200..299: an ApiError body whatever the status; else a 401 is
// `access_denied` and a 404 `not_found` with the body as text; any other status Unreachable
// "{status} {body}".
Error refused(long status, std::string_view body);

class Client {
 public:
  // The agent's time-outs: by default 2 seconds to connect and 30 seconds for a whole exchange.
  Client(std::filesystem::path data_dir, const std::filesystem::path& cortex, http::Limits limits = {});

  // Installs the engine starter (replacing any installed before).
  Client& with_start(EngineStarter starter) &;
  Client&& with_start(EngineStarter starter) &&;

  std::expected<plasketon_core::NoteView, Error> read_note(std::string_view path);
  // Saves the note's whole text, with no base.
  std::expected<void, Error> save_note(std::string_view path, std::string_view content);
  std::expected<void, Error> save_note_from(std::string_view path, std::string_view content,
                                            std::optional<std::string_view> base);
  // Creates a note in the folder (relative to the cortex); the new note's path.
  std::expected<std::string, Error> create_note(std::string_view dir, std::string_view title,
                                                std::optional<std::string_view> body);

  // Writes the request, posts it to "/api" and reads the reply as R: a declared record, a JSON
  // string (std::string) or JSON null (std::monostate).
  template <class R>
  std::expected<R, Error> call(const api::Call& request);

  // POSTs the bytes to the engine's url (less a trailing "/mcp") followed by `path`, with the
  // retries described above; the reply body of a 2xx reply.
  std::expected<std::string, Error> post(std::string_view path, std::string_view body);

  // The cached endpoint, read from the endpoint file first when `reread` is set or the cache is
  // empty; Unreachable "no host is running" without one.
  std::expected<host::Endpoint, Error> endpoint(bool reread);

  // Calls the engine starter, then re-reads the endpoint file.
  std::expected<void, Error> start_host();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& cortex_header() const { return cortex_header_; }

 private:
  struct Cache {
    std::mutex lock;
    std::optional<host::Endpoint> endpoint;
  };
  std::expected<std::string, Error> reply_text(const api::Call& request);

  std::filesystem::path data_dir_;
  std::string cortex_header_;
  http::Agent agent_;
  std::unique_ptr<Cache> cached_;
  std::optional<EngineStarter> starter_;
};

}  // namespace plasketon_agents::client

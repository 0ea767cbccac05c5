/*
 * Carries out the engine client. Each typed method builds an api record, call writes it, post
 * sends it to "/api", and read_reply decodes the reply. post runs the recovery loop with two
 * flags, reread and started, so the endpoint file is re-read at most once and the starter is
 * called at most once per post. The endpoint cache sits in a heap-allocated Cache behind a mutex,
 * which keeps Client movable (as the && overload of with_start needs) even though std::mutex
 * cannot move.
 */
#include "agents/client.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace plasketon_agents::client {
namespace {

namespace json = plasketon_core::json;

// Used both when the endpoint file is missing and when no starter is installed to fix that.
constexpr std::string_view kNoHost = "no host is running";

// A 2xx reply body read as the reply type.
template <class R>
std::expected<R, json::Error> read_reply(std::string_view body) {
  // A reply that carries nothing must be exactly JSON null; any other value fails with "unit" as
  // the expected type.
  if constexpr (std::is_same_v<R, std::monostate>) {
    auto value = json::read<json::Value>(body);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_null()) {
      return std::unexpected(json::invalid_type(*value, "unit"));
    }
    return std::monostate{};
  } else {
    return json::read<R>(body);
  }
}

}  // namespace

// Api errors show the engine's message alone; all other errors get the context prefix.
std::string Error::text() const {
  if (kind_ == Kind::Api) return api_.error;
  return fmt::format("couldn't reach Plasketon's engine: {}", detail_);
}

Error refused(long status, std::string_view body) {
  // An ApiError body wins whatever the status; for example, a 500 with
  // {"kind":"conflict","error":"x"} becomes an Api conflict.
  if (auto error = api::read_error(body)) return Error::api(std::move(*error));
  // Lossy, so a body that is not UTF-8 still yields text.
  std::string text = plasketon_core::utf8::lossy(body);
  if (status == 401) return Error::api({api::ErrorKind::access_denied, std::move(text)});
  if (status == 404) return Error::api({api::ErrorKind::not_found, std::move(text)});
  // For example, a 502 with body "bad gateway" becomes Unreachable "502 bad gateway".
  return Error::unreachable(fmt::format("{} {}", status, text));
}

// The cortex path is encoded once here, and that header value is reused on every request.
Client::Client(std::filesystem::path data_dir, const std::filesystem::path& cortex, http::Limits limits)
    : data_dir_(std::move(data_dir)),
      cortex_header_(host::encode(cortex.native())),
      agent_(limits),
      cached_(std::make_unique<Cache>()) {}

Client& Client::with_start(EngineStarter starter) & {
  starter_ = std::move(starter);
  return *this;
}

Client&& Client::with_start(EngineStarter starter) && {
  starter_ = std::move(starter);
  return std::move(*this);
}

std::expected<host::Endpoint, Error> Client::endpoint(bool reread) {
  // Guards the shared cache when calls come from several threads; the endpoint is returned as a
  // copy, so it stays valid after the lock is released.
  std::lock_guard hold(cached_->lock);
  // A failed read stores nullopt, so a missing file leaves the cache empty and the next call reads
  // the file again.
  if (reread || !cached_->endpoint) cached_->endpoint = host::Endpoint::read(data_dir_);
  if (!cached_->endpoint) return std::unexpected(Error::unreachable(std::string(kNoHost)));
  return *cached_->endpoint;
}

std::expected<void, Error> Client::start_host() {
  if (!starter_) return std::unexpected(Error::unreachable(std::string(kNoHost)));
  if (auto started = (*starter_)(); !started) return std::unexpected(Error::unreachable(std::move(started.error())));
  // Starting counts as a success only when the endpoint file can be read afterwards.
  if (auto endpoint = this->endpoint(true); !endpoint) return std::unexpected(std::move(endpoint.error()));
  return {};
}

std::expected<std::string, Error> Client::post(std::string_view path, std::string_view body) {
  bool reread = false;
  bool started = false;
  for (;;) {
    auto endpoint = this->endpoint(reread);
    if (!endpoint) {
      if (!reread) {
        reread = true;
        continue;
      }
      // The starter already ran and the file is still missing, so the loop gives up instead of
      // starting again.
      if (started) return std::unexpected(std::move(endpoint.error()));
      if (start_host()) {
        started = true;
        continue;
      }
      return std::unexpected(std::move(endpoint.error()));
    }

    std::string url = endpoint->url;
    if (url.ends_with("/mcp")) url.resize(url.size() - 4);
    url.append(path);
    const http::Headers headers = {{"authorization", fmt::format("Bearer {}", endpoint->token)},
                                   {"x-plasketon-cortex", cortex_header_}};
    auto reply = agent_.post(url, headers, body, /*skip_unauthorized=*/!reread);
    if (!reply) {
      // Once the request was sent or a reply arrived, there is no retry; only a failure before
      // sending leads to a re-read or a start.
      if (reply.error().replied || reply.error().sent) {
        return std::unexpected(Error::unreachable(std::move(reply.error().text)));
      }
      if (!reread) {
        reread = true;
        continue;
      }
      if (!started && starter_) {
        if (start_host()) {
          started = true;
          continue;
        }
      }
      return std::unexpected(Error::unreachable(std::move(reply.error().text)));
    }
    // A 401 on the first try is taken as a stale token: the endpoint file is re-read for a new
    // token and the request retried once. A later 401 goes to refused.
    if (reply->status == 401 && !reread) {
      reread = true;
      continue;
    }
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
    return std::unexpected(refused(reply->status, reply->body));
  }
}

std::expected<std::string, Error> Client::reply_text(const api::Call& request) {
  auto bytes = api::write(request);
  // A write failure, such as text that is not UTF-8, is reported as Unreachable with the JSON
  // writer's message.
  if (!bytes) return std::unexpected(Error::unreachable(bytes.error().text()));
  return post("/api", *bytes);
}

template <class R>
std::expected<R, Error> Client::call(const api::Call& request) {
  auto body = reply_text(request);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = read_reply<R>(*body);
  // A reply that does not decode as R is also reported as Unreachable.
  if (!value) return std::unexpected(Error::unreachable(value.error().text()));
  return std::move(*value);
}

// call is defined only in this file, so other files can use just these three reply types.
template std::expected<plasketon_core::NoteView, Error> Client::call(const api::Call&);
template std::expected<std::string, Error> Client::call(const api::Call&);
template std::expected<std::monostate, Error> Client::call(const api::Call&);

std::expected<plasketon_core::NoteView, Error> Client::read_note(std::string_view path) {
  return call<plasketon_core::NoteView>(api::ReadNote{std::string(path)});
}

std::expected<void, Error> Client::save_note(std::string_view path, std::string_view content) {
  return save_note_from(path, content, std::nullopt);
}

std::expected<void, Error> Client::save_note_from(std::string_view path, std::string_view content,
                                                  std::optional<std::string_view> base) {
  // The optional view is turned into an owning optional string, because the record keeps its
  // texts.
  api::SaveNote request{std::string(path), std::string(content),
                        base ? std::optional<std::string>(*base) : std::nullopt};
  auto reply = call<std::monostate>(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

std::expected<std::string, Error> Client::create_note(std::string_view dir, std::string_view title,
                                                      std::optional<std::string_view> body) {
  return call<std::string>(
      api::CreateNote{std::string(dir), std::string(title), body ? std::optional<std::string>(*body) : std::nullopt});
}

}  // namespace plasketon_agents::client

/*
 * Sends one POST per call through a fresh libcurl easy handle. The header values are checked and
 * built into a list, and the handle is limited to plain http with no proxy, no redirects and
 * time-outs. A write callback collects the body into a Sink, which enforces the size limit and can
 * stop at a 401. Afterwards the status, the Sink's flag and libcurl's result become a Reply or a
 * Failure.
 */
#include "agents/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace plasketon_agents::http {
namespace {

// The state that receive shares with post. It holds the handle so the callback can read the status
// in the middle of a transfer.
struct Sink {
  CURL* easy = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool skip_unauthorized = false;
  bool over = false;
};

// Gives 0 while no status line has arrived, and post reads that as "no reply".
long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Returning fewer bytes than given ends the transfer.
  if (sink.skip_unauthorized && status_of(sink.easy) == 401) return 0;
  // A body of exactly `limit` bytes already fails. With a limit of 10, a first chunk of 10 bytes
  // gives 0+10 >= 10, and the transfer stops.
  if (sink.body.size() + n >= sink.limit) {
    sink.over = true;
    return 0;
  }
  sink.body.append(data, n);
  return n;
}

// Rejects CR, LF and the other control bytes, which would end or split a header line. Bytes from
// 0x80 up pass.
bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string too_large_text(std::size_t limit) {
  return fmt::format("the reply body is larger than the limit of {} bytes", limit);
}

Agent::Agent(Limits limits) : limits_(limits) {
  // Thread-safe, and runs once however many Agents are built.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<Reply, Failure> Agent::post(const std::string& url, const Headers& headers, std::string_view body,
                                          bool skip_unauthorized) const {
  // Declared before the easy handle so that it is destroyed after it, since the handle points at
  // this list until cleanup. A failed append leaves the list as it was, and it is freed on return.
  std::unique_ptr<curl_slist, CurlDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    // The list appended to is the one next heads: owned from now on through next alone.
    static_cast<void>(list.release());
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!header_safe(value)) {
      return std::unexpected(
          Failure{false, false, fmt::format("the {} header holds a character that HTTP doesn't allow", name)});
    }
    // "name;" is how libcurl sends a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value))
      return std::unexpected(Failure{false, false, "out of memory"});
  }
  // libcurl's own content type and expectation headers are left out.
  if (!add("Content-Type:") || !add("Expect:")) return std::unexpected(Failure{false, false, "out of memory"});

  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{false, false, "couldn't set up the HTTP client"});
  CURL* e = easy.get();
  Sink sink{e, {}, limits_.body, skip_unauthorized, false};
  // Zeroed so that an empty buffer means libcurl wrote no message, and strerror is used instead.
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // Never a null pointer: libcurl would then read the body from standard input.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  // An explicit size, so the body needs no terminating zero byte and may contain zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  if (limits_.body > 0) {
    // A declared Content-Length of `limit` bytes or more (10 → at most 9 allowed) fails before any
    // body is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.body - 1));
  }

  const CURLcode result = curl_easy_perform(e);
  const long status = status_of(e);
  // Comes before the result check because the aborted write turns a 401 into a libcurl error.
  if (skip_unauthorized && status == 401) return Reply{401, {}};
  if (result == CURLE_OK) return Reply{status, std::move(sink.body)};
  if (sink.over || result == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(Failure{true, false, too_large_text(limits_.body)});
  }
  std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
  long request_bytes = 0;
  curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_bytes);
  // Only a time-out after request bytes went out counts as sent; a refused connection reports 0
  // bytes.
  const bool sent = result == CURLE_OPERATION_TIMEDOUT && request_bytes > 0;
  return std::unexpected(Failure{status != 0, sent, std::move(text)});
}

}  // namespace plasketon_agents::http

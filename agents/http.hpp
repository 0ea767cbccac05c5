#pragma once
// Plain HTTP POST to the engine on the loopback interface, through libcurl: no proxy, no
// redirects, http only, a connect time-out, a bound on the whole exchange, and a limit on the
// reply body enforced while it arrives.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plasketon_agents::http {

struct Reply {
  long status = 0;
  std::string body;
};

struct Failure {
  // Whether a reply (its status line) had arrived when the exchange failed.
  bool replied = false;
  // Whether the exchange ran out of time after the request had gone out: the engine may be
  // carrying it out, so it must not be sent again.
  bool sent = false;
  // The transport's own error text.
  std::string text;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  std::chrono::milliseconds connect{2000};
  // Bound on one whole exchange; zero means none. An engine that accepts and never answers, or
  // trickles its reply, must not hold a note command (and every save queued behind it) for ever.
  // An engine that is merely slow gets this long; a request that ran out of time after it went
  // out is never sent again (see Failure::sent), so a slow create cannot make a second note.
  std::chrono::milliseconds total{30000};
  // A body of this many bytes or more fails.
  std::size_t body = 10'485'760;
};

// The text of a reply body that reached the limit.
std::string too_large_text(std::size_t limit);

class Agent {
 public:
  explicit Agent(Limits limits = {});
  const Limits& limits() const { return limits_; }

  // POSTs `body` to `url` with exactly the given headers of ours (in order) and no content type.
  // Every status is a reply. A header value holding a control character is never sent: that is
  // a failure before any reply. With `skip_unauthorized`, a 401 reply is returned at once with
  // an empty body, its body not read.
  std::expected<Reply, Failure> post(const std::string& url, const Headers& headers, std::string_view body,
                                     bool skip_unauthorized) const;

 private:
  Limits limits_;
};

}  // namespace plasketon_agents::http

#pragma once
// A quick note at rest is loaded afresh in a new web process. A web process keeps much of the
// memory that long typing made it take (its allocators' pages, compiled code, caches) and gives
// little of it back, and the tray lives all day: so once the quick window has been hidden for a
// while after it was used, the page hands the tray what it holds ("quick-rest", answered with
// "quick_rested"), its web process is ended and the page is loaded again in a new one, hidden,
// where it takes back what it held ("quick_take_rest"): the same note in the same mode, written
// to the same file. The next Ctrl+Alt+N finds it loaded. The overlay's page shares the process
// and is loaded again with it.
//
// No timer runs while nothing happens: one is set when the window is hidden, and fires once.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plasketon_tray::quick_rest {

// How long the window stays hidden before its page is loaded afresh.
inline constexpr std::chrono::minutes kAfter{5};

// When to load the page afresh, as the window is shown and hidden and the page answers. Any
// thread.
class Plan {
 public:
  // The window was hidden: the number of the timer to set now (kAfter).
  std::uint64_t hidden();
  // The window is up: timers set before are void, and the page is in use.
  void shown();
  // Timer `timer` fired with the window shown or not: the number of the request to send the page
  // ("quick-rest"), when it is time to load it afresh.
  std::optional<std::uint64_t> due(std::uint64_t timer, bool visible);
  // The page answered request `request` with what it holds (or with nothing: it is busy, with
  // dictation for one); the window is shown or not: whether to load the page afresh now.
  bool answered(std::uint64_t request, bool holds, bool visible);

 private:
  std::mutex mutex_;
  std::uint64_t timers_ = 0;    // the last timer set; any other is void
  std::uint64_t requests_ = 0;  // the last request sent
  bool waiting_ = false;        // the last request waits for its answer
  bool used_ = false;           // the window was shown since its page was last loaded afresh
};

// What the page held when it was loaded afresh, until the new page takes it. Any thread.
class Kept {
 public:
  void keep(const nlohmann::json& page);
  // What was kept, once: null when nothing is.
  nlohmann::ordered_json take();

 private:
  std::mutex mutex_;
  std::optional<std::string> page_;  // as JSON text
};

}  // namespace plasketon_tray::quick_rest

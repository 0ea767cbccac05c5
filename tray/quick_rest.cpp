#include "tray/quick_rest.hpp"

#include <utility>

namespace plasketon_tray::quick_rest {

std::uint64_t Plan::hidden() {
  std::lock_guard lock(mutex_);
  return ++timers_;
}

void Plan::shown() {
  std::lock_guard lock(mutex_);
  ++timers_;
  waiting_ = false;
  used_ = true;
}

std::optional<std::uint64_t> Plan::due(std::uint64_t timer, bool visible) {
  std::lock_guard lock(mutex_);
  // A page loaded afresh and not shown since has nothing to give back.
  if (timer != timers_ || visible || !used_) return std::nullopt;
  waiting_ = true;
  return ++requests_;
}

bool Plan::answered(std::uint64_t request, bool holds, bool visible) {
  std::lock_guard lock(mutex_);
  // An answer after the window was shown again (or to an older request) comes too late.
  if (!waiting_ || request != requests_) return false;
  waiting_ = false;
  if (!holds || visible) return false;
  used_ = false;
  return true;
}

void Kept::keep(const nlohmann::json& page) {
  auto text = page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  page_ = std::move(text);
}

nlohmann::ordered_json Kept::take() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text.swap(page_);
  }
  if (!text) return nullptr;
  return nlohmann::ordered_json::parse(*text, nullptr, false);
}

}  // namespace plasketon_tray::quick_rest

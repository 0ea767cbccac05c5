#include "shell/commands.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include <fmt/core.h>

#include "core/json.hpp"
#include "shell/fatal.hpp"
#include "shell/main_thread.hpp"
#include "shell/threads.hpp"

namespace plasketon_shell {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return plasketon_core::json::invalid_type(value, expected).text();
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return plasketon_core::json::invalid_value(value, expected).text();
}

// Reads an unsigned integer no larger than max; the reader's message otherwise.
std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                        std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max) return std::unexpected(invalid_value(value, expected));
    return number;
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) return std::unexpected(invalid_value(value, expected));
    return static_cast<std::uint64_t>(number);
  }
  return std::unexpected(invalid_type(value, expected));
}

// Task workers: an idle worker takes the next job; when none is idle a new worker starts, so a
// few long jobs never hold up a short one. A worker idle for a while ends.
class Pool {
 public:
  void submit(std::function<void()> job) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_) {
        start = true;
        ++starting_;
      }
    }
    if (start) {
      // Without a thread to run it the command would never answer.
      if (auto started = spawn("task-worker", [this] { work(); }); !started) {
        fatal("failed to spawn thread", started.error());
      }
    } else {
      wake_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        bool woken = wake_.wait_for(lock, kIdleLimit, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  static constexpr auto kIdleLimit = std::chrono::seconds(30);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
};

Pool& pool() {
  // Never destroyed: workers may still run when the process ends.
  static auto* the_pool = new Pool();
  return *the_pool;
}

}  // namespace

void run_on_worker(std::function<void()> job) { pool().submit(std::move(job)); }

std::string Request::rejection(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

const nlohmann::json* Request::member(std::string_view key, std::string& error) const {
  if (args_.is_object()) {
    auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  error = rejection(key, fmt::format("command {} missing required key {}", command_, key));
  return nullptr;
}

std::expected<Window, std::string> Request::window() const {
  if (!window_) return std::unexpected(ShellError(ShellError::Kind::NoWindow, "").message());
  return *window_;
}

std::expected<std::string, std::string> Request::text(std::string_view key) const {
  std::string error;
  const auto* value = member(key, error);
  if (value == nullptr) return std::unexpected(error);
  if (!value->is_string()) return std::unexpected(rejection(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::uint64_t, std::string> Request::unsigned_int(std::string_view key) const {
  std::string error;
  const auto* value = member(key, error);
  if (value == nullptr) return std::unexpected(error);
  auto number = read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) return std::unexpected(rejection(key, number.error()));
  return *number;
}

std::expected<std::uint32_t, std::string> Request::u32(std::string_view key) const {
  std::string error;
  const auto* value = member(key, error);
  if (value == nullptr) return std::unexpected(error);
  auto number = read_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(rejection(key, number.error()));
  return static_cast<std::uint32_t>(*number);
}

std::expected<Channel, std::string> Request::channel(std::string_view key) const {
  std::string error;
  const auto* value = member(key, error);
  if (value == nullptr) return std::unexpected(error);
  constexpr std::string_view expected = "a channel reference";
  if (!value->is_object()) return std::unexpected(rejection(key, invalid_type(*value, expected)));
  auto id = value->find("__channel");
  if (id == value->end() || !id->is_number_unsigned()) {
    return std::unexpected(rejection(key, invalid_value(*value, expected)));
  }
  auto caller = window();
  if (!caller) return std::unexpected(caller.error());
  return Channel(*caller, id->get<std::uint64_t>());
}

void CommandTable::add(std::string name, RunsOn runs_on, Handler handler) {
  Command row{name, runs_on, std::move(handler)};
  rows_.insert_or_assign(std::move(name), std::move(row));
}

const Command* CommandTable::find(std::string_view name) const {
  auto found = rows_.find(name);
  return found == rows_.end() ? nullptr : &found->second;
}

void CommandTable::dispatch(App& app, std::optional<Window> caller, std::string name, nlohmann::json args,
                            std::function<void(Reply)> done) const {
  const Command* row = find(name);
  if (row == nullptr) {
    done(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  if (row->runs_on == RunsOn::EventLoop) {
    Request request(app, std::move(name), std::move(args), std::move(caller));
    done(row->handler(request));
    return;
  }
  // The handler is copied into the job: the table may be replaced while the job runs.
  run_on_worker([handler = row->handler, request = Request(app, std::move(name), std::move(args), std::move(caller)),
                 done = std::move(done)]() mutable {
    auto reply = std::make_shared<Reply>(handler(request));
    post([done = std::move(done), reply] { done(std::move(*reply)); });
  });
}

}  // namespace plasketon_shell

#include "shell/commands.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stop_token>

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

}  // namespace

// Task workers, kept apart by command: a command's requests run on up to kWorkersPerCommand
// workers of its own and wait in order beyond that. A worker takes the next request of its
// command; when none is idle a new one starts, up to the bound. A worker idle for a while ends.
class TaskPool {
 public:
  TaskPool() = default;
  ~TaskPool() {
    // The workers run what is queued and end; the ones idle end at once.
    workers_.stop_and_join();
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(const std::string& command, std::function<void()> job) {
    Lane* lane = nullptr;
    {
      std::lock_guard lock(mutex_);
      lane = &lanes_[command];
      lane->jobs.push_back(std::move(job));
      if (lane->jobs.size() <= lane->idle || lane->workers >= CommandTable::kWorkersPerCommand) {
        lane->wake.notify_one();
        return;
      }
      ++lane->workers;
    }
    auto started = workers_.start("task-worker", [this, lane](const std::stop_token& stop) { work(*lane, stop); });
    if (!started) {
      std::lock_guard lock(mutex_);
      // Another worker of the command will take the request; without one it would never answer.
      if (--lane->workers == 0) fatal("failed to spawn thread", started.error());
    }
  }

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::condition_variable_any wake;
  };

  void work(Lane& lane, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (lane.jobs.empty()) {
        ++lane.idle;
        const bool woken = lane.wake.wait_for(lock, stop, kIdleLimit, [&lane] { return !lane.jobs.empty(); });
        --lane.idle;
        if (!woken) {
          --lane.workers;
          return;
        }
      }
      auto job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  static constexpr auto kIdleLimit = std::chrono::seconds(30);
  std::mutex mutex_;
  // By command name; a lane stays where it is while others are added.
  std::map<std::string, Lane, std::less<>> lanes_;
  // Last: its end joins the workers while the lanes they use are still there.
  ThreadSet workers_;
};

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

CommandTable::CommandTable() : pool_(std::make_unique<TaskPool>()) {}
CommandTable::~CommandTable() = default;
CommandTable::CommandTable(CommandTable&&) noexcept = default;
CommandTable& CommandTable::operator=(CommandTable&&) noexcept = default;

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
  // The handler is copied into the job: the row may be replaced while the job runs.
  pool_->submit(row->name,
                [handler = row->handler, request = Request(app, std::move(name), std::move(args), std::move(caller)),
                 done = std::move(done)]() mutable {
                  auto reply = std::make_shared<Reply>(handler(request));
                  post([done = std::move(done), reply] { done(std::move(*reply)); });
                });
}

}  // namespace plasketon_shell

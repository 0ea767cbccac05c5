#pragma once
// The command table: pages call invoke(name, args); the host finds the row by exact name and
// runs its handler either on the event loop (inline, on the main thread) or on a task worker.
// Each task-worker command has workers of its own, up to a bound, so a long command (a model
// download, an engine call that hangs) only ever holds up requests of the same command. The
// reply is the handler's JSON value, or its error text, which the page receives as a bare string.
//
// A handler reads its arguments through the Request's getters, in its own decoding order; each
// getter gives the full rejection text on failure, so a handler returns it unchanged:
//
//   table.add("pill_fit", RunsOn::EventLoop, [](Request& request) -> Reply {
//     auto window = request.window();
//     if (!window) return std::unexpected(window.error());
//     auto width = request.u32("width");
//     if (!width) return std::unexpected(width.error());
//     ...
//     return nullptr;
//   });
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"
#include "shell/window.hpp"

namespace plasketon_shell {

class App;

enum class RunsOn { EventLoop, TaskWorker };

// A command's reply: its JSON result (null for nothing) or its error text. Objects keep their
// members in the order they were built or read.
using Reply = std::expected<nlohmann::ordered_json, std::string>;

class Request {
 public:
  Request(App& app, std::string command, nlohmann::json args, std::optional<Window> window)
      : app_(&app), command_(std::move(command)), args_(std::move(args)), window_(std::move(window)) {}

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }

  // Host-supplied arguments.
  App& app() const { return *app_; }
  // The window whose page sent the request.
  std::expected<Window, std::string> window() const;

  // Page arguments, read from the member `key` of the request's object. On failure the text is
  // "invalid args `{key}` for command `{command}`: {reason}", the reason being
  // "command {command} missing required key {key}" for an absent key, else the JSON reader's
  // message.
  std::expected<std::string, std::string> text(std::string_view key) const;
  // A JSON integer from 0 to 2^64 - 1 (negative, fractional and string values are refused).
  std::expected<std::uint64_t, std::string> unsigned_int(std::string_view key) const;
  // A JSON integer from 0 to 4294967295.
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  // A channel the page created ({"__channel": N}); messages go to the calling window's page.
  std::expected<Channel, std::string> channel(std::string_view key) const;

 private:
  std::string rejection(std::string_view key, std::string_view reason) const;
  const nlohmann::json* member(std::string_view key, std::string& error) const;

  App* app_;
  std::string command_;
  nlohmann::json args_;
  std::optional<Window> window_;
};

using Handler = std::function<Reply(Request&)>;

struct Command {
  std::string name;
  RunsOn runs_on = RunsOn::EventLoop;
  Handler handler;
};

class TaskPool;

class CommandTable {
 public:
  // Requests of one task-worker command that run at once; further ones wait, in order, for one
  // of them to finish. The pages keep one or two of a command in flight (one save queue, one
  // download, the two lists of the sidebar): four leaves room for a burst, and a page that
  // floods one command takes no worker from another. So the workers number at most four times
  // the task-worker rows.
  static constexpr std::size_t kWorkersPerCommand = 4;

  CommandTable();
  // Lets every request already handed to a worker run and reply, then joins the workers.
  ~CommandTable();
  CommandTable(CommandTable&&) noexcept;
  CommandTable& operator=(CommandTable&&) noexcept;

  // Adds a row; a second row with the same name replaces the first.
  void add(std::string name, RunsOn runs_on, Handler handler);
  // The row with exactly this name (case-sensitive, every byte), or null.
  const Command* find(std::string_view name) const;
  std::size_t size() const { return rows_.size(); }

  // Dispatches one request. done receives the reply exactly once, on the main thread: at once
  // for event-loop commands and for rejections, later for task-worker commands. An unknown
  // name is rejected with "Command {} not found". Must be called on the main thread.
  void dispatch(App& app, std::optional<Window> caller, std::string name, nlohmann::json args,
                std::function<void(Reply)> done) const;

 private:
  std::map<std::string, Command, std::less<>> rows_;
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace plasketon_shell

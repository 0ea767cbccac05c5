/*
 * Turns the agents' activity summary and the desktop app's chosen cortex into the short texts of
 * the menu's information lines and the icon's tooltip, and runs the thread that refreshes them.
 * Each pass of Refresh first checks whether a tray build of another version should take over, then
 * rebuilds the Status and writes it out only when it differs from the last one shown, then rereads
 * the theme and sends it to the pages only when same_theme finds it changed. The thread repeats
 * passes every kPause until a handover, which finishes the ending and exits the app with status 0.
 */
#include "tray/status.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/cortex.hpp"
#include "core/path_walk.hpp"
#include "core/say.hpp"
#include "core/theme.hpp"
#include "core/utf8.hpp"
#include "shell/events.hpp"
#include "shell/fatal.hpp"
#include "shell/threads.hpp"
#include "tray/ending.hpp"
#include "tray/launch.hpp"
#include "tray/look.hpp"
#include "tray/menu.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {
namespace {

// The wait between passes; a stop request ends the wait early, and the thread then returns without
// exiting the app.
constexpr auto kPause = std::chrono::seconds(3);

// The canonical form of a path, or the path as it is when it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  auto canonical = plasketon_core::cortex::canonical(path);
  return canonical ? *canonical : path;
}

// Off and Unset give fixed lines; only a pinned cortex is compared with the desktop app's. Both
// paths are resolved first, so a link and its target count as the same cortex when both can be
// resolved.
std::string agents_line(const plasketon_agents::tray::AgentCortex& agents, const std::filesystem::path& cortex) {
  using State = plasketon_agents::tray::AgentCortex::State;
  switch (agents.state) {
    case State::Off: return "Agents are off";
    case State::Unset: return "No cortex chosen for agents";
    case State::Pinned: break;
  }
  std::filesystem::path pinned(agents.cortex);
  // Compared component by component: repeated separators, a trailing separator and "." in the
  // middle make no difference.
  const auto pinned_at = resolved(pinned), cortex_at = resolved(cortex);
  if (plasketon_core::path_walk::components(pinned_at.native()) ==
      plasketon_core::path_walk::components(cortex_at.native()))
    return "Agents use this cortex";
  // The pinned cortex's own name, not the desktop app's, cut to kNameShown characters.
  return fmt::format("Agents use another cortex: {}", plasketon_core::utf8::cut(name_of(pinned), kNameShown));
}

// Integers compare by value across the signed and unsigned kinds: a signed 5 equals an unsigned 5.
// An integer never equals a float, because their types differ and fall through to the type check
// below.
bool same_value(const plasketon_core::json::Value& a, const plasketon_core::json::Value& b) {
  using Type = nlohmann::json::value_t;
  auto integer = [](const plasketon_core::json::Value& v) {
    return v.type() == Type::number_integer || v.type() == Type::number_unsigned;
  };
  if (integer(a) && integer(b)) {
    bool a_negative = a.type() == Type::number_integer && a.get<std::int64_t>() < 0;
    bool b_negative = b.type() == Type::number_integer && b.get<std::int64_t>() < 0;
    // The signs must match before reading both as unsigned: a signed -1 read as std::uint64_t
    // would be 2^64-1 and could wrongly equal a large unsigned value.
    if (a_negative != b_negative) return false;
    if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::object: {
      if (a.size() != b.size()) return false;
      // Side by side while the keys come in the same order (a theme rewritten as it was); from
      // the first that differs, each key is looked up in an index of the other's, as finding it
      // among the members one by one would take time growing with their square.
      auto it = a.begin(), other = b.begin();
      // The sizes are equal, so `other` cannot reach b's end before `it` reaches a's.
      for (; it != a.end() && it.key() == other.key(); ++it, ++other) {
        if (!same_value(it.value(), other.value())) return false;
      }
      if (it == a.end()) return true;
      // Since the sizes match and JSON object keys are unique, finding every remaining key of a in
      // b with an equal value means both hold the same members.
      const plasketon_core::json::ObjectIndex index(b);
      for (; it != a.end(); ++it) {
        const auto* found = index.find(it.key());
        if (found == nullptr || !same_value(it.value(), *found)) return false;
      }
      return true;
    }
    case Type::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    // Floats compare exactly, so a NaN never equals anything, itself included.
    case Type::number_float: return a.get<double>() == b.get<double>();
    // Strings, booleans and null use the library's equality.
    default: return a == b;
  }
}

}  // namespace

// The state word is lowercased byte by byte, ASCII only: address "localhost:4000" with "Running"
// gives "localhost:4000 (running)".
std::string Status::server_line() const {
  if (!address) return serving;
  std::string lower = serving;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fmt::format("{} ({})", *address, lower);
}

std::string client_name(std::string_view client) {
  if (client == "claude-code") return "Claude Code";
  if (client == "ask") return "Ask";
  return std::string(client);
}

// Falls back to the whole path shown as text when the last component is a separator or a dot
// entry, so the root gives "/" rather than an empty name.
std::string name_of(const std::filesystem::path& path) {
  auto parts = plasketon_core::path_walk::components(path.native());
  if (!parts.empty()) {
    const auto& last = parts.back();
    if (last != "/" && last != "." && last != "..") return plasketon_core::utf8::lossy(last);
  }
  return plasketon_core::utf8::display(path);
}

// Every client's sessions go into the count, even those whose names no longer fit the text. For
// example, "claude-code" with 2 sessions and "ask" with 1 give "Claude Code ×2, Ask" and a count
// of 3.
Status describe(const plasketon_agents::tray::Activity& activity, const std::filesystem::path& cortex) {
  Status status;
  status.agents = agents_line(activity.agent_cortex, cortex);
  status.serving = activity.down ? "Not running" : "Running";
  status.kind = activity.down ? "none" : "running";
  std::string sessions;
  for (const auto& [client, sessions_of_client] : activity.clients()) {
    status.count += sessions_of_client;
    // A character takes at most four bytes: past that many, the cut below drops the rest.
    if (sessions.size() > 4 * kSessionsShown) continue;
    if (!sessions.empty()) sessions += ", ";
    const std::string name = plasketon_core::utf8::cut(client_name(client), kNameShown);
    sessions += sessions_of_client == 1 ? name : fmt::format("{} \u00d7{}", name, sessions_of_client);
  }
  // The text depends on the count, not on the list: clients that all report zero sessions still
  // show "None".
  status.sessions = status.count == 0 ? "None" : plasketon_core::utf8::cut(sessions, kSessionsShown);
  status.name = plasketon_core::utf8::cut(name_of(cortex), kNameShown);
  status.path = plasketon_core::utf8::display(cortex);
  status.address = activity.address;
  return status;
}

// stat follows links, so a link to the program itself is caught too. When /proc/self/exe cannot be
// read, that check is skipped and the path is still returned.
std::optional<std::filesystem::path> newer_tray(const std::filesystem::path& config_dir) {
  auto launch = plasketon_agents::tray::Launch::read(config_dir);
  if (!launch) return std::nullopt;
  if (launch->version == plasketon_agents::tray::kTrayVersion) return std::nullopt;
  std::filesystem::path tray(launch->tray);
  struct stat target {};
  if (::stat(tray.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  // A record naming this very program under another version would start it again every pass.
  struct stat self {};
  if (::stat("/proc/self/exe", &self) == 0 && self.st_dev == target.st_dev && self.st_ino == target.st_ino) {
    return std::nullopt;
  }
  return tray;
}

bool same_theme(const std::optional<plasketon_core::json::Value>& a,
                const std::optional<plasketon_core::json::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_value(*a, *b);
}

// The parsed theme, or JSON null when the desktop app has none.
nlohmann::ordered_json tray_theme(const std::filesystem::path& config_dir) {
  auto theme = plasketon_core::theme::current(config_dir);
  if (!theme) return nullptr;
  return *theme;
}

nlohmann::ordered_json tray_theme(plasketon_shell::App& app) { return tray_theme(app.state<Tray>().config_dir); }

namespace status {

// The theme is read once here and the look follows it at once, so passes send "tray-theme" only
// when it changes later.
Refresh::Refresh(Lines lines, plasketon_shell::TrayHandle icon, std::filesystem::path config_dir,
                 std::optional<std::filesystem::path> data_dir)
    : lines_(std::make_unique<Lines>(std::move(lines))),
      icon_(std::move(icon)),
      config_dir_(std::move(config_dir)),
      data_dir_(std::move(data_dir)),
      theme_(plasketon_core::theme::current(config_dir_)) {
  look::follow(theme_);
}

Refresh::~Refresh() = default;

// The results of the setters are discarded: a missing target or a failed update leaves the other
// lines as they are.
void Refresh::show(const Status& status) {
  // Each update is carried out on the main thread; a failed one does not stop the others.
  if (lines_->shown) (void)lines_->shown->set_text(fmt::format("Cortex: {}", status.name));
  if (lines_->cortex) (void)lines_->cortex->set_text(status.agents);
  if (lines_->serving) (void)lines_->serving->set_text(fmt::format("MCP server: {}", status.server_line()));
  if (lines_->sessions) (void)lines_->sessions->set_text(fmt::format("Connected: {}", status.sessions));
  if (icon_) {
    (void)icon_->set_tooltip(fmt::format("Plasketon \u00b7 {}\nMCP server: {}\nConnected: {}", status.name,
                                         status.server_line(), status.sessions));
  }
}

// A build that cannot be started is reported and the pass goes on as usual, so the start is tried
// again on every pass while the record still names it.
Refresh::Outcome Refresh::pass() {
  if (auto next = newer_tray(config_dir_)) {
    auto started = launch::detached(*next);
    if (started) return Outcome::HandedOver;
    plasketon_core::say("plasketon-tray: couldn't start {}: {}", plasketon_core::utf8::display(*next),
                        started.error().message());
  }

  auto activity = plasketon_agents::tray::Activity::read(data_dir_, config_dir_);
  auto chosen = plasketon_core::cortex::chosen();
  // With no cortex chosen the status is built for an empty path, whose name is the path's empty
  // text.
  auto status = describe(activity, chosen ? *chosen : std::filesystem::path());
  if (!last_ || *last_ != status) {
    show(status);
    last_ = std::move(status);
  }

  auto theme = plasketon_core::theme::current(config_dir_);
  if (!same_theme(theme_, theme)) {
    (void)plasketon_shell::emit("tray-theme", theme ? *theme : nlohmann::ordered_json(nullptr));
    look::follow(theme);
    theme_ = std::move(theme);
  }
  return Outcome::Continue;
}

// The thread holds the App by pointer and copies the Lines out of its state when the thread
// starts. Only a handover reaches ending::finish and exit(0); a stop during the pause returns
// without them.
void start(plasketon_shell::App& app, plasketon_shell::TrayHandle icon, std::filesystem::path config_dir,
           std::optional<std::filesystem::path> data_dir) {
  plasketon_shell::App* handle = &app;
  auto started =
      app.threads().start("status-refresh", [handle, icon = std::move(icon), config_dir = std::move(config_dir),
                                             data_dir = std::move(data_dir)](const std::stop_token& stop) mutable {
        Refresh refresh(handle->state<Lines>(), std::move(icon), std::move(config_dir), std::move(data_dir));
        while (refresh.pass() == Refresh::Outcome::Continue) {
          if (!plasketon_shell::pause_unless_stopped(stop, kPause)) return;
        }
        ending::finish();
        handle->exit(0);
      });
  // A thread that cannot be started ends the program, since nothing would refresh the menu.
  if (!started) plasketon_shell::fatal("failed to spawn thread", started.error());
}

void add_commands(plasketon_shell::CommandTable& table) {
  // On a task worker: it parses the desktop app's theme file, which may be large, and the menu
  // must not wait for that.
  table.add("tray_theme", plasketon_shell::RunsOn::TaskWorker,
            [](plasketon_shell::Request& request) -> plasketon_shell::Reply { return tray_theme(request.app()); });
}

}  // namespace status
}  // namespace plasketon_tray

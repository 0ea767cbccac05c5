#pragma once
// The tray status: what the menu's information lines show about the desktop app's cortex, the
// agents, the engine and the connected clients; the refresh thread that keeps it true, forwards
// theme changes to the pages and hands the tray over to a build the desktop app announces.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/tray.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/tray_icon.hpp"

namespace plasketon_tray {

struct Lines;

// The most characters of one name (a folder's, an agent client's) shown in a line: a longer
// one is cut, ending in "…".
inline constexpr std::size_t kNameShown = 48;
// The most characters of the connected-clients text, however many clients there are.
inline constexpr std::size_t kSessionsShown = 160;

// The names in it are cut to kNameShown characters and the clients' text to kSessionsShown, so
// that no line, and no tooltip made of them, grows with what the files hold.
struct Status {
  std::string name;                    // display name of the desktop app's cortex
  std::string path;                    // the cortex path as text
  std::string agents;                  // the agents line
  std::string serving;                 // "Running" or "Not running"
  std::string sessions;                // connected clients, or "None"
  std::string kind;                    // "running" or "none"
  std::optional<std::string> address;  // "localhost:PORT" when the engine answered
  std::uint64_t count = 0;             // live agent sessions

  // "localhost:P (running)" when the engine answered, else `serving` as it is.
  std::string server_line() const;

  bool operator==(const Status&) const = default;
};

// The status for an activity summary and the desktop app's cortex, its names cut to be shown.
Status describe(const plasketon_agents::tray::Activity& activity, const std::filesystem::path& cortex);

// "Claude Code" for "claude-code", "Ask" for "ask", any other identifier unchanged.
std::string client_name(std::string_view client);

// The path's last component as text; the whole path when it has none (empty, the root, "..").
std::string name_of(const std::filesystem::path& path);

// The tray build the desktop app's launch record announces, when it is another version than this
// one and names an existing regular file that is not this very program.
std::optional<std::filesystem::path> newer_tray(const std::filesystem::path& config_dir);

// Whether two theme values are the same: absent only equals absent; numbers by value within the
// same kind (an integer never equals a number with a fraction or exponent); arrays element by
// element; objects by their keys and values in any member order.
bool same_theme(const std::optional<plasketon_core::json::Value>& a,
                const std::optional<plasketon_core::json::Value>& b);

// The "tray_theme" command: the desktop app's theme, or null when there is none.
nlohmann::ordered_json tray_theme(plasketon_shell::App& app);
// The same for a given configuration folder.
nlohmann::ordered_json tray_theme(const std::filesystem::path& config_dir);

namespace status {

// One refresh of the menu from the desktop app's files, the engine and the agent sessions.
class Refresh {
 public:
  // Lines may hold no entries and icon may be null: those targets are then left alone.
  Refresh(Lines lines, plasketon_shell::TrayHandle icon, std::filesystem::path config_dir,
          std::optional<std::filesystem::path> data_dir);
  ~Refresh();

  enum class Outcome { Continue, HandedOver };
  // One pass: the handover check, then the menu lines (only when the status changed), then the
  // theme (sent to the pages when it changed).
  Outcome pass();

  // The status the menu shows; absent until the first pass that got past the handover check.
  const std::optional<Status>& last() const { return last_; }

 private:
  void show(const Status& status);

  std::optional<Status> last_;
  std::unique_ptr<Lines> lines_;
  plasketon_shell::TrayHandle icon_;
  std::filesystem::path config_dir_;
  std::optional<std::filesystem::path> data_dir_;
  std::optional<plasketon_core::json::Value> theme_;
};

// Starts the refresh thread: a pass every 3 seconds until a handover, which ends the tray with
// status 0. A thread that cannot be started is a fatal error.
void start(plasketon_shell::App& app, plasketon_shell::TrayHandle icon, std::filesystem::path config_dir,
           std::optional<std::filesystem::path> data_dir);

// Adds the "tray_theme" row.
void add_commands(plasketon_shell::CommandTable& table);

}  // namespace status
}  // namespace plasketon_tray

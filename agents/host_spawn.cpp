// Starting the engine program detached from the tray, its error output in "host.log".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "agents/detach.hpp"
#include "agents/host.hpp"
#include "core/private_folder.hpp"

namespace plasketon_agents::host {

std::expected<void, StartError> spawn(const std::filesystem::path& program, const std::filesystem::path& data_dir) {
  // The data folder holds the engine's token: made for this user alone.
  if (auto created = plasketon_core::make_private_folder(data_dir)) return std::unexpected(StartError::io(created));

  const auto log_path = data_dir / "host.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (log < 0) return std::unexpected(StartError::creating_log({errno, std::system_category()}));
  auto started = detach::start(program, {"mcp", "host"}, log);
  ::close(log);
  if (!started) return std::unexpected(StartError::io(started.error()));
  return {};
}

}  // namespace plasketon_agents::host

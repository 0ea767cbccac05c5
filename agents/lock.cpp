#include "agents/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/fsx.hpp"

namespace plasketon_agents {

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<LockedFile>, plasketon_core::io::Error> lock_file(const std::filesystem::path& path,
                                                                              std::chrono::nanoseconds wait) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPause = std::chrono::milliseconds(100);

  if (auto parent = path.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(plasketon_core::io::Error::from_code(error));
  }

  // Opened without blocking and refused unless it is a regular file: a FIFO put in its place
  // would otherwise hold the start-up in open() for good.
  auto opened = plasketon_core::fsx::open_regular(path, O_WRONLY | O_CREAT, 0666);
  if (!opened) return std::unexpected(std::move(opened.error()));
  LockedFile file(opened->release());

  // Saturate rather than overflow for a wait too long to represent.
  const auto now = Clock::now();
  const auto deadline = wait > Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  for (;;) {
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return std::optional<LockedFile>(std::move(file));
    const int error = errno;
    if (error != EWOULDBLOCK) return std::unexpected(plasketon_core::io::Error::from_errno(error));
    if (Clock::now() >= deadline) return std::optional<LockedFile>();
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace plasketon_agents

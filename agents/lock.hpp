#pragma once
// An exclusive whole-file lock (flock) that only one open file at a time can hold, taken with
// a bounded wait. Holding the lock is holding the returned file open.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/io.hpp"

namespace plasketon_agents {

// An open file descriptor, closed when the value goes away.
class LockedFile {
 public:
  explicit LockedFile(int fd) noexcept : fd_(fd) {}
  LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();
  int fd() const noexcept { return fd_; }
  // Keeps the file (and so the lock) open until the process ends.
  void keep() noexcept { fd_ = -1; }

 private:
  int fd_;
};

// Locked: the open file. Not obtained (another open file held the lock for the whole wait):
// an empty optional. Error: the operating system's error from creating the folder, opening the
// file or a lock attempt, or "{path} isn't a regular file" when something else sits at the path
// (see fsx::open_regular: a FIFO never holds the call up). The file is opened write-only,
// created with mode 0666 (less the umask), never truncated, close-on-exec, so started programs
// do not inherit the lock.
std::expected<std::optional<LockedFile>, plasketon_core::io::Error> lock_file(const std::filesystem::path& path,
                                                                              std::chrono::nanoseconds wait);

}  // namespace plasketon_agents

#pragma once
// The tray's managed state: what start-up found, and the status the menu shows.
#include <filesystem>
#include <mutex>
#include <optional>

#include "tray/status.hpp"

namespace plasketon_tray {

// The status the tray menu shows, behind its own lock. Only the status refresh writes it.
class LastStatus {
 public:
  LastStatus() = default;
  LastStatus(LastStatus&& other) noexcept : value_(other.get()) {}
  LastStatus& operator=(LastStatus&&) = delete;

  std::optional<Status> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(Status status) {
    std::lock_guard lock(mutex_);
    value_ = std::move(status);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Status> value_;
};

struct Tray {
  std::filesystem::path config_dir;
  // The desktop app's program, from "--app".
  std::optional<std::filesystem::path> app;
  // Absent until the status refresh shows its first status.
  LastStatus last;
};

}  // namespace plasketon_tray

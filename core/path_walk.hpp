#pragma once
// Walking a path component by component: its components as path rules give them, where it leads
// once symbolic links are followed, and whether one path lies within another. For checks that a
// path given from outside stays inside a folder.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fd.hpp"

namespace plasketon_core::path_walk {

// Repeated "/" count as one, a trailing "/" is ignored, "." is dropped except as the first
// component, and a leading "/" is a root component of its own ("/"). The views point into path.
std::vector<std::string_view> components(std::string_view path);

// Where a path leads: `reached` is the absolute path once "." and ".." are taken and every
// symbolic link met is replaced by where it points, a link whose target does not exist too
// (writing through it would create that target). Components after one that does not exist are
// taken as written. The walk stops early when a component cannot be looked at (no permission, a
// name too long, a file where a folder should be, a link that cannot be read) or when more links
// are met than the system follows; `reached` is then the part resolved before it.
struct Resolved {
  enum class Stop { none, unreadable, too_many_links };
  std::filesystem::path reached;
  Stop stop = Stop::none;
  bool complete() const { return stop == Stop::none; }
};
Resolved resolve(const std::filesystem::path& path);

// Whether path is base or lies below it, comparing whole components.
bool within(const std::filesystem::path& path, const std::filesystem::path& base);
// Whether path lies below base (not base itself).
bool below(const std::filesystem::path& path, const std::filesystem::path& base);

// Opens `relative` beneath the folder open as `base`, resolving and opening in one step: every
// component, links included, is looked up inside that folder, so a "..", a link that is absolute
// or leads above it, or a folder swapped for such a link while the open is under way can take it
// nowhere else. Such a way out fails with EXDEV; more links than the system follows with ELOOP;
// a magic link (as in /proc) is never followed. `flags` and `mode` are openat(2)'s (O_CLOEXEC is
// always added); an empty path opens the folder itself. The kernel does it (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS); where it cannot (ENOSYS), `open_beneath_walk` does.
std::expected<Fd, std::error_code> open_beneath(int base, std::string_view relative, int flags, mode_t mode = 0);
// The same, done here: one component at a time from open folders, each opened without following
// a link, the links met read and followed by the walk itself.
std::expected<Fd, std::error_code> open_beneath_walk(int base, std::string_view relative, int flags, mode_t mode = 0);

}  // namespace plasketon_core::path_walk

#include "tray/note_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "core/fsx.hpp"
#include "tray/path_components.hpp"

namespace plasketon_tray::quick {
namespace {

// The most symbolic links followed while resolving one path, as the system allows.
constexpr int kMaxLinks = 40;

bool markdown_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Whether path is base or lies below it, comparing whole components.
bool within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Whether path lies below base (not base itself).
bool below(const std::filesystem::path& path, const std::filesystem::path& base) {
  return within(path, base) && std::distance(path.begin(), path.end()) > std::distance(base.begin(), base.end());
}

// Where a path leads: `reached` is the absolute path once "." and ".." are taken and every
// symbolic link met is replaced by where it points, a link whose target does not exist too
// (writing through it would create that target). Components after one that does not exist are
// taken as written. `complete` is false when a component could not be looked at (no permission,
// a name too long, a file where a folder should be, too many links); `reached` is then the part
// resolved before it.
struct Resolved {
  std::filesystem::path reached;
  bool complete = true;
};

Resolved resolve(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return {{}, false};
  std::deque<std::string> todo;
  for (auto part : path_components(absolute.native())) {
    if (part != "/") todo.emplace_back(part);
  }
  std::filesystem::path done("/");
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    auto next = done / part;
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT) return {done, false};
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = std::move(next);
      continue;
    }
    auto target = plasketon_core::fsx::read_link(next);
    if (!target || ++links > kMaxLinks) return {done, false};
    if (target->starts_with('/')) done = "/";
    auto parts = path_components(*target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (*it != "/") todo.emplace_front(*it);
    }
  }
  return {done, true};
}

}  // namespace

std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& cortex, std::string_view path) {
  auto refuse = [&] { return std::unexpected(fmt::format("{} isn't a note in the cortex", path)); };
  auto parts = path_components(path);
  if (parts.empty()) return refuse();
  for (auto part : parts) {
    if (part == "/" || part == "." || part == "..") return refuse();
  }
  if (!markdown_name(parts.back())) return refuse();

  std::filesystem::path joined = cortex;
  for (auto part : parts) joined /= std::filesystem::path(std::string(part));

  // A link inside the cortex must not lead the note out of it. A path that cannot be resolved
  // all the way (a folder without permission, a name too long) is no escape as long as the part
  // resolved lies in the cortex: the engine meets the same failure and words it.
  const auto base = resolve(cortex.empty() ? std::filesystem::path(".") : cortex);
  if (!base.complete) return joined;
  const auto target = resolve(joined);
  if (target.complete ? !below(target.reached, base.reached) : !within(target.reached, base.reached)) return refuse();
  return joined;
}

std::expected<std::filesystem::path, std::string> folder_inside(const std::filesystem::path& cortex,
                                                                std::string_view dir) {
  if (dir.empty()) return cortex;
  auto probe = inside(cortex, std::string(dir) + "/x.md");
  if (!probe) return std::unexpected(probe.error());
  return probe->parent_path();
}

}  // namespace plasketon_tray::quick

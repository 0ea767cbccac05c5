#include "minimal-engine/note_path.hpp"

#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace plasketon_minimal_engine {
namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies under it (both absolute and free of "." and "..").
bool under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The absolute path with every symbolic link followed, also one whose target does not exist yet
// (a file written there would land at the target), and "." and ".." resolved. None for a chain
// of more than 40 links.
std::optional<fs::path> resolve(const fs::path& path) {
  std::deque<fs::path> rest(path.begin(), path.end());
  fs::path out = "/";
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    const fs::path next = out / part;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(next, error))) {
      if (++links > 40) return std::nullopt;
      const fs::path target = fs::read_symlink(next, error);
      if (error) return std::nullopt;
      if (target.is_absolute()) out = "/";
      rest.insert(rest.begin(), target.begin(), target.end());
      continue;
    }
    out = next;
  }
  return out;
}

}  // namespace

std::expected<Inside, std::string> inside(const fs::path& cortex, std::string_view what, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("the {} holds a NUL byte", what));
  if (path.starts_with('/')) {
    return std::unexpected(fmt::format("the {} {} is absolute: paths are relative to the cortex", what, path));
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return std::unexpected(fmt::format("the {} {} leaves the cortex", what, path));
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  Inside found;
  for (const auto part : parts) found.relative /= fs::path(std::string(part));
  found.full = found.relative.empty() ? cortex : cortex / found.relative;

  // Symbolic links on the way must not lead out of the cortex.
  const auto real_cortex = resolve(cortex);
  const auto real = resolve(found.full);
  if (!real_cortex || !real || !under(*real, *real_cortex)) {
    return std::unexpected(fmt::format("the {} {} leaves the cortex", what, path));
  }
  return found;
}

}  // namespace plasketon_minimal_engine

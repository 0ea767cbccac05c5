/*
 * Resolves a request's path against the cortex by its text alone, touching no file system. It
 * splits the path on "/", drops empty and "." parts, and lets ".." undo the part before it.
 */
#include "minimal-engine/note_path.hpp"

#include <vector>

#include <fmt/format.h>

namespace plasketon_minimal_engine {
namespace fs = std::filesystem;

std::expected<Inside, std::string> inside(const fs::path& cortex, std::string_view what, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(fmt::format("the {} holds a NUL byte", what));
  if (path.starts_with('/')) {
    return std::unexpected(fmt::format("the {} {} is absolute: paths are relative to the cortex", what, path));
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The "<=" makes the text after the last slash count as a part, even when it is empty, as in
  // "a/".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      // A ".." with nothing left to undo fails. "a/../.." fails at the second "..", while "a/../b"
      // gives "b".
      if (parts.empty()) return std::unexpected(fmt::format("the {} {} leaves the cortex", what, path));
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  Inside found;
  for (const auto part : parts) found.relative /= fs::path(std::string(part));
  // An empty relative keeps the cortex path unchanged, rather than joining an empty part onto it.
  found.full = found.relative.empty() ? cortex : cortex / found.relative;

  return found;
}

}  // namespace plasketon_minimal_engine

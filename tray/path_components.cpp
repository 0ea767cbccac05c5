/*
 * Splits a path at "/" into views into it; a leading "/" is a root part of its own.
 */
#include "tray/path_components.hpp"

namespace plasketon_tray {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  // The `<=` takes the last part too. For example, "a//./b/" gives "a" and "b".
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace plasketon_tray

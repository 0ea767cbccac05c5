#include "core/path_walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <iterator>
#include <string>
#include <system_error>

#include "core/fsx.hpp"

namespace plasketon_core::path_walk {
namespace {

// The most symbolic links followed while resolving one path, as the system allows.
constexpr int kMaxLinks = 40;

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

Resolved resolve(const std::filesystem::path& path) {
  using Stop = Resolved::Stop;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return {{}, Stop::unreadable};
  std::deque<std::string> todo;
  for (auto part : components(absolute.native())) {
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
      if (errno != ENOENT) return {done, Stop::unreadable};
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return {done, Stop::too_many_links};
    auto target = fsx::read_link(next);
    if (!target) return {done, Stop::unreadable};
    if (target->starts_with('/')) done = "/";
    auto parts = components(*target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (*it != "/") todo.emplace_front(*it);
    }
  }
  return {done, Stop::none};
}

bool within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool below(const std::filesystem::path& path, const std::filesystem::path& base) {
  return within(path, base) && std::distance(path.begin(), path.end()) > std::distance(base.begin(), base.end());
}

}  // namespace plasketon_core::path_walk

#include "tray/note_path.hpp"

#include <system_error>
#include <vector>

#include <fmt/core.h>

namespace plasketon_tray::quick {
namespace {

// The path's components as the usual path rules give them: repeated "/" count as one, a
// trailing "/" is ignored, "." is dropped except as the first component, a leading "/" is a
// root component of its own.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    bool first = parts.empty();
    if (!part.empty() && (part != "." || first)) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool markdown_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Whether path lies below base, comparing whole components.
bool below(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return p != path.end();
}

// Where the path leads once "..", "." and every symbolic link that exists are resolved.
std::filesystem::path resolved(const std::filesystem::path& path, std::error_code& error) {
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  return std::filesystem::weakly_canonical(absolute, error);
}

}  // namespace

std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& cortex, std::string_view path) {
  auto refuse = [&] { return std::unexpected(fmt::format("{} isn't a note in the cortex", path)); };
  auto parts = components(path);
  if (parts.empty()) return refuse();
  for (auto part : parts) {
    if (part == "/" || part == "." || part == "..") return refuse();
  }
  if (!markdown_name(parts.back())) return refuse();

  std::filesystem::path joined = cortex;
  for (auto part : parts) joined /= std::filesystem::path(std::string(part));

  // A link inside the cortex must not lead the note out of it.
  std::error_code error;
  auto base = resolved(cortex.empty() ? std::filesystem::path(".") : cortex, error);
  if (error) return refuse();
  auto target = resolved(joined, error);
  if (error || !below(target, base)) return refuse();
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

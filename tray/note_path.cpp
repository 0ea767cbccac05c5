#include "tray/note_path.hpp"

#include <fmt/core.h>

#include "core/path_walk.hpp"

namespace plasketon_tray::quick {
namespace {

namespace path_walk = plasketon_core::path_walk;

bool markdown_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

}  // namespace

std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& cortex, std::string_view path) {
  auto refuse = [&] { return std::unexpected(fmt::format("{} isn't a note in the cortex", path)); };
  auto parts = path_walk::components(path);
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
  const auto base = path_walk::resolve(cortex.empty() ? std::filesystem::path(".") : cortex);
  if (!base.complete()) return joined;
  const auto target = path_walk::resolve(joined);
  if (target.complete() ? !path_walk::below(target.reached, base.reached)
                        : !path_walk::within(target.reached, base.reached)) {
    return refuse();
  }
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

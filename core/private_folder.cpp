/*
 * Creates a folder chain with owner-only permissions one prefix at a time, then confirms that the
 * whole path ends in a folder.
 */
#include "core/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace plasketon_core {

std::error_code make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    // EEXIST is passed over, so the stat below is what catches a file standing at the end of the
    // path.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace plasketon_core

#include "core/cortex.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace plasketon_core::cortex {

std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::filesystem::path(resolved.get());
}

}  // namespace plasketon_core::cortex

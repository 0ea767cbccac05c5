#include "minimal-engine/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/ulid.hpp"
#include "core/utf8.hpp"

namespace plasketon_minimal_engine::files {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::error_code> replace_in(int dir, const std::string& name, std::string_view bytes,
                                                std::optional<mode_t> mode) {
  const std::string temporary =
      fmt::format(".{}.{}.tmp", plasketon_core::utf8::lossy(name), plasketon_core::ulid::generate());
  plasketon_core::Fd file(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
  if (file.get() < 0) return std::unexpected(last_error());
  const auto fail = [&](std::error_code error) {
    file.reset();
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(error);
  };
  struct stat existing {};
  if (mode) {
    if (::fchmod(file.get(), *mode) != 0) return fail(last_error());
  } else if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(file.get(), existing.st_mode & 07777) != 0) return fail(last_error());
  }
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) return fail(last_error());
  if (::close(file.release()) != 0) return fail(last_error());
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return fail(last_error());
  ::fsync(dir);  // the rename itself made durable; a folder that cannot be synced is no error
  return {};
}

}  // namespace plasketon_minimal_engine::files

#include "minimal-engine/files.hpp"

#include <fcntl.h>
#include <stdio.h>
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
  // The bits the new file ends with. It is made with no more of them than that (less the
  // file-creation mask), so that it is never open to anyone the file it replaces kept out, not
  // even before they are set: whoever opened it then could read all that is written into it.
  std::optional<mode_t> bits = mode;
  struct stat existing {};
  if (!bits && ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    bits = existing.st_mode & 07777;
  const std::string temporary =
      fmt::format(".{}.{}.tmp", plasketon_core::utf8::lossy(name), plasketon_core::ulid::generate());
  plasketon_core::Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   bits ? *bits & 0777 : 0666));
  if (file.get() < 0) return std::unexpected(last_error());
  const auto fail = [&](std::error_code error) {
    file.reset();
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(error);
  };
  if (bits && ::fchmod(file.get(), *bits) != 0) return fail(last_error());
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) return fail(last_error());
  if (::close(file.release()) != 0) return fail(last_error());
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return fail(last_error());
  ::fsync(dir);  // the rename itself made durable; a folder that cannot be synced is no error
  return {};
}

std::expected<void, std::error_code> create_in(int dir, const std::string& name, std::string_view bytes) {
  const std::string temporary =
      fmt::format(".{}.{}.tmp", plasketon_core::utf8::lossy(name), plasketon_core::ulid::generate());
  plasketon_core::Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(last_error());
  std::error_code failed;
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) failed = last_error();
  if (::close(file.release()) != 0 && !failed) failed = last_error();
  if (!failed && ::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the no-replace rename: a hard link never replaces either.
    failed = last_error();
    if ((errno == EINVAL || errno == ENOSYS) && ::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0)
      failed = {};
  }
  ::unlinkat(dir, temporary.c_str(), 0);
  if (failed) return std::unexpected(failed);
  return {};
}

std::optional<std::string> link_in(int dir, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit) {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > limit)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace plasketon_minimal_engine::files

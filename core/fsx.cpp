#include "core/fsx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <shared_mutex>

#include "core/ulid.hpp"
#include "core/utf8.hpp"

namespace plasketon_core::fsx {
namespace {

// The most symbolic-link reads made while looking for the final target.
constexpr int kMaxLinkReads = 40;

// The path that the chain of links starting at target ends at, or target itself when the chain
// is too long (or loops).
std::filesystem::path final_target(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  for (int reads = 0; reads < kMaxLinkReads; ++reads) {
    auto text = read_link(current);
    if (!text) return current;
    std::filesystem::path next(*text);
    std::filesystem::path folder = current.parent_path();
    current = next.is_relative() && !folder.empty() ? folder / next : next;
  }
  return target;
}

// Splits a path into its folder and its last component, reading "a/", "a/." and "a//" as "a".
// No file name when the path is empty, the root, "." or ends in "..".
struct Split {
  std::string folder;
  std::optional<std::string> name;
};

Split split_path(const std::string& path) {
  std::string s = path;
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() > 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      continue;
    }
    break;
  }
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string(1, '.') : s.substr(0, slash == 0 ? 1 : slash);
  if (name.empty() || name == "." || name == "..") return {folder, std::nullopt};
  return {folder, name};
}

io::Error last_error() { return io::Error::from_errno(errno); }

// Closes and removes the temporary file after a failure, keeping the failure's error.
io::Error abandon(int fd, const std::filesystem::path& temp, io::Error error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return error;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_link(const std::filesystem::path& path) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

FileError FileError::read(std::filesystem::path path, io::Error error) {
  return FileError{Kind::Read, std::move(path), std::move(error), {}};
}

FileError FileError::invalid(std::filesystem::path path, json::Error error) {
  return FileError{Kind::Invalid, std::move(path), {}, std::move(error)};
}

FileError FileError::write(std::filesystem::path path, io::Error error) {
  return FileError{Kind::Write, std::move(path), std::move(error), {}};
}

std::string FileError::text() const {
  std::string shown = utf8::display(path);
  switch (kind) {
    case Kind::Read: return fmt::format("couldn't read {}: {}", shown, io.text());
    case Kind::Invalid: return fmt::format("{} isn't valid: {}", shown, json.text());
    case Kind::Write: return fmt::format("couldn't write {}: {}", shown, io.text());
  }
  return {};
}

namespace {
// Shared by every replacement under way; taken whole by finish_writes.
std::shared_timed_mutex writes;
}  // namespace

bool finish_writes(std::chrono::milliseconds limit) { return writes.try_lock_for(limit); }

std::expected<void, io::Error> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  std::shared_lock under_way(writes);
  std::filesystem::path final = final_target(target);
  Split parts = split_path(final.native());
  if (!parts.name) {
    return std::unexpected(
        io::Error::custom(std::errc::invalid_argument, fmt::format("{} isn't a file path", utf8::display(final))));
  }
  std::filesystem::path folder(parts.folder);
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return std::unexpected(io::Error::from_code(created));

  std::filesystem::path temp = folder / fmt::format(".{}.{}.tmp", utf8::lossy(*parts.name), ulid::generate());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(abandon(-1, temp, last_error()));

  struct stat existing {};
  if (::stat(final.c_str(), &existing) == 0) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return std::unexpected(abandon(fd, temp, last_error()));
  }
  if (!write_all(fd, bytes)) return std::unexpected(abandon(fd, temp, last_error()));
  if (::fsync(fd) != 0) return std::unexpected(abandon(fd, temp, last_error()));
  ::close(fd);
  if (::rename(temp.c_str(), final.c_str()) != 0) return std::unexpected(abandon(-1, temp, last_error()));

  // Make the rename itself durable; a folder that cannot be synced is not an error.
  int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

io::Error not_regular(const std::filesystem::path& path) {
  return io::Error::custom(std::errc::invalid_argument, fmt::format("{} isn't a regular file", utf8::display(path)));
}

io::Error too_large(const std::filesystem::path& path, std::uint64_t limit) {
  return io::Error::custom(std::errc::file_too_large,
                           fmt::format("{} is larger than {} bytes", utf8::display(path), limit));
}

std::expected<Fd, io::Error> open_checked(const std::filesystem::path& path, int flags, unsigned mode,
                                          struct stat& info) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Opening a FIFO that nobody reads, a socket or a device without its driver for writing.
    if (errno == ENXIO) return std::unexpected(not_regular(path));
    return std::unexpected(last_error());
  }
  Fd file(fd);
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(io::Error::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(path));
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return file;
}

}  // namespace

std::expected<Fd, io::Error> open_regular(const std::filesystem::path& path, int flags, unsigned mode) {
  struct stat info {};
  return open_checked(path, flags, mode, info);
}

std::expected<std::optional<std::string>, FileError> read_text(const std::filesystem::path& path, Known known,
                                                               std::uint64_t limit) {
  struct stat info {};
  auto file = open_checked(path, O_RDONLY, 0, info);
  if (!file) {
    if (file.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(FileError::read(path, std::move(file.error())));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) return std::unexpected(FileError::read(path, too_large(path, limit)));

  // Read straight into the text: one block of the size the file gives (and a byte more, to see
  // its end), growing up to one byte over the limit for a file whose size says nothing (as in
  // /proc) or that grows while it is read.
  constexpr std::uint64_t kBlock = 4096;
  std::string text(static_cast<std::size_t>(std::min(std::max(size + 1, kBlock), limit + 1)), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > limit) return std::unexpected(FileError::read(path, too_large(path, limit)));
      text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(text.size() * 2, limit + 1)));
    }
    ssize_t got = ::read(file->get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::read(path, last_error()));
    }
    if (got == 0) break;
    const bool short_read = static_cast<std::size_t>(got) < text.size() - used;
    used += static_cast<std::size_t>(got);
    if (short_read && known == Known::listed_regular) break;
  }
  file->reset();
  text.resize(used);
  if (!utf8::valid(text)) {
    return std::unexpected(FileError::read(
        path, io::Error::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8")));
  }
  if (utf8::blank(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

}  // namespace plasketon_core::fsx

/*
 * Resolves and opens paths by the rules of symbolic links. resolve expands every link in an
 * absolute path, splitting paths with components and keeping a queue of parts still to walk.
 * within and below compare paths part by part. open_beneath opens a path relative to a folder
 * descriptor without leaving it, through openat2 with RESOLVE_BENEATH. Once the kernel reports
 * that call missing, the process remembers it and uses open_beneath_walk, which walks the same
 * kind of queue with O_NOFOLLOW opens.
 */
#include "core/path_walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

// Example: "/a//./b/" gives "/", "a", "b". Empty parts are dropped, and "." survives only as the
// first part, as in "./x".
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
    // Links before this point are already expanded, so this moves to the parent of the real
    // folder; at the root it stays at the root.
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    auto next = done / part;
    // After the first missing part the rest is appended unchecked, so a path to a file not yet
    // created still resolves.
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      // The result then holds the part resolved so far.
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
    // done still names the folder that holds the link, so a relative target is walked from there.
    if (target->starts_with('/')) done = "/";
    auto parts = components(*target);
    // The parts are pushed in reverse so the target comes out in order, ahead of the parts after
    // the link.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (*it != "/") todo.emplace_front(*it);
    }
  }
  return {done, Stop::none};
}

// Whole parts are compared, so "/ab" is not within "/a"; equal paths count as within.
bool within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool below(const std::filesystem::path& path, const std::filesystem::path& base) {
  // Example: "/a/b" has three parts and "/a" has two, so "/a/b" is below "/a"; "/a" is not below
  // itself.
  return within(path, base) && std::distance(path.begin(), path.end()) > std::distance(base.begin(), base.end());
}

namespace {

std::error_code error_of(int number) { return {number, std::system_category()}; }

// The text of the link at `name` in `folder` (an empty name: the link open as `folder` itself).
std::expected<std::string, std::error_code> link_text(int folder, const char* name) {
  // A read that fills the buffer may be cut short, so the buffer doubles from 256 bytes until the
  // link text fits with room to spare.
  std::string text(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name, text.data(), text.size());
    if (length < 0) return std::unexpected(error_of(errno));
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The components of a relative path still to walk, in order; "." dropped.
void push_front(std::deque<std::string>& todo, std::string_view path) {
  auto parts = components(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (*it != ".") todo.emplace_front(*it);
  }
}

// Set once openat2 reports ENOSYS; after that, every call goes straight to the walk.
std::atomic<bool> kernel_refuses{false};

}  // namespace

// Follows openat2's rules: an absolute path, a link to one, or a ".." above base fails with EXDEV.
// entered keeps each folder open, so ".." goes back to it without looking a name up.
std::expected<Fd, std::error_code> open_beneath_walk(int base, std::string_view relative, int flags, mode_t mode) {
  if (relative.starts_with('/')) return std::unexpected(error_of(EXDEV));
  std::vector<Fd> entered;  // the folders below base on the way, the current one last
  const auto current = [&] { return entered.empty() ? base : entered.back().get(); };
  std::deque<std::string> todo;
  push_front(todo, relative);
  int links = 0;
  // A link met on the way: its text is walked in its place, from the folder that holds it.
  const auto follow = [&](int folder, const char* name) -> std::error_code {
    auto text = link_text(folder, name);
    if (!text) return text.error();
    if (++links > kMaxLinks) return error_of(ELOOP);
    if (text->starts_with('/')) return error_of(EXDEV);
    push_front(todo, *text);
    return {};
  };
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (entered.empty()) return std::unexpected(error_of(EXDEV));
      entered.pop_back();
      continue;
    }
    if (!todo.empty()) {
      // The part is opened as O_PATH without following, so a link is opened as itself and fstat
      // tells its type.
      Fd step(::openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (step.get() < 0) return std::unexpected(error_of(errno));
      struct stat info {};
      if (::fstat(step.get(), &info) != 0) return std::unexpected(error_of(errno));
      if (S_ISLNK(info.st_mode)) {
        // The link is not entered, so its text is walked from current(), the folder that holds it.
        if (auto failed = follow(step.get(), "")) return std::unexpected(failed);
        continue;
      }
      if (!S_ISDIR(info.st_mode)) return std::unexpected(error_of(ENOTDIR));
      entered.push_back(std::move(step));
      continue;
    }
    // The last component: opened without following a link; a link there is walked like the rest.
    Fd file(::openat(current(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() >= 0) return file;
    const int failed = errno;
    struct stat info {};
    // Refusing to follow a link at the last part shows as ELOOP or ENOTDIR, so fstatat confirms it
    // is a link before it is followed.
    if ((failed == ELOOP || failed == ENOTDIR) && ::fstatat(current(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      if (auto not_followed = follow(current(), part.c_str())) return std::unexpected(not_followed);
      continue;
    }
    return std::unexpected(error_of(failed));
  }
  // Nothing left to walk: the folder reached is the one to open.
  Fd folder(::openat(current(), ".", flags | O_CLOEXEC, mode));
  if (folder.get() < 0) return std::unexpected(error_of(errno));
  return folder;
}

std::expected<Fd, std::error_code> open_beneath(int base, std::string_view relative, int flags, mode_t mode) {
  if (!kernel_refuses.load(std::memory_order_relaxed)) {
    // An empty path names base itself, as it does in the walk.
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // The mode is passed only when a file may be created.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere in the tree while ".." was resolved; the kernel asks for a retry.
    for (int tries = 0; tries < 100; ++tries) {
      const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      // Interrupted or raced calls are retried, up to 100 tries in all.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS) return std::unexpected(error_of(errno));
      kernel_refuses.store(true, std::memory_order_relaxed);
      break;
    }
    // When all the tries are spent without an answer, EAGAIN is returned rather than falling back.
    if (!kernel_refuses.load(std::memory_order_relaxed)) return std::unexpected(error_of(EAGAIN));
  }
  return open_beneath_walk(base, relative, flags, mode);
}

}  // namespace plasketon_core::path_walk

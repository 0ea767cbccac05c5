#include "tray/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "tray/note_path.hpp"

namespace plasketon_tray::quick {
namespace {

constexpr std::array<std::string_view, 3> kReserved{"facts", "decisions", "memory"};
constexpr unsigned kMaxWalkers = 8;

bool markdown_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

std::string as_text(std::string_view bytes) {
  auto text = plasketon_core::utf8::lossy(bytes);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// What a walk keeps of each entry: the note's time and where its name is, or a folder whose
// entries follow at this place in walk order. Texts are made only for the notes returned.
struct Folder;
struct Item {
  std::uint64_t modified = 0;
  std::uint32_t offset = 0;  // of the note's name in its folder's names
  std::uint32_t length = 0;
  Folder* folder = nullptr;
};

struct Folder {
  std::string path;      // to open
  std::string relative;  // from the cortex, ending in "/" unless empty
  std::size_t level;     // components below the cortex
  std::string names;     // the notes' names, one after another
  std::vector<Item> items;
  std::vector<std::unique_ptr<Folder>> children;
};

std::optional<std::uint64_t> millis(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

// Walks folders on a few threads. Each folder's items keep the order in which the operating
// system lists its entries; flattening the tree afterwards gives the order of a depth-first walk.
class Walk {
 public:
  void run(Folder& root) {
    pending_.push_back(&root);
    unsigned helpers = std::min(kMaxWalkers, std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < helpers; ++i) threads.emplace_back([this] { work(); });
    work();
  }

 private:
  void work() {
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
        if (pending_.empty()) return;
        folder = pending_.front();
        pending_.pop_front();
        ++busy_;
      }
      read(*folder);
      {
        std::lock_guard lock(mutex_);
        for (auto& child : folder->children) pending_.push_back(child.get());
        --busy_;
      }
      ready_.notify_all();
    }
  }

  static void read(Folder& folder) {
    int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(entries)) {
      std::string_view name = entry->d_name;
      // Hidden entries (and "." and "..") are never listed nor entered.
      if (name.starts_with('.')) continue;
      unsigned char type = entry->d_type;
      struct stat info {};
      bool have_info = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_info = true;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        if (folder.level == 0 && std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) continue;
        auto sub = std::make_unique<Folder>();
        sub->path = folder.path + "/" + std::string(name);
        sub->relative = folder.relative + std::string(name) + "/";
        sub->level = folder.level + 1;
        folder.items.push_back({.folder = sub.get()});
        folder.children.push_back(std::move(sub));
      } else if (type == DT_REG && markdown_name(name)) {
        if (!have_info && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        auto modified = millis(info);
        if (!modified) continue;
        folder.items.push_back({.modified = *modified,
                                .offset = static_cast<std::uint32_t>(folder.names.size()),
                                .length = static_cast<std::uint32_t>(name.size())});
        folder.names += name;
      }
    }
    ::closedir(entries);
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Folder*> pending_;
  unsigned busy_ = 0;
};

struct Found {
  std::uint64_t modified;
  std::size_t order;  // place in walk order
  const Folder* folder;
  std::uint32_t offset, length;
};

// Newest first; equal times keep walk order.
bool newer(const Found& a, const Found& b) {
  return a.modified != b.modified ? a.modified > b.modified : a.order < b.order;
}

void flatten(const Folder& root, std::vector<Found>& out) {
  std::vector<std::pair<const Folder*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [folder, next] = stack.back();
    if (next == folder->items.size()) {
      stack.pop_back();
      continue;
    }
    const Item& item = folder->items[next++];
    if (item.folder != nullptr) {
      stack.emplace_back(item.folder, 0);
    } else {
      out.push_back({item.modified, out.size(), folder, item.offset, item.length});
    }
  }
}

}  // namespace

std::expected<std::vector<Listed>, std::string> list(const std::filesystem::path& cortex, std::string_view dir,
                                                     std::uint64_t limit) {
  auto root_path = folder_inside(cortex, dir);
  if (!root_path) return std::unexpected(root_path.error());

  // The folder's components below the cortex, as the notes' paths will start ("." and empty
  // components dropped; folder_inside has refused everything else that is not a plain name).
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= dir.size();) {
    auto end = std::min(dir.find('/', start), dir.size());
    auto part = dir.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }

  std::vector<Listed> notes;
  std::string open_path = root_path->empty() ? "." : root_path->string();
  struct stat info {};
  // The root itself is followed when it is a link.
  if (::stat(open_path.c_str(), &info) != 0) return notes;
  std::string relative;
  for (const auto& part : parts) relative += part + "/";

  if (S_ISDIR(info.st_mode)) {
    if (parts.size() == 1 && std::find(kReserved.begin(), kReserved.end(), parts[0]) != kReserved.end()) return notes;
    Folder root{open_path, relative, parts.size(), {}, {}, {}};
    Walk().run(root);
    std::vector<Found> found;
    flatten(root, found);
    // Only the first `limit` in order are wanted: select them, then sort those alone, so the cost
    // grows with the number of notes rather than with its logarithm times that number.
    if (found.size() > limit) {
      auto keep = found.begin() + static_cast<std::ptrdiff_t>(limit);
      std::nth_element(found.begin(), keep, found.end(), newer);
      found.erase(keep, found.end());
    }
    std::sort(found.begin(), found.end(), newer);
    notes.reserve(found.size());
    for (const auto& f : found) {
      std::string_view name = std::string_view(f.folder->names).substr(f.offset, f.length);
      notes.push_back(
          {as_text(f.folder->relative + std::string(name)), as_text(name.substr(0, name.size() - 3)), f.modified});
    }
  } else if (S_ISREG(info.st_mode) && !parts.empty() && markdown_name(parts.back())) {
    // A dir naming a note file lists that note alone, as a walk rooted at a file would.
    auto modified = millis(info);
    relative.pop_back();
    if (modified && limit > 0) {
      notes.push_back({as_text(relative), as_text(parts.back().substr(0, parts.back().size() - 3)), *modified});
    }
  }
  return notes;
}

}  // namespace plasketon_tray::quick

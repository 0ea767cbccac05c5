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
#include <optional>
#include <system_error>
#include <thread>

#include "core/utf8.hpp"
#include "tray/note_path.hpp"

namespace plasketon_tray::quick {
namespace {

constexpr std::array<std::string_view, 3> kReserved{"facts", "decisions", "memory"};
constexpr unsigned kMaxWalkers = 8;
constexpr std::size_t kEntriesBuffer = 32 * 1024;

bool markdown_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

std::string as_text(std::string_view bytes) {
  auto text = plasketon_core::utf8::lossy(bytes);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<std::uint64_t> millis(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

// A folder met by the walk. Its parent and its place among the parent's entries are all that is
// kept of the tree: they give the walk order of any two notes.
struct Folder {
  std::string path;      // to open
  std::string relative;  // from the cortex, ending in "/" unless empty
  std::size_t level;     // components below the cortex
  const Folder* parent = nullptr;
  std::uint32_t place = 0;  // among the parent's entries, in the order the system lists them
};

// A note that may be among the newest.
struct Candidate {
  std::uint64_t modified;
  const Folder* folder;
  std::uint32_t place;  // among its folder's entries
  std::string name;
};

// Whether entry a of folder fa comes before entry b of folder fb (another entry) in a depth-first
// walk that takes each folder's entries in the order the system lists them.
bool walks_before(const Folder* fa, std::uint32_t a, const Folder* fb, std::uint32_t b) {
  while (fa->level > fb->level) {
    a = fa->place;
    fa = fa->parent;
  }
  while (fb->level > fa->level) {
    b = fb->place;
    fb = fb->parent;
  }
  while (fa != fb) {
    a = fa->place;
    fa = fa->parent;
    b = fb->place;
    fb = fb->parent;
  }
  return a < b;
}

// Newest first; equal times keep walk order.
bool newer(const Candidate& x, const Candidate& y) {
  if (x.modified != y.modified) return x.modified > y.modified;
  return walks_before(x.folder, x.place, y.folder, y.place);
}

// The first `keep` notes in list order among those offered: a heap whose top is the last kept.
class Newest {
 public:
  explicit Newest(std::uint64_t keep) : keep_(keep) {}

  // Whether a note of this time can still be among them (cheap: most notes fail here).
  bool wants(std::uint64_t modified) const {
    return keep_ > 0 && (heap_.size() < keep_ || modified >= heap_.front().modified);
  }

  void offer(Candidate note) {
    if (heap_.size() < keep_) {
      heap_.push_back(std::move(note));
      std::push_heap(heap_.begin(), heap_.end(), newer);
    } else if (newer(note, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), newer);
      heap_.back() = std::move(note);
      std::push_heap(heap_.begin(), heap_.end(), newer);
    }
  }

  std::vector<Candidate>& kept() { return heap_; }

 private:
  std::uint64_t keep_;
  std::vector<Candidate> heap_;
};

// What one walking thread owns: the folders it found (their addresses stay put while the walk
// runs, and other threads read them) and the newest notes it met.
struct Walker {
  explicit Walker(std::uint64_t keep) : entries(std::make_unique_for_overwrite<char[]>(kEntriesBuffer)), newest(keep) {}
  std::unique_ptr<char[]> entries;  // a batch of raw folder entries
  std::deque<Folder> folders;
  std::vector<Folder*> found;  // by the folder being read, to hand out
  Newest newest;
};

// Reads one folder: its subfolders go to walker.found, its notes to walker.newest. The entries
// come straight from the system in large batches (a directory stream would cost two more calls
// a folder), and only notes are looked up one by one, by name within the open folder.
void read(const Folder& folder, Walker& walker) {
  int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::uint32_t place = 0;
  for (;;) {
    auto filled = ::getdents64(fd, walker.entries.get(), kEntriesBuffer);
    if (filled <= 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
      const auto* entry = reinterpret_cast<const dirent64*>(walker.entries.get() + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      // Hidden entries (and "." and "..") are never listed nor entered.
      if (name.starts_with('.')) continue;
      ++place;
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
        std::string path = folder.path;
        path += '/';
        path += name;
        std::string relative = folder.relative;
        relative += name;
        relative += '/';
        walker.folders.push_back({std::move(path), std::move(relative), folder.level + 1, &folder, place});
        walker.found.push_back(&walker.folders.back());
      } else if (type == DT_REG && markdown_name(name)) {
        if (!have_info && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        auto modified = millis(info);
        if (!modified || !walker.newest.wants(*modified)) continue;
        walker.newest.offer({*modified, &folder, place, std::string(name)});
      }
    }
  }
  ::close(fd);
}

// Walks the tree on a few threads, each keeping the newest notes it met, so that nothing is kept
// of the many notes that cannot be among the first `keep`.
class Walk {
 public:
  explicit Walk(std::uint64_t keep) : keep_(keep) {}

  // The first `keep` notes under root, newest first; their folders live as long as the walk.
  std::vector<Candidate> run(const Folder& root) {
    unsigned count = std::min(kMaxWalkers, std::max(1u, std::thread::hardware_concurrency()));
    walkers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) walkers_.emplace_back(keep_);
    // The root on this thread; helpers only when it has folders to share out.
    read(root, walkers_[0]);
    pending_ = std::move(walkers_[0].found);
    walkers_[0].found.clear();
    if (!pending_.empty()) {
      std::vector<std::jthread> helpers;
      for (unsigned i = 1; i < count; ++i) {
        try {
          helpers.emplace_back([this, i] { work(walkers_[i]); });
        } catch (const std::system_error&) {
          break;  // fewer helpers: the threads there are share out the whole tree
        }
      }
      work(walkers_[0]);
    }
    std::vector<Candidate> all;
    for (auto& walker : walkers_) {
      auto& kept = walker.newest.kept();
      std::move(kept.begin(), kept.end(), std::back_inserter(all));
    }
    if (all.size() > keep_) {
      auto end = all.begin() + static_cast<std::ptrdiff_t>(keep_);
      std::nth_element(all.begin(), end, all.end(), newer);
      all.erase(end, all.end());
    }
    std::sort(all.begin(), all.end(), newer);
    return all;
  }

 private:
  void work(Walker& walker) {
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock lock(mutex_);
        while (pending_.empty()) {
          if (busy_ == 0) return;
          ++waiting_;
          ready_.wait(lock);
          --waiting_;
        }
        folder = pending_.back();
        pending_.pop_back();
        ++busy_;
      }
      read(*folder, walker);
      bool done = false;
      std::size_t wake = 0;
      {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), walker.found.begin(), walker.found.end());
        --busy_;
        done = pending_.empty() && busy_ == 0;
        wake = std::min<std::size_t>(waiting_, walker.found.size());
      }
      walker.found.clear();
      if (done) {
        ready_.notify_all();
      } else {
        for (std::size_t i = 0; i < wake; ++i) ready_.notify_one();
      }
    }
  }

  std::uint64_t keep_;
  std::vector<Walker> walkers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Folder*> pending_;
  unsigned busy_ = 0;
  unsigned waiting_ = 0;
};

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
    Folder root{open_path, relative, parts.size()};
    Walk walk(limit);  // owns the folders that the notes found point to
    auto newest = walk.run(root);
    notes.reserve(newest.size());
    for (const auto& note : newest) {
      std::string_view name = note.name;
      notes.push_back(
          {as_text(note.folder->relative + note.name), as_text(name.substr(0, name.size() - 3)), note.modified});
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

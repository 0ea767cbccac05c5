#include "dictation/model.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/fd.hpp"
#include "core/private_folder.hpp"
#include "dictation/model_check.hpp"

namespace plasketon_dictation::model {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes a second below which a download counts as stalled once that has lasted the stall time.
constexpr long kSlowest = 1024;
// The longest the connection to the server may take to be set up, name lookup and TLS handshake
// included: the stall time only counts once the connection is up.
constexpr long kConnectSeconds = 15;

Error io_error(const std::string& what, const fs::path& path, int err) {
  return make_error(ErrorKind::Io, fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

using plasketon_core::Fd;

// Creates a folder that only this user may use, or accepts an existing one that passes the
// private-folder check.
std::expected<void, Error> ensure_private_folder(const fs::path& folder, uid_t owner) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(io_error("couldn't create", folder, errno));
  return check_private_folder(folder, owner);
}

// What can be seen of a partial file from outside: whether it is there, its size and when it
// was last written.
using FileMark = std::tuple<bool, off_t, time_t, long>;

FileMark mark_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {false, 0, 0, 0};
  return {true, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Takes the folder's download lock. Another holder is waited for while the partial file keeps
// changing (its download is under way); once the file has stood still for `stall`, the wait
// ends: a holder that is stuck, or is no download at all, never keeps this one waiting for ever.
std::expected<Fd, Error> lock_folder(const fs::path& folder, const fs::path& partial, std::chrono::seconds stall) {
  Fd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0) return std::unexpected(io_error("couldn't open", folder, errno));
  FileMark seen = mark_of(partial);
  Clock::time_point deadline = Clock::now() + stall;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(io_error("couldn't lock", folder, errno));
    if (const FileMark now = mark_of(partial); now != seen) {
      seen = now;
      deadline = Clock::now() + stall;
    } else if (Clock::now() >= deadline) {
      return std::unexpected(make_error(ErrorKind::OtherDownload));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer: the partial file is created once the response's headers have come with a
// success status, before any of the body is read, and progress is reported more than 100 ms
// apart.
struct Transfer {
  CURL* curl = nullptr;
  fs::path partial;
  const Progress* progress = nullptr;
  Fd file;
  bool opened = false;
  std::optional<Error> failure;
  // More bytes came than the total: the count can only differ now, so the rest is not read.
  bool over = false;
  std::uint64_t done = 0;
  std::uint64_t total = assumed_size;
  Clock::time_point clock;

  bool open() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      total = static_cast<std::uint64_t>(length);
    // A length no speech model has is refused before anything is written.
    if (total > largest_size) {
      failure = too_large(total, largest_size);
      return false;
    }
    // Never follow a link planted where the partial file goes.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = io_error("couldn't create", partial, errno);
      return false;
    }
    file.reset(fd);
    opened = true;
    // The file system must have room for the whole file (the emptied partial file no longer
    // takes any): a download that fills the disk harms every program that writes to it.
    struct statvfs room {};
    if (::fstatvfs(file.get(), &room) != 0) {
      failure = io_error("couldn't read the free space of", partial, errno);
      return false;
    }
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (total > free) {
      failure = no_space(total, free);
      return false;
    }
    clock = Clock::now();
    return true;
  }

  // Closes and deletes the partial file this transfer made.
  void discard() {
    if (!opened) return;
    file.reset();
    std::error_code ec;
    fs::remove(partial, ec);
  }

  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(file.get(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        failure = io_error("couldn't write", partial, errno);
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // At the end of each response's headers; only a successful final response (not a redirect
  // that is followed, not an error status) opens the partial file.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line != "\r\n" && line != "\n") return bytes;
    long status = 0;
    curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300 && !self.opened && !self.open()) return 0;
    return bytes;
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!self.opened && !self.open()) return 0;
    // Only a body without a declared length can run past the total; one that never ends would
    // otherwise fill the disk.
    if (bytes > self.total - self.done) {
      self.done += bytes;
      self.over = true;
      return 0;
    }
    if (!self.write(data, bytes)) return 0;
    self.done += bytes;
    if (Clock::now() - self.clock > std::chrono::milliseconds(100)) {
      (*self.progress)(self.done, self.total);
      self.clock = Clock::now();
    }
    return bytes;
  }
};

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

std::expected<void, Error> check_private_folder(const fs::path& folder, uid_t owner) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(io_error("couldn't read", folder, errno));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(make_error(ErrorKind::Io, fmt::format("{} isn't a folder", folder.string())));
  if (st.st_uid != owner)
    return std::unexpected(make_error(ErrorKind::Io, fmt::format("{} belongs to another user", folder.string())));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return std::unexpected(make_error(ErrorKind::Io, fmt::format("{} can be written by other users", folder.string())));
  return {};
}

std::expected<Location, Error> locate(const fs::path& models_folder, bool private_folder, uid_t owner) {
  Location where{.model = path(models_folder)};
  where.private_folder = private_folder && !where.model.empty() && where.model.parent_path() == models_folder;
  std::error_code ec;
  if (where.private_folder && fs::exists(models_folder, ec)) {
    if (auto checked = check_private_folder(models_folder, owner); !checked) return std::unexpected(checked.error());
  }
  return where;
}

fs::path path(const fs::path& models_folder) {
  if (const char* value = std::getenv("PLASKETON_WHISPER_MODEL")) return fs::path(value);
  return models_folder / file_name;
}

fs::path partial_path(const fs::path& model_path) {
  fs::path partial = model_path;
  partial.replace_extension("part");
  return partial;
}

Options default_options() {
  Options options;
  const char* url = std::getenv("PLASKETON_WHISPER_MODEL_URL");
  options.url = url && *url ? url : default_url;
  return options;
}

std::expected<void, Error> download(const fs::path& models_folder, const Progress& progress, const Options& options) {
  // A model already in a shared folder that fails the check counts for nothing.
  const auto where = locate(models_folder, options.private_folder, options.owner);
  if (!where) return std::unexpected(where.error());
  const fs::path& model = where->model;
  std::error_code ec;
  if (fs::is_regular_file(model, ec)) return {};

  if (model.empty() || !model.has_relative_path()) return std::unexpected(make_error(ErrorKind::NoFolder));
  // A path that can only be a folder ("models/", ".") or that is one: the file could never be
  // moved there, and its partial file would be a hidden ".part" inside it.
  if (const auto name = model.filename(); name.empty() || name == "." || name == ".." || fs::is_directory(model, ec))
    return std::unexpected(make_error(ErrorKind::NamesFolder));
  const fs::path folder = model.parent_path().empty() ? fs::path(".") : model.parent_path();
  if (where->private_folder) {
    if (auto made = ensure_private_folder(folder, options.owner); !made) return made;
  } else {
    // The models folder's own parent is the data folder, which holds the engine's token too:
    // when it is missing, it is made for this user alone.
    ec = folder == models_folder && models_folder.has_parent_path()
             ? plasketon_core::make_private_folder(models_folder.parent_path())
             : std::error_code();
    if (!ec) fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected(
          make_error(ErrorKind::Io, fmt::format("couldn't create {}: {}", folder.string(), ec.message())));
  }

  // One download at a time per folder: the partial file beside the model is shared.
  auto lock = lock_folder(folder, partial_path(model), options.stall);
  if (!lock) return std::unexpected(lock.error());
  if (fs::is_regular_file(model, ec)) return {};

  init_curl();
  CurlHandle handle;
  if (!handle.curl) return std::unexpected(make_error(ErrorKind::ServerUnreachable, "the HTTP client couldn't start"));
  CURL* curl = handle.curl;
  Transfer transfer;
  transfer.curl = curl;
  transfer.partial = partial_path(model);
  transfer.progress = &progress;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not leave HTTPS.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  // A server that sends next to nothing (a byte now and then keeps a connection alive) counts as
  // stalled as much as one that sends nothing.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kSlowest);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  // A file that could not be written whole (a full disk, a refused size) is not kept.
  if (transfer.failure) {
    transfer.discard();
    return std::unexpected(*transfer.failure);
  }
  if (transfer.over) {
    transfer.discard();
    return std::unexpected(stopped_early(transfer.done, transfer.total));
  }
  // A body that ends before its declared length is not a transfer error here: the byte count
  // below tells how much arrived.
  if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) {
    std::string cause = message[0] ? std::string(message) : std::string(curl_easy_strerror(result));
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    const char* redirect = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
    if (result == CURLE_UNSUPPORTED_PROTOCOL && (redirects > 0 || redirect)) cause = "redirects must stay on HTTPS";
    return std::unexpected(make_error(transfer.opened ? ErrorKind::Interrupted : ErrorKind::ServerUnreachable, cause));
  }
  if (!transfer.opened && !transfer.open()) {
    transfer.discard();
    return std::unexpected(*transfer.failure);
  }

  // Flushing to the disk is the last part of writing: when it fails, the write has failed.
  if (::fsync(transfer.file.get()) != 0) {
    const Error failed = io_error("couldn't write", transfer.partial, errno);
    transfer.discard();
    return std::unexpected(failed);
  }
  if (::close(transfer.file.release()) != 0) {
    const Error failed = io_error("couldn't write", transfer.partial, errno);
    fs::remove(transfer.partial, ec);
    return std::unexpected(failed);
  }

  if (transfer.done != transfer.total) {
    fs::remove(transfer.partial, ec);
    return std::unexpected(stopped_early(transfer.done, transfer.total));
  }
  // The right number of bytes can still be the wrong file (a proxy's or portal's page served as
  // a success): such a file never becomes the model, where it would fail every session and, being
  // there, never be fetched again.
  // A model this machine could never run is not kept either: loading it would fail at every
  // start of dictation, and being in place, it would never be fetched again.
  if (auto usable = check_model_file(transfer.partial, memory_for_installing()); !usable) {
    fs::remove(transfer.partial, ec);
    return std::unexpected(make_error(ErrorKind::ModelLoad, usable.error()));
  }
  if (::rename(transfer.partial.c_str(), model.c_str()) != 0)
    return std::unexpected(io_error("couldn't move the download to", model, errno));

  // The older model is not needed any more, unless the model path names that very file.
  const fs::path older = models_folder / older_file_name;
  std::error_code same_error;
  const bool same = fs::equivalent(older, model, same_error);
  if (!same && !same_error) fs::remove(older, ec);
  progress(transfer.total, transfer.total);
  return {};
}

}  // namespace plasketon_dictation::model

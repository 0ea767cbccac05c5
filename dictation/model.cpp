#include "dictation/model.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ggml.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/fd.hpp"

namespace plasketon_dictation::model {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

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
  std::uint64_t done = 0;
  std::uint64_t total = assumed_size;
  Clock::time_point clock;

  bool open() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      total = static_cast<std::uint64_t>(length);
    // Never follow a link planted where the partial file goes.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = io_error("couldn't create", partial, errno);
      return false;
    }
    file.reset(fd);
    opened = true;
    clock = Clock::now();
    return true;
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

// ---- model file check ------------------------------------------------------------------------

// The model's bytes read front to back, from a file or from memory; nothing is read past the end.
class FileSource {
 public:
  explicit FileSource(const fs::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = fs::file_size(path, ec);
    if (ec) size_ = 0;
  }
  bool open() const { return in_.is_open(); }
  std::uint64_t left() const { return size_ - offset_; }
  bool bytes(void* data, std::size_t count) {
    if (count > left()) return false;
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    if (!in_) return false;
    offset_ += count;
    return true;
  }
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    if (!in_) return false;
    offset_ += count;
    return true;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

class MemorySource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t left() const { return bytes_.size() - offset_; }
  bool bytes(void* data, std::size_t count) {
    if (count > left()) return false;
    std::memcpy(data, bytes_.data() + offset_, count);
    offset_ += count;
    return true;
  }
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    offset_ += count;
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t offset_ = 0;
};

template <class Source>
bool read_i32(Source& in, std::int32_t& value) {
  return in.bytes(&value, sizeof value);
}

std::unexpected<std::string> why_not(std::string text) { return std::unexpected(std::move(text)); }

// The ggml type of a header's weight-type field (the quantisation version, in the thousands,
// taken off), when whisper.cpp can load it.
std::optional<ggml_type> weight_type(std::int32_t ftype) {
  if (ftype < 0) return std::nullopt;
  // The values whisper.cpp 1.9.1 maps to a ggml weight type; for any other value ggml aborts the
  // process instead of failing the load (4, q4_1 with some 16-bit tensors, and 5 and 6, types
  // that ggml dropped, among them).
  switch (ftype % 1000) {
    case 0: return GGML_TYPE_F32;
    case 1: return GGML_TYPE_F16;
    case 2: return GGML_TYPE_Q4_0;
    case 3: return GGML_TYPE_Q4_1;
    case 7: return GGML_TYPE_Q8_0;
    case 8: return GGML_TYPE_Q5_0;
    case 9: return GGML_TYPE_Q5_1;
    case 10: return GGML_TYPE_Q2_K;
    case 11: return GGML_TYPE_Q3_K;
    case 12: return GGML_TYPE_Q4_K;
    case 13: return GGML_TYPE_Q5_K;
    case 14: return GGML_TYPE_Q6_K;
    case 15: return GGML_TYPE_IQ2_XXS;
    case 16: return GGML_TYPE_IQ2_XS;
    case 17: return GGML_TYPE_IQ3_XXS;
    case 18: return GGML_TYPE_IQ1_S;
    case 19: return GGML_TYPE_IQ4_NL;
    case 20: return GGML_TYPE_IQ3_S;
    case 21: return GGML_TYPE_IQ2_S;
    case 22: return GGML_TYPE_IQ4_XS;
    case 23: return GGML_TYPE_IQ1_M;
    case 24: return GGML_TYPE_BF16;
    case 25: return GGML_TYPE_MXFP4;
    case 26: return GGML_TYPE_NVFP4;
    case 27: return GGML_TYPE_Q1_0;
    default: return std::nullopt;
  }
}

template <class Source>
std::expected<void, std::string> check(Source& in) {
  const auto truncated = [] { return why_not("the file is cut short"); };
  const auto bad = [](std::string_view what) { return why_not(fmt::format("the model's {} is invalid", what)); };

  std::int32_t magic = 0;
  if (!read_i32(in, magic)) return truncated();
  if (magic != 0x67676d6c) return why_not("the file isn't a whisper model");

  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
  // n_text_state, n_text_head, n_text_layer, n_mels, ftype
  std::int32_t h[11];
  for (auto& value : h)
    if (!read_i32(in, value)) return truncated();
  if (h[0] < 51864 || h[0] > 52000) return bad("vocabulary size");
  if (h[1] != 1500) return bad("audio context");
  if (h[2] <= 0 || h[2] > 8192 || h[2] != h[6]) return bad("width");
  if (h[3] <= 0 || h[2] % h[3] != 0 || h[7] <= 0 || h[6] % h[7] != 0) return bad("head count");
  if (h[4] <= 0 || h[4] > 128 || h[8] <= 0 || h[8] > 128) return bad("layer count");
  if (h[5] <= 0 || h[5] > 4096) return bad("text context");
  if (h[9] != 80 && h[9] != 128) return bad("mel band count");
  const auto wtype = weight_type(h[10]);
  if (!wtype) return bad("weight type");
  // whisper.cpp makes its matrices in the weight type, rows as wide as the model: a row must
  // hold whole blocks of it.
  if (h[2] % ggml_blck_size(*wtype) != 0) return bad("weight type");
  // With all-32-bit weights whisper.cpp builds 32-bit convolutions, which its CPU code cannot
  // run (it aborts the process at the first pass).
  if (h[10] % 1000 == 0) return why_not("models with 32-bit weights can't be run");

  std::int32_t n_mel = 0, n_fft = 0;
  if (!read_i32(in, n_mel) || !read_i32(in, n_fft)) return truncated();
  if (n_mel != h[9] || n_fft != 201) return bad("mel filter shape");
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float)))
    return truncated();

  std::int32_t words = 0;
  if (!read_i32(in, words)) return truncated();
  if (words < 0 || words > h[0]) return bad("vocabulary size");
  bool has_space = false;
  for (std::int32_t i = 0; i < words; ++i) {
    std::uint32_t length = 0;
    if (!in.bytes(&length, sizeof length)) return truncated();
    if (length == 1) {
      char c = 0;
      if (!in.bytes(&c, 1)) return truncated();
      has_space = has_space || c == ' ';
    } else if (!in.skip(length)) {
      return truncated();
    }
  }
  if (!has_space) return why_not("the model's vocabulary has no space token");

  int tensors = 0;
  while (in.left() > 0) {
    std::int32_t dims = 0, name_length = 0, type = 0;
    if (!read_i32(in, dims) || !read_i32(in, name_length) || !read_i32(in, type)) return truncated();
    if (dims < 1 || dims > 4 || name_length < 1 || name_length > 256) return bad("tensor record");
    // Only types inside ggml's table are looked up in it.
    if (type < 0 || type >= GGML_TYPE_COUNT) return bad("tensor type");
    const auto tensor_type = static_cast<ggml_type>(type);
    if (ggml_type_size(tensor_type) == 0 || ggml_blck_size(tensor_type) <= 0) return bad("tensor type");
    std::int64_t ne[4] = {1, 1, 1, 1};
    std::int64_t elements = 1;
    for (int d = 0; d < dims; ++d) {
      std::int32_t value = 0;
      if (!read_i32(in, value)) return truncated();
      if (value <= 0) return bad("tensor shape");
      ne[d] = value;
      elements *= value;
      if (elements > INT32_MAX) return bad("tensor shape");
    }
    if (ne[0] % ggml_blck_size(tensor_type) != 0) return bad("tensor shape");
    if (!in.skip(static_cast<std::uint64_t>(name_length))) return truncated();
    const std::uint64_t data = ggml_row_size(tensor_type, ne[0]) * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
    if (!in.skip(data)) return truncated();
    ++tensors;
  }
  if (tensors == 0) return why_not("the model has no weights");
  return {};
}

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

std::expected<void, std::string> check_model(std::span<const unsigned char> bytes) {
  MemorySource in(bytes);
  return check(in);
}

std::expected<void, std::string> check_model_file(const fs::path& path) {
  FileSource in(path);
  if (!in.open()) return why_not("the file can't be opened");
  return check(in);
}

Options default_options() {
  Options options;
  const char* url = std::getenv("PLASKETON_WHISPER_MODEL_URL");
  options.url = url && *url ? url : default_url;
  return options;
}

std::expected<void, Error> download(const fs::path& models_folder, const Progress& progress) {
  return download(models_folder, progress, default_options());
}

std::expected<void, Error> download(const fs::path& models_folder, const Progress& progress, const Options& options) {
  // A model already in a shared folder that fails the check counts for nothing.
  const auto where = locate(models_folder, options.private_folder, options.owner);
  if (!where) return std::unexpected(where.error());
  const fs::path& model = where->model;
  std::error_code ec;
  if (fs::is_regular_file(model, ec)) return {};

  if (model.empty() || !model.has_relative_path()) return std::unexpected(make_error(ErrorKind::NoFolder));
  const fs::path folder = model.parent_path().empty() ? fs::path(".") : model.parent_path();
  if (where->private_folder) {
    if (auto made = ensure_private_folder(folder, options.owner); !made) return made;
  } else {
    fs::create_directories(folder, ec);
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
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  if (transfer.failure) return std::unexpected(*transfer.failure);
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
  if (!transfer.opened && !transfer.open()) return std::unexpected(*transfer.failure);

  if (::fsync(transfer.file.get()) != 0) return std::unexpected(io_error("couldn't write", transfer.partial, errno));
  if (::close(transfer.file.release()) != 0)
    return std::unexpected(io_error("couldn't write", transfer.partial, errno));

  if (transfer.done != transfer.total) {
    fs::remove(transfer.partial, ec);
    return std::unexpected(stopped_early(transfer.done, transfer.total));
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

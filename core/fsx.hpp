#pragma once
// Typed JSON files and atomic replacement of files.
//
// A JsonFile reads a small JSON file as one value of T (a declared record, see core/json.hpp, or
// a json::Value) and replaces it atomically: readers see the old or the new content, never a mix.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/io.hpp"
#include "core/json.hpp"

namespace plasketon_core::fsx {

// An error of a JsonFile, with the path as the JsonFile names it (not a resolved link).
struct FileError {
  enum class Kind { Read, Invalid, Write };
  Kind kind;
  std::filesystem::path path;
  io::Error io;      // Read and Write: the I/O error met
  json::Error json;  // Invalid: the JSON error met

  static FileError read(std::filesystem::path path, io::Error error);
  static FileError invalid(std::filesystem::path path, json::Error error);
  static FileError write(std::filesystem::path path, io::Error error);

  // "couldn't read {}: {}", "{} isn't valid: {}" or "couldn't write {}: {}".
  std::string text() const;
};

// Replaces the file at target with the bytes: follows symbolic links to the final target (at most
// 40 reads; a longer chain or a loop is not followed and the link itself is replaced), creates its
// folder, writes a temporary file beside it with the target's permission bits, syncs it, renames
// it over the target and syncs the folder. On failure the temporary file is removed and the
// target is untouched.
std::expected<void, io::Error> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The largest file a JsonFile reads unless it is given a smaller limit: far above any settings
// file the desktop app writes, and small enough that reading and parsing it stays quick.
inline constexpr std::uint64_t kFileLimit = std::uint64_t{16} << 20;

// Opens a file that another program may have put in place (so anything can sit there) without
// blocking on it: with O_NONBLOCK, cleared again once it is open, so a FIFO or a device answers
// at once. Only a regular file is accepted: a folder gives the system's "Is a directory", any
// other kind "{path} isn't a regular file" (so does a FIFO without a reader, which cannot even be
// opened for writing). `flags` are open(2)'s (O_CLOEXEC is always added), `mode` the permission
// bits of a file that O_CREAT makes. A missing file is the system's error (no such file).
std::expected<Fd, io::Error> open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0);

// For a process about to end: waits up to `limit` for the replacements under way to finish and
// holds back every later one for good, so that the end cuts none in half. Returns whether none
// was still under way.
bool finish_writes(std::chrono::milliseconds limit);

// What a reader may assume about a file. `listed_regular`: a directory listing has just shown it
// as a regular file, and a regular file gives fewer bytes than asked only at its end, so a short
// read ends the text without a further read to see the end.
enum class Known { nothing, listed_regular };

// The whole file as text: none when it does not exist or is blank (only Unicode white space);
// `Read` when it cannot be read, is not a regular file (see open_regular), holds more than
// `limit` bytes ("{path} is larger than {limit} bytes", found before anything is read when the
// file says its size) or is not UTF-8.
std::expected<std::optional<std::string>, FileError> read_text(const std::filesystem::path& path,
                                                               Known known = Known::nothing,
                                                               std::uint64_t limit = kFileLimit);

template <class T>
struct JsonFile {
  std::filesystem::path file_path;
  // Whether `save` ends the text with a line feed.
  bool newline = false;
  // The largest file `read` accepts, in bytes.
  std::uint64_t limit = kFileLimit;

  // None when the file is missing or blank, the value when it holds one, else the error.
  std::expected<std::optional<T>, FileError> read(Known known = Known::nothing) const {
    auto text = read_text(file_path, known, limit);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<T>();
    auto value = json::read<T>(**text);
    if (!value) return std::unexpected(FileError::invalid(file_path, std::move(value.error())));
    return std::optional<T>(std::move(*value));
  }

  // The value when `read` gives one; T's default in every other case, silently.
  T load_or_default() const {
    auto value = read();
    if (value && *value) return std::move(**value);
    return T{};
  }

  // Writes the value as pretty JSON (two-space indent) and replaces the file atomically.
  std::expected<void, FileError> save(const T& value) const {
    auto text = json::pretty(value);
    if (!text) return std::unexpected(FileError::invalid(file_path, std::move(text.error())));
    if (newline) text->push_back('\n');
    if (auto written = write_atomic(file_path, *text); !written) {
      return std::unexpected(FileError::write(file_path, std::move(written.error())));
    }
    return {};
  }
};

// The text of a symbolic link (where it points, as written), or nothing when the path is not a
// link or cannot be read.
std::optional<std::string> read_link(const std::filesystem::path& path);

}  // namespace plasketon_core::fsx

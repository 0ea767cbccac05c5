#pragma once
// Writing files inside a folder the engine holds open, so that no rename of a folder or link on
// the way can send the bytes anywhere else.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plasketon_minimal_engine::files {

// Replaces the file `name` (one path component) in the open folder `dir` with the bytes: a new
// temporary file in that folder, written and synced, renamed over the name, then the folder
// synced. A link of that name is replaced, never followed. The new file's permission bits are
// `mode` when given; else those of the regular file it replaces, else 0666 less the process's
// file-creation mask; the temporary file never has more, not even before they are set. On
// failure the temporary file is gone and the old file untouched.
std::expected<void, std::error_code> replace_in(int dir, const std::string& name, std::string_view bytes,
                                                std::optional<mode_t> mode = std::nullopt);

// Creates the file `name` in the open folder `dir` with the bytes, never replacing anything there:
// a synced temporary file in that folder is moved to the name only while the name is free.
// std::errc::file_exists when it is taken (by a file, a folder or a link, dangling or not).
std::expected<void, std::error_code> create_in(int dir, const std::string& name, std::string_view bytes);

// The text of the link `name` in the open folder `dir`; none when it is no link (or is gone).
std::optional<std::string> link_in(int dir, const std::string& name);

// The whole of an open file, read up to `limit` bytes: std::errc::file_too_large beyond it.
std::expected<std::string, std::error_code> read_all(int fd, std::size_t limit);

}  // namespace plasketon_minimal_engine::files

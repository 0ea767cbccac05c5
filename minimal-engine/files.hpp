#pragma once
// Writing files inside a folder the engine holds open, so that no rename of a folder or link on
// the way can send the bytes anywhere else.
#include <sys/types.h>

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
// file-creation mask. On failure the temporary file is gone and the old file untouched.
std::expected<void, std::error_code> replace_in(int dir, const std::string& name, std::string_view bytes,
                                                std::optional<mode_t> mode = std::nullopt);

}  // namespace plasketon_minimal_engine::files

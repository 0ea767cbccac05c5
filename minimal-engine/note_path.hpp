#pragma once
// Paths that requests give for notes and folders, relative to the cortex and checked to stay in it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plasketon_minimal_engine {

// A path checked against the cortex: `relative` is its lexical form ("a/./b" and "a/x/../b" give
// "a/b"; empty for the cortex itself), `full` the cortex joined with it.
struct Inside {
  std::filesystem::path relative;
  std::filesystem::path full;
};

// The path when it stays inside the cortex as written, else the message that says why not: it
// holds a NUL byte, it is absolute, or a ".." takes it out. (Links are judged when the path is
// opened: every open is made beneath the cortex, so none can lead out of it.) `what` names the
// member in messages ("path", "dir").
std::expected<Inside, std::string> inside(const std::filesystem::path& cortex, std::string_view what,
                                          std::string_view path);

}  // namespace plasketon_minimal_engine

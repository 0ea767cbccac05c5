#pragma once
// The recent-notes listing: the Markdown notes of the cortex (or of one of its folders), newest
// first, read straight from disk. Hidden entries and the folders "facts", "decisions" and
// "memory" directly under the cortex are left out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace plasketon_tray::quick {

struct Listed {
  std::string path;            // relative to the cortex, "/" between folders
  std::string title;           // the file name without its extension
  std::uint64_t modified = 0;  // milliseconds since the Unix epoch
};

constexpr auto json_record(plasketon_core::json::tag<Listed>) {
  namespace json = plasketon_core::json;
  return json::record<Listed>("Listed", json::field("path", &Listed::path), json::field("title", &Listed::title),
                              json::field("modified", &Listed::modified));
}

// The notes under the folder dir of the cortex (dir empty: the whole cortex), newest first, at
// most limit of them. Fails only when dir does not name a folder inside the cortex, with the
// text "{dir}/x.md isn't a note in the cortex". Folders that cannot be read and files whose
// time cannot be read are left out silently.
std::expected<std::vector<Listed>, std::string> list(const std::filesystem::path& cortex, std::string_view dir,
                                                     std::uint64_t limit);

}  // namespace plasketon_tray::quick

#pragma once
// Paths that pages give for notes and note folders, checked to stay inside the cortex.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plasketon_tray::quick {

// The note path joined to the cortex when it names a Markdown note inside it: only plain names
// between "/" (no root, no leading ".", no ".."), a last name ending in ".md", and, once symbolic
// links are resolved (a link to a missing target too), still under the cortex. Otherwise the
// text "{path} isn't a note in the cortex" with the path as given. A path that cannot be
// resolved all the way (no permission, a name too long) is accepted while the part resolved lies
// in the cortex: the command's own step then meets the failure.
std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& cortex, std::string_view path);

// The folder dir of the cortex (the cortex itself when dir is empty), checked as the note
// "{dir}/x.md" would be; the refusal names that probe path.
std::expected<std::filesystem::path, std::string> folder_inside(const std::filesystem::path& cortex,
                                                                std::string_view dir);

}  // namespace plasketon_tray::quick

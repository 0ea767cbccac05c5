#pragma once
// A path's components as path rules give them, for comparing paths and checking note paths.
#include <string_view>
#include <vector>

namespace plasketon_tray {

// Repeated "/" count as one, a trailing "/" is ignored, "." is dropped except as the first
// component, and a leading "/" is a root component of its own ("/"). The views point into path.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace plasketon_tray

#pragma once
// Comparing engine versions for the version gate: dotted decimal numbers, pre-release and build
// parts ignored.
#include <string_view>

namespace plasketon_agents::engine_version {

// True when `first` is an older version than `second`. Each text is cut at its first "-" or "+",
// split at ".", and every part read as a decimal number (a part that is empty, not all digits or
// too large counts as 0). Parts compare as numbers from the left; when all shared parts are equal
// the shorter list is the older one.
bool older(std::string_view first, std::string_view second);

}  // namespace plasketon_agents::engine_version

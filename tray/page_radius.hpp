#pragma once
// The pages' pill radius ("--radius-pill") as the followed theme makes it: the pill's bar wears
// it, so a pill that cannot be see-through is cut to a bar with these corners.
#include <optional>

#include "core/json.hpp"

namespace plasketon_tray::page_radius {

// theme: the desktop app's theme value (what the pages follow), none when there is none.
// The radius in CSS pixels when the pages take one from the theme and it is a plain length ("6px",
// "0"; a negative length leaves the pages' corners square); none when the pages keep their own,
// which rounds the bar's ends fully, and for any other value (calc(), var(), em, %...).
std::optional<double> pill(const std::optional<plasketon_core::json::Value>& theme);

}  // namespace plasketon_tray::page_radius

#pragma once
// Access control for the framework's own page calls (listening to events, dragging a window,
// zoom...). The application's commands are outside it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace plasketon_shell {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // labels the grant applies to
  bool local_pages_only = true;          // only pages served from the application's assets
  std::vector<std::string> permissions;  // granted framework commands, as invoked ("plugin:event|listen")
};

// Whether a framework command from a page of window `label` is allowed.
inline bool allows(const Capability& capability, std::string_view label, bool local_page, std::string_view command) {
  if (capability.local_pages_only && !local_page) return false;
  auto has = [](const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  return has(capability.windows, label) && has(capability.permissions, command);
}

}  // namespace plasketon_shell

#include "tray/page_colour.hpp"

#include <array>
#include <string>
#include <string_view>

namespace plasketon_tray::page_colour {
namespace {

using plasketon_shell::Rgba;

// The raised surface of the built-in dark and light looks ("--gray-1").
constexpr Rgba kDark{0x11, 0x11, 0x11, 255};
constexpr Rgba kLight{0xf4, 0xf4, 0xf2, 255};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#rgb", blanks around it allowed; anything else (var(...), rgba(...)) is none.
std::optional<Rgba> parse(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() != 7 && text.size() != 4) return std::nullopt;
  if (text.front() != '#') return std::nullopt;
  std::array<int, 6> digits{};
  for (std::size_t i = 1; i < text.size(); ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    digits[i - 1] = d;
  }
  auto channel = [&](int i) {
    return static_cast<std::uint8_t>(text.size() == 7 ? digits[2 * i] * 16 + digits[2 * i + 1] : digits[i] * 17);
  };
  return Rgba{channel(0), channel(1), channel(2), 255};
}

}  // namespace

Rgba raised(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark) {
  // The pages follow the theme value only when it is an object with a base of "dark" or "light".
  if (!theme || !theme->is_object() || !theme->contains("base") || !(*theme)["base"].is_string()) {
    return prefers_dark ? kDark : kLight;
  }
  auto base = (*theme)["base"].get<std::string>();
  if (base != "dark" && base != "light") return prefers_dark ? kDark : kLight;
  if (theme->contains("vars") && (*theme)["vars"].is_object()) {
    const auto& vars = (*theme)["vars"];
    // The frame's colour, then what it is made of by default.
    for (const char* name : {"bg-raised", "surface", "gray-1"}) {
      if (!vars.contains(name) || !vars[name].is_string()) continue;
      if (auto colour = parse(vars[name].get<std::string>())) return *colour;
    }
  }
  return base == "dark" ? kDark : kLight;
}

}  // namespace plasketon_tray::page_colour

#include "tray/page_radius.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace plasketon_tray::page_radius {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A theme's value as the pages keep it: trimmed, and none when the pages drop it (200 UTF-16
// code units or more, or ";", "{" or "}" in it).
std::optional<std::string_view> kept(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // UTF-8 lead bytes: one unit each, two for a four-byte sequence; continuation bytes none.
    if ((c & 0xc0) != 0x80) units += c >= 0xf0 ? 2 : 1;
  }
  if (units >= 200 || text.find_first_of(";{}") != std::string_view::npos) return std::nullopt;
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool unit_px(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'p' || unit[0] == 'P') && (unit[1] == 'x' || unit[1] == 'X');
}

// "0" or a number followed by "px" (any letter case); none for anything else.
std::optional<double> length(std::string_view text) {
  if (text == "0") return 0.0;
  if (text.size() < 3 || !unit_px(text.substr(text.size() - 2))) return std::nullopt;
  std::string_view number = text.substr(0, text.size() - 2);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+') return std::nullopt;
  // Digits with at most one point and at least one digit; no exponent.
  bool digit = false, point = false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    char c = number[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else if (!(c == '-' && i == 0)) {
      return std::nullopt;
    }
  }
  if (!digit || number.back() == '.') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // A negative radius is no radius: the pages' corners are then square.
  return value < 0 ? 0.0 : value;
}

}  // namespace

std::optional<double> pill(const std::optional<plasketon_core::json::Value>& theme) {
  // The pages take a theme's values only from an object with a base of "dark" or "light".
  if (!theme || !theme->is_object() || !theme->contains("base") || !(*theme)["base"].is_string()) return std::nullopt;
  auto base = (*theme)["base"].get<std::string>();
  if (base != "dark" && base != "light") return std::nullopt;
  if (!theme->contains("vars") || !(*theme)["vars"].is_object()) return std::nullopt;
  const auto& vars = (*theme)["vars"];
  if (!vars.contains("radius-pill") || !vars["radius-pill"].is_string()) return std::nullopt;
  const auto& text = vars["radius-pill"].get_ref<const std::string&>();
  auto value = kept(text);
  if (!value) return std::nullopt;
  return length(*value);
}

}  // namespace plasketon_tray::page_radius

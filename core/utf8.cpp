/*
 * Decodes UTF-8 one character at a time with next and builds every other function on it: valid and
 * lossy walk whole strings, cut counts characters, and the trims and words test each decoded
 * character with white_space. Ill-formed bytes are never white space, and each maximal ill-formed
 * part counts as one character.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace plasketon_core::utf8 {

std::optional<char32_t> next(std::string_view s, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length;
  char32_t value;
  // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after ED)
  // and values past U+10FFFF (after F4); for example, ED A0 80 would be U+D800 and fails because
  // A0 is above 9F.
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, or a lead of C0, C1 or F5 and above, is an ill-formed part of one
    // byte.
    ++at;
    return std::nullopt;
  }
  std::size_t i = at + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    std::uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    // at stops on the bad or missing byte, so the lead and its good continuations make one
    // ill-formed part and the bad byte starts the next one.
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) {
      at = i;
      return std::nullopt;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  at = i;
  return value;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool valid(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t at = 0; at < bytes.size();) {
    // Runs of ASCII, the bulk of our files, eight bytes at a time.
    std::uint64_t chunk;
    // The fast path needs eight bytes left; the tail and any chunk with a high bit go through
    // next, after which at may sit at any offset.
    if (bytes.size() - at >= sizeof chunk) {
      std::memcpy(&chunk, bytes.data() + at, sizeof chunk);
      if ((chunk & kHighBits) == 0) {
        at += sizeof chunk;
        continue;
      }
    }
    if (!next(bytes, at)) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t start = at;
    if (next(bytes, at)) {
      out.append(bytes.substr(start, at - start));
    } else {
      // U+FFFD encoded as UTF-8.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

std::string display(const std::filesystem::path& path) { return lossy(path.native()); }

std::string cut(std::string_view text, std::size_t most) {
  if (most == 0) return {};
  std::size_t at = 0, kept = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    // kept holds where character most-1 starts, so reaching character most cuts there and leaves
    // room for the ellipsis: most=3 on "abcd" sets kept=2 and gives "ab…", while "abc" ends the
    // loop and comes back whole.
    if (count == most - 1) kept = at;
    if (count == most) return std::string(text.substr(0, kept)) + "\u2026";
    (void)next(text, at);
  }
  return std::string(text);
}

bool blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto c = next(text, at);
    if (!c || !white_space(*c)) return false;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = start;
    const auto c = next(text, at);
    if (!c || !white_space(*c)) break;
    start = at;
  }
  return text.substr(start);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Back to the lead byte of the last character (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const auto c = next(text, at);
    // When the bytes from start to end do not decode to exactly one character (such as a lone
    // trailing continuation byte), they count as not white space and trimming stops.
    if (!c || at != end || !white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t word = 0;  // where the current word starts
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto c = next(text, at);
    if (c && white_space(*c)) {
      // Two white space characters in a row leave start equal to word, so no empty run is added;
      // ill-formed bytes stay inside words.
      if (start > word) found.push_back(text.substr(word, start - word));
      word = at;
    }
  }
  if (text.size() > word) found.push_back(text.substr(word));
  return found;
}

}  // namespace plasketon_core::utf8

// The UTF-8 functions every reader of outside text goes through: well-formedness, the lossy form
// shown for bytes that aren't UTF-8, blank text (which reads as an absent file), and the walk,
// trimming and word splitting of the quick-note commands and the recogniser, and the cut of a
// name to the room of a menu line.
#include <algorithm>

#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace utf8 = plasketon_core::utf8;

namespace {

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool white_at_start(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  auto c = utf8::next(text, at);
  return c && utf8::white_space(*c);
}

// Whether the text ends with a whole white-space character.
bool white_at_end(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    std::size_t at = text.size() - length;
    auto c = utf8::next(text, at);
    if (at == text.size() && c) return utf8::white_space(*c);
  }
  return false;
}

// Walking the bytes character by character: what it gives, each ill-formed part as U+FFFD, is
// the lossy form; and the bytes of the white-space characters.
void check_walk(std::string_view bytes, const std::string& lossy) {
  std::string walked;
  std::size_t white_bytes = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    auto c = utf8::next(bytes, at);
    FUZZ_REQUIRE(at > start && at <= bytes.size(), "the walk didn't move on");
    append(walked, c ? *c : U'\uFFFD');
    if (c && utf8::white_space(*c)) white_bytes += at - start;
  }
  FUZZ_REQUIRE(walked == lossy, "the walk and the lossy form differ");

  // Trimming takes white space off the ends only.
  const std::string_view trimmed = utf8::trim(bytes);
  FUZZ_REQUIRE(trimmed == utf8::trim_start(utf8::trim_end(bytes)));
  FUZZ_REQUIRE(trimmed.data() >= bytes.data() && trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
  FUZZ_REQUIRE(!white_at_start(trimmed) && !white_at_end(trimmed));
  FUZZ_REQUIRE(bytes.ends_with(utf8::trim_start(bytes)) && bytes.starts_with(utf8::trim_end(bytes)));

  // The words hold every byte that isn't white space, in order, none empty.
  std::size_t word_bytes = 0;
  const char* after = bytes.data();
  for (std::string_view word : utf8::words(bytes)) {
    FUZZ_REQUIRE(!word.empty() && word.data() >= after, "words out of order");
    after = word.data() + word.size();
    word_bytes += word.size();
    for (std::size_t at = 0; at < word.size();) {
      auto c = utf8::next(word, at);
      FUZZ_REQUIRE(!(c && utf8::white_space(*c)), "white space inside a word");
    }
  }
  FUZZ_REQUIRE(word_bytes + white_bytes == bytes.size(), "the words lost bytes");
}

// A cut keeps the text when it is short enough, else a start of it that ends between two
// characters, and "…"; either way at most `most` characters as the walk counts them.
void check_cut(std::string_view bytes, std::size_t most) {
  const std::string cut = utf8::cut(bytes, most);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < cut.size(); ++characters) (void)utf8::next(cut, at);
  if (cut == bytes) {
    FUZZ_REQUIRE(characters <= most);
    return;
  }
  const std::string_view ellipsis = "\u2026";
  FUZZ_REQUIRE(most > 0 ? cut.ends_with(ellipsis) : cut.empty(), "a cut without its ellipsis");
  const std::string_view kept = std::string_view(cut).substr(0, most > 0 ? cut.size() - ellipsis.size() : 0);
  FUZZ_REQUIRE(bytes.starts_with(kept), "the cut is no start of the text");
  std::size_t kept_characters = 0, at = 0;
  while (at < kept.size()) {
    (void)utf8::next(bytes, at);
    ++kept_characters;
  }
  FUZZ_REQUIRE(at == kept.size(), "the cut ends inside a character");
  FUZZ_REQUIRE(most == 0 || kept_characters == most - 1, "%zu characters kept of %zu", kept_characters, most);
  if (utf8::valid(bytes)) FUZZ_REQUIRE(utf8::valid(cut));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const bool valid = utf8::valid(bytes);
  const std::string lossy = utf8::lossy(bytes);
  FUZZ_REQUIRE(utf8::valid(lossy), "the lossy form isn't UTF-8");
  FUZZ_REQUIRE(valid == (lossy == bytes), "the lossy form changed valid text or kept invalid bytes");
  FUZZ_REQUIRE(utf8::lossy(lossy) == lossy);
  // Each replacement stands for at least one byte.
  FUZZ_REQUIRE(lossy.size() <= 3 * bytes.size());
  FUZZ_REQUIRE(utf8::display(std::filesystem::path(std::string(bytes))) == lossy);
  check_walk(bytes, lossy);
  for (std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{48}, size / 2}) {
    check_cut(bytes, most);
  }

  // Blank is a property of each character: a text cut between two characters is blank exactly
  // when both parts are.
  if (valid) {
    const bool blank = utf8::blank(bytes);
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 16);
    for (std::size_t cut = 0; cut <= bytes.size(); cut += step) {
      if (cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) continue;
      const std::string_view head = bytes.substr(0, cut), tail = bytes.substr(cut);
      FUZZ_REQUIRE(utf8::valid(head) && utf8::valid(tail));
      FUZZ_REQUIRE(blank == (utf8::blank(head) && utf8::blank(tail)), "cut at %zu", cut);
    }
  }
  return 0;
}

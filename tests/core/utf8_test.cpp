// Walking UTF-8 text character by character, trimming white space and splitting into words.
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utf8 = plasketon_core::utf8;

TEST(Utf8, NextWalksCharactersAndSkipsIllFormedSequences) {
  struct Step {
    char32_t c;  // U+FFFF here: an ill-formed sequence
    std::size_t at;
  };
  struct Case {
    std::string text;
    std::vector<Step> steps;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{U'a', 1}, {U'\u00E9', 3}, {U'\u20AC', 6}, {U'\U0001F600', 10}}},
      // A lone continuation byte, an overlong form, a surrogate, a lead cut short by a new
      // character, and one cut short by the end: each is skipped as its maximal ill-formed part.
      {"\x80z", {{0xFFFF, 1}, {U'z', 2}}},
      {"\xC0\xAF", {{0xFFFF, 1}, {0xFFFF, 2}}},
      {"\xED\xA0\x80", {{0xFFFF, 1}, {0xFFFF, 2}, {0xFFFF, 3}}},
      {"\xE2\x82z", {{0xFFFF, 2}, {U'z', 3}}},
      {"\xF0\x9F\x98", {{0xFFFF, 3}}},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    for (const auto& step : c.steps) {
      ASSERT_LT(at, c.text.size());
      const auto got = utf8::next(c.text, at);
      EXPECT_EQ(got.value_or(0xFFFF), step.c) << c.text;
      EXPECT_EQ(at, step.at) << c.text;
    }
    EXPECT_EQ(at, c.text.size()) << c.text;
  }
}

TEST(Utf8, TrimAndWordsTable) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_separator = "\xE2\x80\xA8";
  struct Case {
    std::string text;
    std::string start, end, both;
    std::vector<std::string> words;
  } cases[] = {
      {"", "", "", "", {}},
      {" \t\r\n", "", "", "", {}},
      {"word", "word", "word", "word", {"word"}},
      {"  two  words \n", "two  words \n", "  two  words", "two  words", {"two", "words"}},
      {nbsp + "caf\xC3\xA9" + ideographic,
       "caf\xC3\xA9" + ideographic,
       nbsp + "caf\xC3\xA9",
       "caf\xC3\xA9",
       {"caf\xC3\xA9"}},
      {"a" + line_separator +
           "b\x0B"
           "c",
       "a" + line_separator +
           "b\x0B"
           "c",
       "a" + line_separator +
           "b\x0B"
           "c",
       "a" + line_separator +
           "b\x0B"
           "c",
       {"a", "b", "c"}},
      // U+200B (zero width space) has no White_Space property.
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       {"\xE2\x80\x8B"
        "x"}},
      // Ill-formed bytes are not white space and stop the trimming.
      {" \xFF ", "\xFF ", " \xFF", "\xFF", {"\xFF"}},
      {"x \xC2", "x \xC2", "x \xC2", "x \xC2", {"x", "\xC2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(utf8::trim_end(c.text), c.end) << c.text;
    EXPECT_EQ(utf8::trim(c.text), c.both) << c.text;
    const auto words = utf8::words(c.text);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.text;
  }
}

TEST(Utf8, CutKeepsShortTextAndEndsLongTextWithAnEllipsis) {
  const std::string e = "\xC3\xA9", smile = "\xF0\x9F\x98\x80", ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    std::size_t most;
    std::string cut;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab" + ellipsis},
      {"abcd", 1, ellipsis},
      {"abcd", 0, ""},
      // Characters, not bytes, and never half of one.
      {e + e + e, 3, e + e + e},
      {e + e + e + e, 3, e + e + ellipsis},
      {smile + smile + smile, 2, smile + ellipsis},
      // An ill-formed part counts as one character and is kept as it is.
      {"\xFF\xFE" + e, 3, "\xFF\xFE" + e},
      {"\xFF\xFE" + e + "x", 3, "\xFF\xFE" + ellipsis},
      // A NUL is a character like any other.
      {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::cut(c.text, c.most), c.cut) << utf8::lossy(c.text) << " at " << c.most;
  }
  const std::string huge(64 << 10, 'x');
  EXPECT_EQ(utf8::cut(huge, 48), std::string(47, 'x') + ellipsis);
}

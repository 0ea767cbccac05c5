// Damaged input never crashes the readers or the front-matter edits, and what they accept
// survives a round trip. Mutations are drawn from a fixed seed, so every run checks the same texts.
#include <gtest/gtest.h>

#include <random>

#include "core/json.hpp"
#include "core/note.hpp"
#include "core/note_view.hpp"

namespace {

namespace json = plasketon_core::json;
namespace note = plasketon_core::note;

// Applies one to four random edits to the text. Every pick is inclusive of its bound, so a
// position can equal the size, which means the end of the text.
std::string mutate(std::string text, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  // The array has no terminating NUL, so sizeof - 1 is its last index and the embedded '\0' can be
  // drawn.
  const char interesting[] = {'"',  '\\', '{', '}', '[', ']',    ',',    ':',    '-', '.',
                              '\n', '\r', ' ', '0', 'e', '\xC3', '\xA9', '\xFF', '\0'};
  int edits = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < edits; ++i) {
    std::size_t at = pick(text.size());
    // Draws 0 to 4. Case 4 falls to default, which truncates at the position; at the end of the
    // text that changes nothing.
    switch (pick(4)) {
      case 0:
        // Erase and overwrite need a real character, so they are skipped when the position is the
        // end.
        if (at < text.size()) text.erase(at, 1 + pick(3));
        break;
      case 1: text.insert(at, 1, interesting[pick(sizeof interesting - 1)]); break;
      case 2:
        if (at < text.size()) text[at] = static_cast<char>(pick(255));
        break;
      // Copies up to 8 bytes from elsewhere in the text. substr clamps the length, and a start
      // equal to the size yields an empty string.
      case 3: text.insert(at, text.substr(pick(text.size()), pick(8))); break;
      default: text.resize(at);
    }
  }
  return text;
}

TEST(Robustness, DamagedRecordsReadAsErrorsOrRoundTrip) {
  const std::string seeds[] = {
      R"({"summary":{"id":"a","path":"p","title":"t","folder":"memory","kind":null},"content":"c\n\u00e9",)"
      R"("writable":true,"tags":["x"],"backlinks":[["b","q","u","facts",null,null,null,null,null,"2025"]],"outgoing":[]})",
      R"([["a","p","t",{"user":null},"k","s","src","c","u","r"],"",false,[],[],[{"id":"z","path":"","title":"","folder":"assets"}]])",
  };
  // A fixed seed, so every run mutates into the same texts.
  std::mt19937 rng(20250314);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    // Even runs damage the object form of the record and odd runs the array form.
    std::string text = mutate(seeds[i % 2], rng);
    auto view = json::read<plasketon_core::NoteView>(text);
    if (view) {
      ++accepted;
      // An accepted record must write out and read back equal to itself.
      auto written = json::compact(*view);
      ASSERT_TRUE(written.has_value()) << text;
      EXPECT_EQ(json::read<plasketon_core::NoteView>(*written).value(), *view) << text;
    } else {
      EXPECT_FALSE(view.error().text().empty()) << text;
    }
    // Apart from the record reader, any text the generic parser accepts must survive a round trip
    // through dump.
    auto value = json::parse(text);
    if (value) {
      EXPECT_EQ(json::parse(value->dump()).value(), *value) << text;
    }
  }
  // The mutations are small enough that some damaged texts still hold a valid record.
  EXPECT_GT(accepted, 0);
}

TEST(Robustness, FrontMatterEditsKeepTheBody) {
  const std::string seeds[] = {
      "---\ntitle: A\nid: old\n  - a\n- b\n...\nBody\n---\nmore",
      "---\r\ntags:\r\n  - x\r\n\r\ncreated: 1\r\n---\r\r\nText",
  };
  std::mt19937 rng(42);
  for (int i = 0; i < 4000; ++i) {
    std::string text = mutate(seeds[i % 2], rng);
    note::Parsed before = note::split(text);
    // The value "a: b" holds a colon, so the check below expects it written quoted.
    std::string result = note::set_fields(text, {{"id", "X"}, {"created", "a: b"}});
    note::Parsed after = note::split(result);
    // Whatever the damage, the edit must leave readable front matter holding both fields.
    ASSERT_TRUE(after.front_text.has_value()) << text;
    EXPECT_NE(after.front_text->find("id: X\n"), std::string_view::npos) << text;
    EXPECT_NE(after.front_text->find("created: \"a: b\"\n"), std::string_view::npos) << text;
    if (before.front_text) {
      EXPECT_EQ(after.body_text, before.body_text) << text;
    } else {
      // With no front matter before the edit, a new block is put in front and the whole original
      // text follows it unchanged.
      EXPECT_TRUE(result.ends_with(text)) << text;
    }
  }
}

}  // namespace

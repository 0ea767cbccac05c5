/*
 * Tests the note text functions. They split front matter from the body using a case table shared
 * with the page, and they rewrite fields inside the front matter block. They also cover rendering
 * one field as a plain or quoted line, whole-second UTC timestamps, and ULID encoding and
 * generation. Last, they build a new note's text from a body, an id and a time. The parameterised
 * suites read their cases from tables and name each test with testkit::case_name applied to the
 * case's name. The new_note_text cases expect the id line to be replaced in place and the created
 * and updated lines to be appended, as set_fields does.
 */
#include "core/note.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "core/timestamp.hpp"
#include "core/ulid.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace note = plasketon_core::note;

// A well-formed ULID is 26 characters from the Crockford base-32 alphabet. 26 characters of 5 bits
// hold 130 bits, and only 128 are used. The first character therefore carries just 3 bits and can
// be at most '7'.
bool ulid_text(std::string_view id) {
  constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  return id.size() == 26 && id.find_first_not_of(alphabet) == std::string_view::npos && id[0] <= '7';
}

// When front is nullopt, the case expects split to find no front matter at all. An empty string
// instead means an empty block.
struct SplitCase {
  std::string name;
  std::string text;
  std::optional<std::string> front;
  std::string body;
};

// The table of cases that the page's tests read too, so both sides split a note alike.
std::vector<SplitCase> split_cases() {
  // The file path comes from the build.
  std::ifstream in(PLASKETON_FRONT_MATTER_CASES);
  // With exceptions off, a missing or malformed file yields a discarded value instead of throwing.
  // The next check then returns no cases.
  auto table = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  std::vector<SplitCase> cases;
  if (!table.is_object() || !table["cases"].is_array()) return cases;
  // Each case must carry all four keys; at() throws on a missing one while the suite is being
  // built. A JSON null "front" is read as no front matter.
  for (const auto& c : table["cases"]) {
    cases.push_back(
        {.name = c.at("name").get<std::string>(),
         .text = c.at("text").get<std::string>(),
         .front = c.at("front").is_null() ? std::nullopt : std::optional<std::string>(c.at("front").get<std::string>()),
         .body = c.at("body").get<std::string>()});
  }
  return cases;
}

// If the table cannot be read, the Split suite below gets no instances and runs nothing. This test
// turns that silence into a failure.
TEST(SplitTable, IsReadWhole) { EXPECT_GE(split_cases().size(), 20u) << PLASKETON_FRONT_MATTER_CASES; }

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Parts) {
  const SplitCase& c = GetParam();
  note::Parsed parsed = note::split(c.text);
  // Checks the presence of front matter first, so the dereference below only runs when both sides
  // agree that it exists.
  ASSERT_EQ(parsed.front_text.has_value(), c.front.has_value());
  if (c.front) {
    EXPECT_EQ(*parsed.front_text, *c.front);
  }
  EXPECT_EQ(parsed.body_text, c.body);
}

INSTANTIATE_TEST_SUITE_P(Table, Split, testing::ValuesIn(split_cases()),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

struct SetCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string result;
};

// These cases pin down how set_fields behaves. A key matches only at column 0 and only when it is
// followed directly by a colon. The matched line is replaced together with its indented or "- "
// continuation lines, stopping at the first empty line. Only the first match is changed. New lines
// always end in "\n", even inside a CRLF block. A "..." closing fence is written back as "---".
// Text with no closed block gets a new block and a blank line in front of it. Values are quoted
// the way render_field quotes them.
const SetCase kSetCases[] = {
    {"appends a new key", "---\ntitle: A\n---\nBody", {{"id", "X"}}, "---\ntitle: A\nid: X\n---\nBody"},
    {"carriage return fences keep theirs, the new line has a line feed",
     "---\r\ntitle: A\r\n---\r\nBody",
     {{"id", "X"}},
     "---\r\ntitle: A\r\nid: X\n---\r\nBody"},
    {"replaces the line and its continuation lines",
     "---\nid: old\n  - a\n- b\ntags: x\n---\nB",
     {{"id", "X"}},
     "---\nid: X\ntags: x\n---\nB"},
    {"only the first matching line", "---\nid: 1\nid: 2\n---\n", {{"id", "X"}}, "---\nid: X\nid: 2\n---\n"},
    {"key without space after the colon matches", "---\nid:old\n---\n", {{"id", "X"}}, "---\nid: X\n---\n"},
    {"similar keys do not match",
     "---\nidx: 1\nid : 2\n id: 3\n---\n",
     {{"id", "X"}},
     "---\nidx: 1\nid : 2\n id: 3\nid: X\n---\n"},
    {"empty line ends the continuation", "---\nid: o\n\n  - a\n---\n", {{"id", "X"}}, "---\nid: X\n\n  - a\n---\n"},
    {"carriage return line ends the continuation",
     "---\r\nid: o\r\n\r\n  - a\r\n---\r\n",
     {{"id", "X"}},
     "---\r\nid: X\n\r\n  - a\r\n---\r\n"},
    {"untouched lines keep comments and quoting",
     "---\n# note\ntitle: 'A'   \ncreated: 1\n---\nB",
     {{"created", "2"}},
     "---\n# note\ntitle: 'A'   \ncreated: 2\n---\nB"},
    {"empty front matter", "---\n---\nBody", {{"id", "X"}}, "---\nid: X\n---\nBody"},
    {"dots fence comes back as hyphens", "---\na: 1\n...\nB", {{"id", "X"}}, "---\na: 1\nid: X\n---\nB"},
    {"fence at the end gets a line end", "---\na: 1\n---", {{"id", "X"}}, "---\na: 1\nid: X\n---\n"},
    {"each field sees the ones before it",
     "---\n---\n",
     {{"a", "1"}, {"a", "2"}, {"b", "3"}},
     "---\na: 2\nb: 3\n---\n"},
    {"unclosed fence gets a block in front", "---\nBody", {{"id", "X"}}, "---\nid: X\n---\n\n---\nBody"},
    {"no front matter", "Hello", {{"id", "X"}, {"t", "a: b"}}, "---\nid: X\nt: \"a: b\"\n---\n\nHello"},
    {"text starting with a line feed", "\nHi", {{"id", "X"}}, "---\nid: X\n---\n\nHi"},
    {"text starting with a carriage return", "\r\nHi", {{"id", "X"}}, "---\nid: X\n---\n\n\r\nHi"},
    {"empty text", "", {{"id", "X"}}, "---\nid: X\n---\n"},
};

class SetFields : public testing::TestWithParam<SetCase> {};

TEST_P(SetFields, Result) {
  const SetCase& c = GetParam();
  std::vector<note::Field> fields;
  // Converts the table's string pairs into note::Field values in order, because later fields must
  // see the result of earlier ones.
  for (const auto& [key, value] : c.fields) fields.push_back({key, value});
  EXPECT_EQ(note::set_fields(c.text, fields), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, SetFields, testing::ValuesIn(kSetCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

struct RenderCase {
  std::string value;
  std::string written;
};

TEST(RenderField, PlainOrQuoted) {
  const RenderCase cases[] = {
      {"", "\"\""},
      {"a: b", "\"a: b\""},
      {"a:b", "a:b"},
      {"12:30", "12:30"},
      {"a #b", "\"a #b\""},
      {"a#b", "a#b"},
      {" a", "\" a\""},
      {"a ", "\"a \""},
      {"a:", "\"a:\""},
      {"#a", "\"#a\""},
      {"@a", "\"@a\""},
      {"-a", "\"-a\""},
      {"[a", "\"[a\""},
      {"]a", "\"]a\""},
      {"`a", "\"`a\""},
      {"!a", "\"!a\""},
      {"%a", "\"%a\""},
      {"&a", "\"&a\""},
      {"'a", "\"'a\""},
      {"*a", "\"*a\""},
      {",a", "\",a\""},
      {":a", "\":a\""},
      {">a", "\">a\""},
      {"?a", "\"?a\""},
      {"{a", "\"{a\""},
      {"}a", "\"}a\""},
      {"|a", "\"|a\""},
      {"a\nb", "\"a\\nb\""},
      {"true", "true"},
      {"null", "null"},
      {"~", "~"},
      {"123", "123"},
      {"2025-03-14T09:26:53Z", "2025-03-14T09:26:53Z"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"a\tb", "a\tb"},
      {"a\rb", "a\rb"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\"q\" \\ \b\f\r\t\x01\x1f\x7f\xC3\xA9\n", "\"\\\"q\\\" \\\\ \\b\\f\\r\\t\\u0001\\u001f\x7f\xC3\xA9\\n\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::render_field("k", c.value), "k: " + c.written + "\n") << c.value;
  }
}

TEST(Timestamp, Rfc3339WholeSecondsUtc) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // The 999 ms case shows that sub-second parts are dropped, not rounded. The -1 ms case shows
  // that times before the epoch floor to the earlier second.
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{1741944413s + 999ms}, "2025-03-14T09:26:53Z"},
      {system_clock::time_point{951782400s}, "2000-02-29T00:00:00Z"},
      {system_clock::time_point{-1ms}, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(plasketon_core::timestamp::rfc3339(c.time), c.text);
}

TEST(Ulid, EncodesTimeAndRandomBits) {
  std::chrono::system_clock::time_point time{1469918176385ms};
  std::array<std::uint8_t, 10> ones;
  ones.fill(0xFF);
  // A ULID is 10 characters of 48-bit millisecond time followed by 16 characters of 80 random
  // bits. All-ones bytes fill the random part with 'Z', which is 31, and zero bytes fill it with
  // '0'.
  EXPECT_EQ(plasketon_core::ulid::encode(time, ones), "01ARYZ6S41ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(plasketon_core::ulid::encode(time, {}), "01ARYZ6S410000000000000000");
  std::array<std::uint8_t, 10> low{};
  low[9] = 0x21;  // 0b100001: the last character holds the low five bits
  EXPECT_EQ(plasketon_core::ulid::encode(std::chrono::system_clock::time_point{}, low), "00000000000000000000000011");
  // 33 ms is 1*32 + 1, so the time part ends in "11", just as the random byte 0x21 did above.
  EXPECT_EQ(plasketon_core::ulid::encode(std::chrono::system_clock::time_point{33ms}, {}),
            "0000000011" + std::string(16, '0'));
}

TEST(Ulid, GeneratedAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  // One hundred ids must all be well formed and all different, so neither the random part nor the
  // clock repeats within the loop.
  for (int i = 0; i < 100; ++i) {
    std::string id = plasketon_core::ulid::generate();
    EXPECT_TRUE(ulid_text(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(NewNoteText, EmptyTextBecomesFiveLines) {
  // The 250 ms are dropped, so created and updated both show the whole second.
  std::chrono::system_clock::time_point now{1741944413s + 250ms};
  EXPECT_EQ(plasketon_core::new_note_text("", "01ARZ3NDEKTSV4RRFFQ69G5FAV", now),
            "---\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\ncreated: 2025-03-14T09:26:53Z\nupdated: 2025-03-14T09:26:53Z\n---\n");
}

TEST(NewNoteText, TextGetsBlockAndBlankLine) {
  std::chrono::system_clock::time_point now{1741944413s};
  EXPECT_EQ(plasketon_core::new_note_text("Hello", "I", now),
            "---\nid: I\ncreated: 2025-03-14T09:26:53Z\nupdated: 2025-03-14T09:26:53Z\n---\n\nHello");
  // An existing block keeps its CRLF fences and other lines. Its id is replaced in place, and
  // created and updated are appended with "\n" endings.
  EXPECT_EQ(plasketon_core::new_note_text("---\r\nid: old\r\ntitle: T\r\n---\r\nB", "I", now),
            "---\r\nid: I\ntitle: T\r\ncreated: 2025-03-14T09:26:53Z\nupdated: 2025-03-14T09:26:53Z\n---\r\nB");
}

TEST(NewNoteText, UsesTheClockAndANewUlid) {
  auto before = std::chrono::system_clock::now();
  std::string text = plasketon_core::new_note_text("Body");
  auto after = std::chrono::system_clock::now();
  // ---\nid: <26>\ncreated: <20>\nupdated: <20>\n---\n\nBody
  ASSERT_EQ(text.size(), 4 + 4 + 26 + 1 + 9 + 20 + 1 + 9 + 20 + 1 + 4 + 1 + 4) << text;
  EXPECT_TRUE(text.starts_with("---\nid: ")) << text;
  EXPECT_TRUE(ulid_text(text.substr(8, 26))) << text;
  // The id occupies offsets 8 to 33 and is followed by "\n", so "created: " starts at 35 and its
  // timestamp at 44. "updated: " starts at 35 + 9 + 20 + 1 = 65.
  std::string created = text.substr(8 + 27 + 9, 20);
  EXPECT_EQ(text.substr(8 + 27, 9), "created: ");
  EXPECT_EQ(text.substr(8 + 27 + 30, 29), "updated: " + created);
  EXPECT_TRUE(text.ends_with("\n---\n\nBody")) << text;
  // The clock may cross a second boundary between the two readings, so either rendering is
  // accepted.
  EXPECT_TRUE(created == plasketon_core::timestamp::rfc3339(before) ||
              created == plasketon_core::timestamp::rfc3339(after))
      << created;
  // Every note gets its own identifier.
  EXPECT_NE(plasketon_core::new_note_text(""), plasketon_core::new_note_text(""));
}

}  // namespace

/*
 * Tests the plasketon_core::json layer by reading, parsing and writing small sample types. Each
 * sample type states its JSON shape in a json_record overload that takes a json::tag of the type,
 * and json::read, compact, pretty and from_value are driven through those descriptions. Record and
 * number cases are table-driven: expect_read reads each row's text and compares the result with
 * either the expected value or the expected error text. The remaining tests check the generic
 * Value from json::parse: member order, folding of repeated keys, the nesting limit, NUL bytes,
 * the wording of describe, and how compact and pretty write.
 */
#include "core/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testkit.hpp"

namespace sample {

// The variant names are matched exactly as spelled in the table below, so "Light" is refused as an
// unknown variant.
enum class Shade { light, dark };
constexpr auto json_record(plasketon_core::json::tag<Shade>) {
  return plasketon_core::json::enumeration<Shade>({{"light", Shade::light}, {"dark", Shade::dark}});
}

// Inner is nested in Sample::items and is also read alone to check duplicate-key refusal after
// many unrelated members.
struct Inner {
  std::string id;
  std::optional<std::string> note;
  bool operator==(const Inner&) const = default;
};
// Field order sets the array-form positions: ["x",null] reads as id "x" with no note.
constexpr auto json_record(plasketon_core::json::tag<Inner>) {
  namespace json = plasketon_core::json;
  return json::record<Inner>("Inner", json::field("id", &Inner::id), json::field("note", &Inner::note));
}

// Sample has one field of each kind the record cases exercise: required string, u32, optional,
// enum, nested list and defaulted boolean.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> label;
  Shade shade = Shade::light;
  std::vector<Inner> items;
  bool flag = true;  // defaulted
  bool operator==(const Sample&) const = default;
};
// Six fields, so an array of 4 or 7 elements is refused with "expected struct Sample with 6
// elements"; 5 is accepted only because the last field, flag, is defaulted.
constexpr auto json_record(plasketon_core::json::tag<Sample>) {
  namespace json = plasketon_core::json;
  return json::record<Sample>("Sample", json::field("name", &Sample::name), json::field("count", &Sample::count),
                              json::field("label", &Sample::label), json::field("shade", &Sample::shade),
                              json::field("items", &Sample::items), json::defaulted("flag", &Sample::flag));
}

// Every field is defaulted, so both "[]" and "{}" read as Numbers{}, and each case sets only the
// one key it tests.
struct Numbers {
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double real = 0;
  std::uint16_t small = 0;
  bool operator==(const Numbers&) const = default;
};
constexpr auto json_record(plasketon_core::json::tag<Numbers>) {
  namespace json = plasketon_core::json;
  return json::record<Numbers>("Numbers", json::defaulted("i", &Numbers::signed_value),
                               json::defaulted("u", &Numbers::unsigned_value), json::defaulted("f", &Numbers::real),
                               json::defaulted("s", &Numbers::small));
}

// Bag wraps a raw json::Value, which lets the tests check that a Value member of a record folds
// repeated keys the same way json::parse does.
struct Bag {
  plasketon_core::json::Value extra;
};
constexpr auto json_record(plasketon_core::json::tag<Bag>) {
  namespace json = plasketon_core::json;
  return json::record<Bag>("Bag", json::field("extra", &Bag::extra));
}

}  // namespace sample

namespace {

namespace json = plasketon_core::json;
using sample::Inner;
using sample::Numbers;
using sample::Sample;
using sample::Shade;

// flag is false, which differs from its default of true, so a case that silently dropped flag
// would not compare equal to kFull.
const Sample kFull{"a", 3, "l", Shade::dark, {{"x", std::nullopt}, {"y", "n"}}, false};

struct RecordCase {
  const char* name;
  std::string text;
  std::optional<Sample> value;  // expected record, or none for an error
  std::string error;            // expected error text (a prefix when it ends with "...")
};

const RecordCase kRecordCases[] = {
    {"object", R"({"name":"a","count":3,"label":"l","shade":"dark","items":[{"id":"x"},["y","n"]],"flag":false})",
     kFull, ""},
    {"keys in any order", R"({"flag":false,"items":[{"id":"x"},{"note":"n","id":"y"}],"shade":"dark","label":"l",
       "count":3,"name":"a"})",
     kFull, ""},
    {"array form", R"(["a",3,"l","dark",[["x",null],{"id":"y","note":"n"}],false])", kFull, ""},
    {"array form without the defaulted last value", R"(["a",0,null,"light",[]])", Sample{"a"}, ""},
    {"unknown keys ignored whatever their value",
     R"({"name":"a","count":0,"x":{"deep":[1,2,{"y":null}]},"x":-1.5,"label":null,"shade":"light","items":[]})",
     Sample{"a"}, ""},
    {"optional missing or null is absent", R"({"name":"a","count":0,"shade":"light","items":[]})", Sample{"a"}, ""},
    {"defaulted key missing keeps the default", R"({"name":"a","count":0,"shade":"light","items":[]})",
     Sample{"a", 0, std::nullopt, Shade::light, {}, true}, ""},
    {"whitespace around the value", " \t\r\n[\"a\",0,null,\"light\",[]] \n", Sample{"a"}, ""},
    {"largest u32", R"(["a",4294967295,null,"light",[]])", Sample{"a", 4294967295u}, ""},
    {"unit variant in object form", R"(["a",0,null,{"dark":null},[]])", Sample{"a", 0, std::nullopt, Shade::dark}, ""},
    {"missing field", R"({"count":0,"shade":"light","items":[]})", std::nullopt, "missing field `name`"},
    {"missing field in a nested record", R"({"name":"a","count":0,"shade":"light","items":[{"note":"n"}]})",
     std::nullopt, "missing field `id`"},
    {"duplicate field", R"({"name":"a","name":"b","count":0,"shade":"light","items":[]})", std::nullopt,
     "duplicate field `name`"},
    {"first error met wins", R"({"name":1,"name":"b"})", std::nullopt, "invalid type: integer `1`, expected a string"},
    {"array too short", R"(["a",0,null,"light"])", std::nullopt,
     "invalid length 4, expected struct Sample with 6 elements"},
    {"array too long", R"(["a",0,null,"light",[],true,1])", std::nullopt,
     "invalid length 7, expected struct Sample with 6 elements"},
    {"negative unsigned", R"(["a",-1,null,"light",[]])", std::nullopt, "invalid value: integer `-1`, expected u32"},
    {"fraction for unsigned", R"(["a",2.5,null,"light",[]])", std::nullopt,
     "invalid type: floating point `2.5`, expected u32"},
    {"1.0 is not an integer", R"(["a",1.0,null,"light",[]])", std::nullopt,
     "invalid type: floating point `1.0`, expected u32"},
    {"exponent is not an integer", R"(["a",1e2,null,"light",[]])", std::nullopt,
     "invalid type: floating point `100.0`, expected u32"},
    {"u32 overflow", R"(["a",4294967296,null,"light",[]])", std::nullopt,
     "invalid value: integer `4294967296`, expected u32"},
    {"string for a number", R"(["a","3",null,"light",[]])", std::nullopt, "invalid type: string \"3\", expected u32"},
    {"null for a required string", R"([null,0,null,"light",[]])", std::nullopt,
     "invalid type: null, expected a string"},
    {"number for an optional string", R"(["a",0,5,"light",[]])", std::nullopt,
     "invalid type: integer `5`, expected a string"},
    {"integer for a boolean", R"(["a",0,null,"light",[],1])", std::nullopt,
     "invalid type: integer `1`, expected a boolean"},
    {"map for a list", R"(["a",0,null,"light",{}])", std::nullopt, "invalid type: map, expected a sequence"},
    {"unknown variant, case matters", R"(["a",0,null,"Light",[]])", std::nullopt,
     "unknown variant `Light`, expected one of `light`, `dark`"},
    {"variant object with a value", R"(["a",0,null,{"dark":1},[]])", std::nullopt,
     "invalid type: integer `1`, expected unit variant"},
    {"number for a variant", R"(["a",0,null,3,[]])", std::nullopt,
     "invalid type: integer `3`, expected variant identifier"},
    {"string for the record", R"("a")", std::nullopt, "invalid type: string \"a\", expected struct Sample"},
    {"boolean for a nested record", R"(["a",0,null,"light",[true]])", std::nullopt,
     "invalid type: boolean `true`, expected struct Inner"},
    {"byte-order mark", "\xEF\xBB\xBF[\"a\",0,null,\"light\",[]]", std::nullopt, "parse error at line 1, column 1..."},
    {"trailing word", R"(["a",0,null,"light",[]] x)", std::nullopt, "parse error..."},
    {"trailing no-break space", "[\"a\",0,null,\"light\",[]]\xC2\xA0", std::nullopt, "parse error..."},
    {"empty text", "", std::nullopt, "parse error..."},
    {"trailing comma", R"(["a",0,null,"light",[],])", std::nullopt, "parse error..."},
};

// The fixture holds no state; it exists only so each row of kRecordCases becomes its own
// parameterized test.
class Records : public testing::TestWithParam<RecordCase> {};

// Reads text as a T and checks the value when one is expected, otherwise the error's text (a
// prefix when it ends with "...").
template <typename T>
void expect_read(const std::string& text, const std::optional<T>& value, const std::string& error) {
  // The text is read as T directly, so T's json_record description decides both the accepted
  // shapes and the error wording.
  auto got = json::read<T>(text);
  if (value) {
    // ASSERT rather than EXPECT, so a failed read stops here before *got is dereferenced; the
    // streamed error text shows why it failed.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, *value);
  } else {
    // Expecting an error on text that reads successfully stops here, so got.error() is only
    // reached on a failure.
    ASSERT_FALSE(got.has_value());
    // A trailing "..." marks a prefix. For "parse error..." the size minus 3 keeps "parse error",
    // which is then checked with starts_with.
    if (error.ends_with("...")) {
      EXPECT_TRUE(got.error().text().starts_with(error.substr(0, error.size() - 3))) << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), error);
    }
  }
}

// Runs one table row; all checking happens in expect_read.
TEST_P(Records, Read) {
  const RecordCase& c = GetParam();
  expect_read(c.text, c.value, c.error);
}

// Each row's name is passed through testkit::case_name to name the generated test.
INSTANTIATE_TEST_SUITE_P(Table, Records, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

struct NumberCase {
  const char* name;
  std::string text;
  std::optional<Numbers> value;
  std::string error;
};

// The boundaries differ by type. One above INT64_MAX is still an integer, so it fails as an
// invalid value for i64. One above UINT64_MAX becomes a floating point 1.8446744073709552e19, so
// it fails as an invalid type for u64.
const NumberCase kNumberCases[] = {
    {"i64 negative", R"({"i":-9223372036854775808})", Numbers{INT64_MIN}, ""},
    {"i64 above range", R"({"i":9223372036854775808})", std::nullopt,
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"u64 largest", R"({"u":18446744073709551615})", Numbers{0, UINT64_MAX}, ""},
    {"u64 beyond range is a float", R"({"u":18446744073709551616})", std::nullopt,
     "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {"f64 takes an integer", R"({"f":3})", Numbers{0, 0, 3.0}, ""},
    {"f64 takes a fraction", R"({"f":-0.25})", Numbers{0, 0, -0.25}, ""},
    {"f64 refuses a string", R"({"f":"1"})", std::nullopt, "invalid type: string \"1\", expected f64"},
    {"u16 range", R"({"s":65536})", std::nullopt, "invalid value: integer `65536`, expected u16"},
    {"empty array gives every default", "[]", Numbers{}, ""},
    {"empty object gives every default", "{}", Numbers{}, ""},
};

// Runs the number rows through the same expect_read as the record rows.
class NumberRecords : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberRecords, Read) {
  const NumberCase& c = GetParam();
  expect_read(c.text, c.value, c.error);
}

// Same naming scheme as the Records instantiation.
INSTANTIATE_TEST_SUITE_P(Table, NumberRecords, testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

// "b" appears twice: it keeps its first position ahead of "a" and takes its last value {"c":3}.
TEST(JsonValue, RepeatedKeyKeepsLastValueAtFirstPosition) {
  auto value = json::parse(R"({"b":1,"a":2,"b":{"c":3}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), R"({"b":{"c":3},"a":2})");
}

// The dump must reproduce the text exactly, so 1 stays unsigned, 1.0 stays a float written as
// "1.0", and member order is not sorted.
TEST(JsonValue, KeepsMemberOrderAndNumberKinds) {
  auto value = json::parse(R"({"z":1,"y":1.0,"x":-1,"w":[true,null,"s"]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), R"({"z":1,"y":1.0,"x":-1,"w":[true,null,"s"]})");
  EXPECT_TRUE((*value)["z"].is_number_unsigned());
  EXPECT_TRUE((*value)["y"].is_number_float());
}

// 128 nested arrays parse and 129 fail with "recursion limit exceeded", so 128 is the deepest
// accepted nesting.
TEST(JsonValue, RefusesByteOrderMarkAndDeepNesting) {
  EXPECT_FALSE(json::parse("\xEF\xBB\xBF{}").has_value());
  // 128 nested arrays, the deepest nesting that still parses.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')).has_value());
  auto deep = json::parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.has_value());
  // The 1 << 20 brackets below are never closed and still fail, which is checked only as a
  // failure.
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(json::parse(std::string(1 << 20, '[')).has_value());
}

TEST(JsonValue, ANulByteIsNeverTheEndOfTheInput) {
  // The reader reads exactly the bytes it is given: a document followed by NUL and anything
  // else is not one document, and no JSON text holds a raw NUL.
  using namespace std::string_literals;
  // A NUL may sit after a complete document, alone after it, before it, or inside a string; each
  // must fail both as a Value and as a Sample.
  const std::string cases[] = {
      "{\"name\":\"a\",\"count\":1,\"label\":null,\"shade\":\"light\",\"items\":[]}\0garbage"s,
      "{\"name\":\"a\",\"count\":1,\"label\":null,\"shade\":\"light\",\"items\":[]}\0"s,
      "[1]\0]"s,
      "1\0"s,
      "\0{}"s,
      "[\"a\0b\"]"s,
  };
  for (const auto& text : cases) {
    auto value = json::parse(text);
    EXPECT_FALSE(value.has_value()) << json::detail::debug_string(text);
    EXPECT_FALSE(json::read<sample::Sample>(text).has_value()) << json::detail::debug_string(text);
  }
  auto tailed = json::parse("{\n  \"a\": 1\n}\0x"s);
  ASSERT_FALSE(tailed.has_value());
  EXPECT_EQ(tailed.error().text(), "parse error at line 3, column 2: syntax error - NUL byte not allowed");
  // The same record without the tail reads.
  EXPECT_TRUE(
      json::read<sample::Sample>(R"({"name":"a","count":1,"label":null,"shade":"light","items":[]})").has_value());
}

TEST(JsonDescribe, NamesValuesAsTheReaderDoes) {
  // One wording for every reader of JSON: the records, the command arguments, the engine's
  // replies.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {3, "integer `3`"},
      {-1, "integer `-1`"},
      {2.5, "floating point `2.5`"},
      {1.0, "floating point `1.0`"},
      {1e300, "floating point `1e300`"},
      {"a\"\n\x01", "string \"a\\\"\\n\\u{1}\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  // The loop checks both argument types against the same expected wording.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::describe(value), text) << value.dump();
    EXPECT_EQ(json::describe(json::Value(value)), text) << value.dump();
  }
  // invalid_type and invalid_value prefix describe's wording with "invalid type: " or "invalid
  // value: " and end with ", expected " and the given type name.
  EXPECT_EQ(json::invalid_type(nlohmann::json(2.5), "u64").text(), "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(json::invalid_value(nlohmann::json(-1), "u64").text(), "invalid value: integer `-1`, expected u64");
}

TEST(JsonValue, ObjectsOfAnySizeKeepEveryMember) {
  // Wide objects (more members than a record has) and many small ones read whole and in order.
  std::string wide = "{";
  // For i = 0 this appends "k0":0 and for i = 1 it appends ,"k1":1, giving 40 members k0 to k39
  // with no trailing comma.
  for (int i = 0; i < 40; ++i) wide += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  wide += "}";
  auto value = json::parse(wide);
  ASSERT_TRUE(value.has_value()) << value.error().text();
  // The dump must equal the input text, which checks both that all 40 members are present and that
  // they keep their order.
  EXPECT_EQ(value->dump(), wide);
  std::string many = "[";
  // 1000 empty objects followed by one nested object, so the list holds 1001 elements and the last
  // one must dump back unchanged.
  for (int i = 0; i < 1000; ++i) many += i ? ",{}" : "{}";
  many += ",{\"a\":{\"b\":{}}}]";
  auto list = json::parse(many);
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(list->size(), 1001u);
  EXPECT_EQ(list->back().dump(), R"({"a":{"b":{}}})");
  // A repeated key is still refused by a record after many other members.
  auto repeated = json::read<Inner>(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,)"
                                    R"("l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"id":"x","id":"y"})");
  // The 17 other keys are unknown to Inner and skipped, but the second "id" is still refused.
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().text(), "duplicate field `id`");
}

// The empty key folds like any other key.
TEST(JsonValue, RepeatedKeysFoldInEveryObject) {
  // However often a key repeats and however deep the object, it keeps its first place and takes
  // its last value; the other members keep their order.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":2,"a":3,"c":4,"a":5})", R"({"a":5,"b":2,"c":4})"},
      {R"([{"x":1,"x":2},{"y":{"z":1,"z":[]}}])", R"([{"x":2},{"y":{"z":[]}}])"},
      {R"({"a":{"b":1},"a":{"c":2}})", R"({"a":{"c":2}})"},
      {R"({"":1,"":2})", R"({"":2})"},
  };
  for (const auto& [text, folded] : cases) {
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(value->dump(), folded) << text;
  }
}

TEST(JsonValue, ManyMembersKeepTheirOrderAndRepeatedKeysAreFoldedOrRefused) {
  // 200,000 members, then three that repeat earlier keys and one new one.
  constexpr int kCount = 200'000;
  std::string text = "{";
  for (int i = 0; i < kCount; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  // The tail repeats k3 twice and k150000 once and adds only "new", so the object ends with kCount
  // + 1 members.
  const std::string tail = R"(,"k3":"three","k150000":"late","k3":"again","new":true})";
  // Read as a value: every member in the file's order, a repeated key at its first place with its
  // last value.
  auto value = json::parse(text + tail);
  ASSERT_TRUE(value.has_value()) << value.error().text();
  ASSERT_EQ(value->size(), kCount + 1u);
  std::size_t at = 0;
  // Only the first kCount keys are checked against k0, k1 and so on, because the last member is
  // "new".
  for (auto it = value->begin(); it != value->end(); ++it, ++at) {
    if (at == kCount) break;
    ASSERT_EQ(it.key(), fmt::format("k{}", at));
  }
  // k3 keeps its place but takes its last value, "again"; k4 shows an untouched member keeps its
  // integer.
  EXPECT_EQ((*value)["k3"], "again");
  EXPECT_EQ((*value)["k150000"], "late");
  EXPECT_EQ((*value)["k4"], 4);
  EXPECT_EQ(value->back(), true);
  // Read as a record: the members it does not define are skipped, a repeated one is refused.
  auto plain = json::read<Inner>(text + R"(,"id":"x"})");
  // All 200,000 k-keys are unknown to Inner and skipped; only "id" is read.
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(plain->id, "x");
  // substr(1) drops the opening brace of text, so "id" comes first, then every k-key, then a
  // second "id", which is refused.
  auto repeated = json::read<Inner>(R"({"id":"x",)" + text.substr(1) + R"(,"id":"y"})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().text(), "duplicate field `id`");
  // A value member of a record folds the same way.
  auto bag = json::read<sample::Bag>(R"({"extra":)" + text + tail + "}");
  ASSERT_TRUE(bag.has_value()) << bag.error().text();
  // The Value inside Bag must equal the one json::parse gave for the same text, folded keys
  // included.
  EXPECT_EQ(bag->extra, *value);
}

TEST(JsonValue, ValueMemberOfARecordIsDeduplicated) {
  // Reading as a record folds the repeated "k" in the Value member: first place, last value 2.
  auto bag = json::read<sample::Bag>(R"({"extra":{"k":1,"j":0,"k":2}})");
  ASSERT_TRUE(bag.has_value()) << bag.error().text();
  EXPECT_EQ(bag->extra.dump(), R"({"k":2,"j":0})");
  // Writing the Bag back emits the already folded object.
  EXPECT_EQ(json::compact(*bag).value(), R"({"extra":{"k":2,"j":0}})");
}

TEST(JsonWrite, CompactKeepsDeclarationOrderAndWritesNull) {
  // The quote in the name checks escaping, and the absent label checks that an empty optional is
  // written as null rather than left out.
  Sample s{"a\"b", 7, std::nullopt, Shade::dark, {{"x", std::nullopt}}, true};
  auto text = json::compact(s);
  ASSERT_TRUE(text.has_value());
  // Keys follow the json_record declaration order, and the nested Inner writes its absent note as
  // null.
  EXPECT_EQ(*text,
            R"({"name":"a\"b","count":7,"label":null,"shade":"dark","items":[{"id":"x","note":null}],"flag":true})");
  // What is written reads back as the same record.
  EXPECT_EQ(json::read<Sample>(*text).value(), s);
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndBareEmptyBrackets) {
  Sample s{"a", 0, "l", Shade::light, {}, false};
  EXPECT_EQ(json::pretty(s).value(),
            "{\n  \"name\": \"a\",\n  \"count\": 0,\n  \"label\": \"l\",\n  \"shade\": \"light\",\n  \"items\": [],\n"
            "  \"flag\": false\n}");
  // An empty object prints as "{}" with no line break inside.
  EXPECT_EQ(json::pretty(json::Value::object()).value(), "{}");
  // Each nesting level adds two spaces, and a non-empty array puts each element on its own line.
  EXPECT_EQ(json::pretty(json::parse(R"({"a":{"b":[1]}})").value()).value(),
            "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
}

TEST(JsonWrite, NonFiniteFloatsAreNull) {
  // Both NaN and infinity come out as null in the "f" slot, while the other fields still write
  // normally.
  Numbers n{0, 0, std::nan("")};
  EXPECT_EQ(json::compact(n).value(), R"({"i":0,"u":0,"f":null,"s":0})");
  n.real = INFINITY;
  EXPECT_EQ(json::compact(n).value(), R"({"i":0,"u":0,"f":null,"s":0})");
}

TEST(JsonWrite, TextThatIsNotUtf8CannotBeWritten) {
  // 0xFF alone is not valid UTF-8, so writing fails; only a non-empty error text is required, not
  // its wording.
  Sample s{"\xFF"};
  auto text = json::compact(s);
  ASSERT_FALSE(text.has_value());
  EXPECT_FALSE(text.error().text().empty());
}

TEST(JsonRead, ReadsFromAnyNlohmannValue) {
  // from_value reads from an nlohmann::json already in memory, with no text involved; a null note
  // reads as an absent optional.
  nlohmann::json args = {{"id", "x"}, {"note", nullptr}};
  auto inner = json::from_value<Inner>(args);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, (Inner{"x", std::nullopt}));
}

}  // namespace

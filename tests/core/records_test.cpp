/*
 * Tests reading and writing records as JSON with json::read and json::compact. A record is read
 * either as an object with named fields, where unknown keys are ignored but missing or duplicate
 * keys fail, or as an array holding exactly one element per field. Failures carry exact error
 * texts. Folder values read as a lowercase name or as a one-key object whose value is null, and
 * are written as the plain name. Optional and non-finite numbers are written as null, in field
 * order. theme::current reads theme.json from a folder and gives none for anything it cannot read
 * as JSON.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/folder.hpp"
#include "core/index.hpp"
#include "core/note_view.hpp"
#include "core/theme.hpp"
#include "testkit.hpp"

namespace {

namespace json = plasketon_core::json;
using plasketon_core::NewMemory;
using plasketon_core::NoteView;
using plasketon_core::folder::Folder;
using plasketon_core::index::NoteSummary;
using plasketon_core::index::SearchQuery;

// Only the four required summary fields appear; the optional ones are absent.
const std::string kSummary = R"({"id":"01A","path":"memory/a.md","title":"A","folder":"memory"})";
// The array form needs all 10 positions, with null for each optional field.
const std::string kSummaryArray = R"(["01B","facts/b.md","B","facts",null,null,null,null,null,null])";

std::string view_with(const std::string& members) {
  // Supplies summary, content, writable and tags; callers add backlinks, outgoing and any extra
  // keys, with a trailing comma already in place.
  return R"({"summary":)" + kSummary + R"(,"content":"hi","writable":true,"tags":["t"],)" + members + "}";
}

TEST(NoteViewRead, ObjectWithExtraKeyAndNestedForms) {
  // This mixes forms: an unknown "score" key, a backlink in array form, and an outgoing summary
  // whose folder is in object form and whose status is null.
  auto view = json::read<NoteView>(view_with(R"("score":3,"backlinks":[)" + kSummaryArray +
                                             R"(],"outgoing":[{"id":"c","path":"p","title":"C","folder":{"user":null},
                                             "kind":"k","status":null,"review_due":"2025-01-01"}])"));
  ASSERT_TRUE(view.has_value()) << view.error().text();
  EXPECT_EQ(view->summary, (NoteSummary{"01A", "memory/a.md", "A", Folder::memory}));
  EXPECT_EQ(view->content, "hi");
  EXPECT_TRUE(view->writable);
  EXPECT_EQ(view->tags, std::vector<std::string>{"t"});
  ASSERT_EQ(view->backlinks.size(), 1u);
  EXPECT_EQ(view->backlinks[0], (NoteSummary{"01B", "facts/b.md", "B", Folder::facts}));
  ASSERT_EQ(view->outgoing.size(), 1u);
  NoteSummary out{"c", "p", "C", Folder::user, "k"};
  out.review_due = "2025-01-01";
  EXPECT_EQ(view->outgoing[0], out);
}

TEST(NoteViewRead, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {view_with(R"("outgoing":[])"), "missing field `backlinks`"},
      {view_with(R"("backlinks":[],"outgoing":[],"tags":[])"), "duplicate field `tags`"},
      {view_with(R"("backlinks":[],"outgoing":[{"id":"c","path":"p","title":"C","folder":"Memory"}])"),
       "unknown variant `Memory`, expected one of `memory`, `decisions`, `facts`, `assets`, `user`"},
      {view_with(R"("backlinks":[["a","p","t","user",null,null,null,null,null]],"outgoing":[])"),
       "invalid length 9, expected struct NoteSummary with 10 elements"},
      {R"([{"id":"a"},"c",true,[],[]])", "missing field `path`"},
      {R"([)" + kSummary + R"(,"c",true,[],[]])", "invalid length 5, expected struct NoteView with 6 elements"},
      {R"("view")", "invalid type: string \"view\", expected struct NoteView"},
      {view_with(R"("backlinks":{},"outgoing":[])"), "invalid type: map, expected a sequence"},
      {view_with(R"("backlinks":[1],"outgoing":[])"), "invalid type: integer `1`, expected struct NoteSummary"},
      {R"({"summary":)" + kSummary + R"(,"content":"hi","writable":"yes","tags":[],"backlinks":[],"outgoing":[]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"summary":)" + kSummary + R"(,"content":7,"writable":true,"tags":[],"backlinks":[],"outgoing":[]})",
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto view = json::read<NoteView>(c.text);
    ASSERT_FALSE(view.has_value()) << c.text;
    EXPECT_EQ(view.error().text(), c.error) << c.text;
  }
}

TEST(NoteViewRead, ArrayFormOfTheWholeView) {
  // The six positions are: summary, content, writable, tags, backlinks, outgoing.
  auto view = json::read<NoteView>("[" + kSummaryArray + R"(,"c",false,[],[],[]])");
  ASSERT_TRUE(view.has_value()) << view.error().text();
  EXPECT_EQ(view->summary.folder, Folder::facts);
  EXPECT_FALSE(view->writable);
}

TEST(FolderRead, NamesAndForms) {
  const std::pair<std::string, Folder> names[] = {
      {R"("memory")", Folder::memory}, {R"("decisions")", Folder::decisions}, {R"("facts")", Folder::facts},
      {R"("assets")", Folder::assets}, {R"("user")", Folder::user},           {R"({"memory":null})", Folder::memory}};
  for (const auto& [text, folder] : names) {
    EXPECT_EQ(json::read<Folder>(text).value(), folder) << text;
    // Whichever form was read, writing the folder gives the same plain-name text.
    EXPECT_EQ(json::compact(folder).value(), json::compact(json::read<Folder>(text).value()).value());
  }
  EXPECT_EQ(json::compact(Folder::decisions).value(), R"("decisions")");
  EXPECT_FALSE(json::read<Folder>("1").has_value());
  // The object form must have exactly one key, and numbers are not accepted.
  EXPECT_FALSE(json::read<Folder>(R"({"memory":null,"user":null})").has_value());
}

TEST(RecordWrite, SearchQueryWritesNonFiniteRelevanceAsNull) {
  // The NaN min_relevance cannot be written as a JSON number, so it comes out as null, as an
  // absent folder does.
  SearchQuery query{"q", 5, std::nullopt, true, {"a", "b"}, std::nan(""), false};
  EXPECT_EQ(json::compact(query).value(),
            R"({"query":"q","k":5,"folder":null,"include_history":true,"tags":["a","b"],"min_relevance":null,)"
            R"("expand":false})");
  query.min_relevance = 0.5;
  query.folder = "facts";
  EXPECT_EQ(json::compact(query).value(),
            R"({"query":"q","k":5,"folder":"facts","include_history":true,"tags":["a","b"],"min_relevance":0.5,)"
            R"("expand":false})");
}

TEST(RecordWrite, NewMemoryWritesAbsentValuesAsNullInOrder) {
  // Writing an absent optional gives null, not an omitted key, and the keys follow field order.
  NewMemory memory{"body", std::nullopt, std::nullopt, {"t"}, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(json::compact(memory).value(),
            R"({"content":"body","title":null,"kind":null,"tags":["t"],"links":[],"importance":null,)"
            R"("subfolder":null})");
  memory.importance = -3;
  // Round-tripping shows that reading gives back an equal record, including a negative importance.
  EXPECT_EQ(json::read<NewMemory>(json::compact(memory).value()).value(), memory);
}

struct ThemeCase {
  const char* name;
  std::optional<std::string> bytes;
  std::optional<std::string> value;  // compact form of the expected value
};

TEST(Theme, Current) {
  // Object members come back in the file's order, not sorted, and a JSON null counts as a theme. A
  // missing, empty or whitespace-only file, invalid JSON and bytes that are not UTF-8 all give
  // none.
  const ThemeCase cases[] = {
      {"object keeps member order", R"({"z":1,"a":{"y":true,"b":[1.5]},"m":"x"})",
       R"({"z":1,"a":{"y":true,"b":[1.5]},"m":"x"})"},
      {"null is a value", "null", "null"},
      {"string", R"("dark")", R"("dark")"},
      {"array", "[1,2]", "[1,2]"},
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \n", std::nullopt},
      {"invalid", "{\"a\":", std::nullopt},
      {"not utf8", "\"\xFF\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so a file from one case never affects the next.
    testkit::TempDir dir;
    if (c.bytes) testkit::write_file(dir / "theme.json", *c.bytes);
    auto theme = plasketon_core::theme::current(dir.path());
    ASSERT_EQ(theme.has_value(), c.value.has_value()) << c.name;
    if (theme) {
      EXPECT_EQ(theme->dump(), *c.value) << c.name;
    }
  }
  testkit::TempDir dir;
  // A folder named theme.json, and a base folder that does not exist, both give none rather than
  // an error.
  std::filesystem::create_directory(dir / "theme.json");
  EXPECT_FALSE(plasketon_core::theme::current(dir.path()).has_value());
  EXPECT_FALSE(plasketon_core::theme::current(dir / "no-such-folder").has_value());
}

}  // namespace

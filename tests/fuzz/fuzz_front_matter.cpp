// Front matter: the split of a note text, the field edits (the body and every line not replaced
// survive byte for byte), the rendering of one field line, and the stamping of a new note.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>

#include "core/json.hpp"
#include "core/note.hpp"
#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace note = plasketon_core::note;

namespace {

// Bit k of the first input byte picks kKeys[k], so 0x05 picks "id" and "updated"; bit 7 reverses
// the order of the chosen fields.
constexpr std::array<std::string_view, 5> kKeys = {"id", "created", "updated", "title", "tags"};

// Each piece keeps its own line feed, and only the last may lack one: "a\nb" gives "a\n" and "b",
// and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, next));
    text.remove_prefix(next);
  }
  return lines;
}

// Trailing CR and LF are dropped first, so "---\n", "---\r\n" and "...\n" all count as fences.
bool fence(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line == "---" || line == "...";
}

// The split borrows from the text and puts it back together exactly.
void check_split(std::string_view text, const note::Parsed& parsed) {
  // The body must end at the text's own last byte, which means it is a view into the same buffer
  // rather than a copy.
  FUZZ_REQUIRE(parsed.body_text.data() + parsed.body_text.size() == text.data() + text.size());
  if (!parsed.front_text) {
    FUZZ_REQUIRE(parsed.body_text.size() == text.size());
    return;
  }
  // The width of the opening fence: 4 for "---\n", 5 for "---\r\n". The check below fails for any
  // other start.
  const std::size_t open = text.starts_with("---\n") ? 4 : 5;
  FUZZ_REQUIRE(text.starts_with("---\n") || text.starts_with("---\r\n"));
  FUZZ_REQUIRE(parsed.front_text->data() == text.data() + open);
  for (std::string_view line : lines_of(*parsed.front_text)) {
    FUZZ_REQUIRE(line.ends_with('\n') && !fence(line), "the front matter runs past a fence");
  }
  // The closing fence is whatever lies between the end of the front matter and the start of the
  // body, found by pointer difference.
  const char* fence_start = parsed.front_text->data() + parsed.front_text->size();
  std::string_view fence_line(fence_start, static_cast<std::size_t>(parsed.body_text.data() - fence_start));
  // A fence without a line feed is allowed only as the text's last line, where the body is empty.
  FUZZ_REQUIRE(fence(fence_line) && (fence_line.ends_with('\n') || parsed.body_text.empty()));
  FUZZ_REQUIRE(fence_line.find('\n') == std::string_view::npos || fence_line.find('\n') == fence_line.size() - 1);
}

// The rendered line is one line, and a quoted value is the JSON string of the value.
void check_render(std::string_view key, std::string_view value) {
  const std::string line = note::render_field(key, value);
  FUZZ_REQUIRE(line.starts_with(std::string(key) + ": ") && line.ends_with('\n'));
  // The value as shown: the line minus "key: " and its final line feed, hence the 3.
  const std::string_view shown = std::string_view(line).substr(key.size() + 2, line.size() - key.size() - 3);
  FUZZ_REQUIRE(shown.find('\n') == std::string_view::npos, "a value spills onto a second line");
  // A value written unquoted must be one that can't be misread: not empty, no spaces at either
  // end, no trailing colon, and no ": " or " #" inside.
  if (shown == value) {
    FUZZ_REQUIRE(!value.empty() && value.front() != ' ' && value.back() != ' ' && value.back() != ':');
    FUZZ_REQUIRE(value.find(": ") == std::string_view::npos && value.find(" #") == std::string_view::npos);
    return;
  }
  // A value that isn't UTF-8 is held only to the one-line rule above.
  if (plasketon_core::utf8::valid(value)) {
    auto read = plasketon_core::json::parse(shown);
    FUZZ_REQUIRE(read && read->is_string() && read->get<std::string>() == value, "%s", line.c_str());
  }
}

// The key must be followed at once by ':', so "id:" matches the key "id" but "identity:" doesn't.
bool starts_with_any_key(std::string_view line, const std::vector<note::Field>& fields) {
  return std::any_of(fields.begin(), fields.end(), [&](const note::Field& field) {
    return line.starts_with(field.key) && line.substr(field.key.size()).starts_with(':');
  });
}

// The lines an edit leaves alone: neither a field's line nor a continuation line.
std::vector<std::string_view> untouched(std::string_view front, const std::vector<note::Field>& fields) {
  std::vector<std::string_view> kept;
  for (std::string_view line : lines_of(front)) {
    // Indented and '-' lines are skipped whoever owns them, so a multi-line value under a replaced
    // key, such as a tag list, may change freely.
    if (starts_with_any_key(line, fields) || line.starts_with(' ') || line.starts_with('-')) continue;
    kept.push_back(line);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> values;
  std::vector<note::Field> fields;
  const unsigned chosen = input.ConsumeIntegral<std::uint8_t>();
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    // Every value is consumed before any field is built, so `values` stops growing before fields
    // are taken from it.
    if (chosen & (1u << k)) values.push_back(input.ConsumeRandomLengthString(48));
  }
  for (std::size_t k = 0, v = 0; k < kKeys.size(); ++k) {
    if (chosen & (1u << k)) fields.push_back({kKeys[k], values[v++]});
  }
  // The reversed order checks that the result of the edits doesn't hang on the order the fields
  // come in.
  if (chosen & 0x80) std::reverse(fields.begin(), fields.end());
  const std::string text = input.ConsumeRemainingBytesAsString();

  const note::Parsed parsed = note::split(text);
  check_split(text, parsed);
  for (const note::Field& field : fields) check_render(field.key, field.value);

  const std::string edited = note::set_fields(text, fields);
  const note::Parsed after = note::split(edited);
  check_split(edited, after);
  // Editing must create front matter even when the text had none.
  FUZZ_REQUIRE(after.front_text.has_value(), "an edited note has no front matter");
  if (parsed.front_text) {
    FUZZ_REQUIRE(after.body_text == parsed.body_text, "the body changed");
    FUZZ_REQUIRE(untouched(*after.front_text, fields) == untouched(*parsed.front_text, fields),
                 "a line that no field names changed");
    // The opening fence keeps the text's line ending, CRLF or LF.
    FUZZ_REQUIRE(edited.starts_with("---\r\n") == text.starts_with("---\r\n"));
  } else {
    // With no front matter before, a blank line is put before the old text unless it is empty or
    // already starts with a line feed: "hello" becomes the body "\nhello", and "" stays "".
    const bool spaced = !text.empty() && text.front() != '\n';
    FUZZ_REQUIRE(after.body_text == (spaced ? "\n" + text : text), "the body changed");
  }
  // Each field's line is the first line with its key.
  const auto lines = lines_of(*after.front_text);
  // When a key appears on several lines, the first of them is the one that must carry the rendered
  // field.
  for (const note::Field& field : fields) {
    const std::string test = std::string(field.key) + ":";
    auto found = std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return l.starts_with(test); });
    FUZZ_REQUIRE(found != lines.end() && *found == note::render_field(field.key, field.value));
  }

  // A new note: the identifier and both times set, plain, the body kept.
  const std::string stamped = plasketon_core::new_note_text(text);
  const note::Parsed made = note::split(stamped);
  FUZZ_REQUIRE(made.front_text.has_value());
  if (parsed.front_text) FUZZ_REQUIRE(made.body_text == parsed.body_text);
  // Only the first line with each key counts, matching the rule checked for edited fields above.
  std::optional<std::string_view> id, created, updated;
  for (std::string_view line : lines_of(*made.front_text)) {
    if (line.starts_with("id:") && !id) id = line.substr(3);
    if (line.starts_with("created:") && !created) created = line.substr(8);
    if (line.starts_with("updated:") && !updated) updated = line.substr(8);
  }
  // " " + 26 characters of ULID + line feed; " " + 2025-03-14T09:26:53Z + line feed.
  FUZZ_REQUIRE(id && id->size() == 28 && created && created->size() == 22 && created == updated);
  return 0;
}

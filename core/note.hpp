#pragma once
// Note text and its front matter: YAML lines between two fence lines at the top of a note.
// Front matter is edited as text, line by line, so every line that is not replaced and the whole
// body survive byte for byte; only the two fence lines are written anew.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plasketon_core::note {

struct Parsed {
  // The raw text between the fences (fence lines excluded); present exactly when the text has
  // front matter, possibly empty.
  std::optional<std::string_view> front_text;
  // The text after the closing fence line; the whole text when there is no front matter.
  std::string_view body_text;
};

// Splits a note text. It has front matter when it begins with "---\n" or "---\r\n" and a later
// line reads "---" or "..." once its trailing carriage returns and line feeds are removed.
Parsed split(std::string_view text);

struct Field {
  std::string_view key;  // used as given, never quoted
  std::string_view value;
};

// The front-matter line for a field: "{key}: {value}\n", the value plain when YAML would read it
// back as the same text, else as a JSON string literal.
std::string render_field(std::string_view key, std::string_view value);

// The text with each field set in order: the first line starting with "{key}:" (and the
// continuation lines after it that start with a space or "-") is replaced by the field's line,
// or the line is appended. A text without front matter gets a new block in front of it.
std::string set_fields(std::string_view text, const std::vector<Field>& fields);

}  // namespace plasketon_core::note

namespace plasketon_core {

// The text with the fields "id" (a new ULID), "created" and "updated" (the current time) set.
std::string new_note_text(std::string_view text);
// The same with the identifier and the time given.
std::string new_note_text(std::string_view text, std::string_view id, std::chrono::system_clock::time_point now);

}  // namespace plasketon_core

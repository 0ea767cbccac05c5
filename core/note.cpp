/*
 * Edits note front matter as raw lines. split locates the two fence lines, and lines_of cuts text
 * into lines that keep their line ends. set_fields swaps or appends field lines made by
 * render_field, which writes a value bare when plain accepts it and otherwise through quoted.
 * new_note_text stamps an identifier and one timestamp into a note through set_fields.
 */
#include "core/note.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/timestamp.hpp"
#include "core/ulid.hpp"

namespace plasketon_core::note {
namespace {

// A value whose first character is any of these is quoted.
constexpr std::string_view kIndicators = "!\"#%&'*,-:>?@[]`{}|";

// Example: "a: b", "x #y", an empty value and one ending in a space or colon are all quoted, while
// "a:b" stays plain.
bool plain(std::string_view v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || kIndicators.find(v.front()) != std::string_view::npos) return false;
  if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos) return false;
  if (v.back() == ' ' || v.back() == ':') return false;
  return v.find('\n') == std::string_view::npos;
}

std::string quoted(std::string_view v) {
  std::string out = "\"";
  for (char ch : v) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(ch));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// The lines of a text, each with its own line end; a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text yields no lines.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// All trailing CR and LF are stripped, so "---\r\n" closes, and so does a final "..." with no line
// end.
bool closing_fence(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line == "---" || line == "...";
}

}  // namespace

Parsed split(std::string_view text) {
  std::size_t open = text.starts_with("---\n") ? 4 : text.starts_with("---\r\n") ? 5 : 0;
  if (open == 0) return {std::nullopt, text};
  std::string_view rest = text.substr(open);
  std::size_t at = 0;
  for (std::string_view line : lines_of(rest)) {
    // Example: "---\na: 1\n---\nbody" gives the front text "a: 1\n" and the body "body".
    if (closing_fence(line)) return {rest.substr(0, at), rest.substr(at + line.size())};
    at += line.size();
  }
  // An opening fence with no closing line does not count as front matter.
  return {std::nullopt, text};
}

std::string render_field(std::string_view key, std::string_view value) {
  return fmt::format("{}: {}\n", key, plain(value) ? std::string(value) : quoted(value));
}

std::string set_fields(std::string_view text, const std::vector<Field>& fields) {
  Parsed parsed = split(text);
  if (!parsed.front_text) {
    std::string out = "---\n";
    for (const Field& field : fields) out += render_field(field.key, field.value);
    out += "---\n";
    // A blank line separates the new block from the body unless the body already begins with one;
    // an empty text gets none.
    if (!text.empty() && text.front() != '\n') out += '\n';
    out += text;
    return out;
  }
  std::vector<std::string> lines;
  for (std::string_view line : lines_of(*parsed.front_text)) lines.emplace_back(line);
  for (const Field& field : fields) {
    std::string test = fmt::format("{}:", field.key);
    std::string rendered = render_field(field.key, field.value);
    // Only the first match is replaced; later lines with the same key stay.
    auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(test); });
    if (found == lines.end()) {
      // Every kept line ends with its line end, because the closing fence came after it, so the
      // appended line starts a line of its own.
      lines.push_back(std::move(rendered));
      continue;
    }
    // Lines keep their line ends, so a blank line begins with a newline and ends the run of
    // continuation lines.
    auto end = found + 1;
    while (end != lines.end() && !end->empty() && (end->front() == ' ' || end->front() == '-')) ++end;
    *found = std::move(rendered);
    lines.erase(found + 1, end);
  }
  // The closing fence takes the line end of the opening fence, and a "..." closing is written back
  // as "---".
  std::string_view fence_end = text.starts_with("---\r\n") ? "\r\n" : "\n";
  std::string out = "---";
  out += fence_end;
  for (const std::string& line : lines) out += line;
  out += "---";
  out += fence_end;
  out += parsed.body_text;
  return out;
}

}  // namespace plasketon_core::note

namespace plasketon_core {

// created and updated get the same string.
std::string new_note_text(std::string_view text, std::string_view id, std::chrono::system_clock::time_point now) {
  std::string time = timestamp::rfc3339(now);
  return note::set_fields(text, {{"id", id}, {"created", time}, {"updated", time}});
}

std::string new_note_text(std::string_view text) {
  return new_note_text(text, ulid::generate(), std::chrono::system_clock::now());
}

}  // namespace plasketon_core

/*
 * Two records with their JSON descriptions. Each json_record overload is picked by its json::tag
 * argument and names the record. It pairs each JSON key with a member pointer, in the order the
 * members are declared. Both types compare member by member through the defaulted operator==.
 */
#pragma once
// The engine's records of one note: the full view of a note ("read_note") and a new memory
// (the argument of "write_memory", only its JSON form matters here).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/index.hpp"
#include "core/json.hpp"

namespace plasketon_core {

struct NoteView {
  index::NoteSummary summary;
  std::string content;  // the whole note text
  bool writable = false;
  std::vector<std::string> tags;
  std::vector<index::NoteSummary> backlinks;
  std::vector<index::NoteSummary> outgoing;
  bool operator==(const NoteView&) const = default;
};

// The keys match the member names, and all six members are listed.
constexpr auto json_record(json::tag<NoteView>) {
  return json::record<NoteView>(
      "NoteView", json::field("summary", &NoteView::summary), json::field("content", &NoteView::content),
      json::field("writable", &NoteView::writable), json::field("tags", &NoteView::tags),
      json::field("backlinks", &NoteView::backlinks), json::field("outgoing", &NoteView::outgoing));
}

struct NewMemory {
  std::string content;
  // These members are std::optional, so a missing value stays distinct from an empty string or
  // zero.
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::vector<std::string> tags;
  std::vector<std::string> links;
  std::optional<std::int64_t> importance;
  std::optional<std::string> subfolder;
  bool operator==(const NewMemory&) const = default;
};

// Each of the seven members is listed, with its own name as the key.
constexpr auto json_record(json::tag<NewMemory>) {
  return json::record<NewMemory>("NewMemory", json::field("content", &NewMemory::content),
                                 json::field("title", &NewMemory::title), json::field("kind", &NewMemory::kind),
                                 json::field("tags", &NewMemory::tags), json::field("links", &NewMemory::links),
                                 json::field("importance", &NewMemory::importance),
                                 json::field("subfolder", &NewMemory::subfolder));
}

}  // namespace plasketon_core

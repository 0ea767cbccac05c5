/*
 * Declares two engine records and their JSON forms, read and written through the strict codec of
 * core/json.hpp: read from an object by key or from an array in declaration order, written as an
 * object in that order.
 */
#pragma once
// The engine's note-index records: a note's metadata and a search request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/folder.hpp"
#include "core/json.hpp"

namespace plasketon_core::index {

struct NoteSummary {
  std::string id;
  std::string path;
  std::string title;
  // The "folder" key is still required when read, since the field is not defaulted; this
  // initialiser only sets the value of a record built in code.
  folder::Folder folder = folder::Folder::memory;
  // These optional members are absent when their key is missing or null, and written as null when
  // absent.
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> review_due;
  bool operator==(const NoteSummary&) const = default;
};

constexpr auto json_record(json::tag<NoteSummary>) {
  return json::record<NoteSummary>(
      "NoteSummary", json::field("id", &NoteSummary::id), json::field("path", &NoteSummary::path),
      json::field("title", &NoteSummary::title), json::field("folder", &NoteSummary::folder),
      json::field("kind", &NoteSummary::kind), json::field("status", &NoteSummary::status),
      json::field("source", &NoteSummary::source), json::field("created", &NoteSummary::created),
      json::field("updated", &NoteSummary::updated), json::field("review_due", &NoteSummary::review_due));
}

// The argument of the engine's "query" operation (only its JSON form matters here).
struct SearchQuery {
  std::string query;
  // Read as u64, so a negative value, a fraction or a float such as 1.0 is refused.
  std::uint64_t k = 0;
  std::optional<std::string> folder;
  bool include_history = false;
  std::vector<std::string> tags;
  double min_relevance = 0;  // written as null when not finite
  bool expand = false;
  bool operator==(const SearchQuery&) const = default;
};

// Only folder may be left out when read; every other key is required, since none is declared
// defaulted.
constexpr auto json_record(json::tag<SearchQuery>) {
  return json::record<SearchQuery>(
      "SearchQuery", json::field("query", &SearchQuery::query), json::field("k", &SearchQuery::k),
      json::field("folder", &SearchQuery::folder), json::field("include_history", &SearchQuery::include_history),
      json::field("tags", &SearchQuery::tags), json::field("min_relevance", &SearchQuery::min_relevance),
      json::field("expand", &SearchQuery::expand));
}

}  // namespace plasketon_core::index

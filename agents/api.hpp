/*
 * Each request struct gets its JSON declaration from PLASKETON_API_OPERATION, which names the
 * record after the type and lists the fields in member order. api.cpp's write turns the active
 * alternative into an object through that declaration and puts "op" before it. ErrorKind and
 * ApiError have hand-written declarations, which read_error uses. The order of Call's alternatives
 * fixes the index that picks each operation's name, so it must match the name table in api.cpp.
 */
#pragma once
// The engine's HTTP API records: the request `Call`, one variant per operation, written as a
// compact JSON object whose first member "op" names the operation; and the error body `ApiError`
// of a failed reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/index.hpp"
#include "core/json.hpp"
#include "core/note_view.hpp"

namespace plasketon_agents::api {

namespace json = plasketon_core::json;

// ---- Requests -------------------------------------------------------------------------------

struct Info {};
struct Tree {};
struct ReadNote {
  std::string path;
};
struct SaveNote {
  std::string path;
  std::string content;
  // When unset, it is written as null rather than left out.
  std::optional<std::string> base;
};
struct CreateNote {
  std::string dir;
  std::string title;
  std::optional<std::string> body;
};
struct RenameToTitle {
  std::string path;
};
struct RenameNote {
  std::string path;
  std::string title;
};
struct RenameFolder {
  std::string path;
  std::string name;
};
struct DeleteNote {
  std::string path;
};
struct DeleteFolder {
  std::string path;
};
struct CreateFolder {
  std::string path;
};
struct MovePath {
  std::string path;
  std::string to;
};
struct UndoMove {
  // Defaults to 0 and is sent as given, with no check here.
  std::uint64_t id = 0;
};
struct TrashList {};
struct TrashRestore {
  std::string path;
};
struct TrashDelete {
  std::string path;
};
struct TrashEmpty {};
struct Search {
  std::string query;
  std::optional<std::uint64_t> k;
};
struct Query {
  // Written through SearchQuery's own JSON declaration, nested as the value of "query".
  plasketon_core::index::SearchQuery query;
};
struct Graph {
  // Defaults to false, so a default-built Graph asks for the whole graph as the engine defines it.
  bool notes_only = false;
};
struct FindNote {
  std::string name;
};
struct Passage {
  std::string note_id;
  std::string heading_path;
  // Defaults to 0 and is sent as given.
  std::uint64_t max_chars = 0;
};
struct Tags {};
struct FactsDue {};
struct DatedNotes {};
struct WriteMemory {
  // Written through NewMemory's own declaration, nested as the value of "memory".
  plasketon_core::NewMemory memory;
};
struct ModelDownload {};
struct Usage {
  // Defaults to 0 and is sent as given.
  std::uint32_t days = 0;
};

// One request to the engine's "/api".
using Call = std::variant<Info, Tree, ReadNote, SaveNote, CreateNote, RenameToTitle, RenameNote, RenameFolder,
                          DeleteNote, DeleteFolder, CreateFolder, MovePath, UndoMove, TrashList, TrashRestore,
                          TrashDelete, TrashEmpty, Search, Query, Graph, FindNote, Passage, Tags, FactsDue, DatedNotes,
                          WriteMemory, ModelDownload, Usage>;

// The operation's name, the value of "op".
std::string_view op(const Call& call);

// The request as compact JSON: "op" first, then the operation's members in order, absent values
// as null. Fails only when a text is not UTF-8 (the JSON writer's error).
std::expected<std::string, json::Error> write(const Call& call);

// ---- Error replies --------------------------------------------------------------------------

enum class ErrorKind { not_found, access_denied, invalid, conflict, unavailable, failed };

// A default-built ApiError is kind failed with an empty message.
struct ApiError {
  ErrorKind kind = ErrorKind::failed;
  std::string error;  // the engine's message, shown as it is

  // Two errors are equal only when both kind and message are equal.
  bool operator==(const ApiError&) const = default;
};

// Reads the body of a failed reply: an object with `kind` and `error` (any order, unknown keys
// ignored) or the two-element array [kind, error].
std::expected<ApiError, json::Error> read_error(std::string_view body);

// ---- JSON declarations ----------------------------------------------------------------------

constexpr auto json_record(json::tag<ErrorKind>) {
  // The wire names match the enumerator names, and all six enumerators are listed.
  return json::enumeration<ErrorKind>({{"not_found", ErrorKind::not_found},
                                       {"access_denied", ErrorKind::access_denied},
                                       {"invalid", ErrorKind::invalid},
                                       {"conflict", ErrorKind::conflict},
                                       {"unavailable", ErrorKind::unavailable},
                                       {"failed", ErrorKind::failed}});
}

// The field order, kind then error, is also the element order of the array form [kind, error].
constexpr auto json_record(json::tag<ApiError>) {
  return json::record<ApiError>("ApiError", json::field("kind", &ApiError::kind),
                                json::field("error", &ApiError::error));
}

// #Type gives the record's name, and __VA_OPT__ drops the comma when there are no fields. For
// example, PLASKETON_API_OPERATION(Info) becomes json::record<Info>("Info").
#define PLASKETON_API_OPERATION(Type, ...) \
  constexpr auto json_record(json::tag<Type>) { return json::record<Type>(#Type __VA_OPT__(, ) __VA_ARGS__); }

// Each field list follows its struct's member order, which is the order in which write emits the
// members after "op".
PLASKETON_API_OPERATION(Info)
PLASKETON_API_OPERATION(Tree)
PLASKETON_API_OPERATION(ReadNote, json::field("path", &ReadNote::path))
PLASKETON_API_OPERATION(SaveNote, json::field("path", &SaveNote::path), json::field("content", &SaveNote::content),
                        json::field("base", &SaveNote::base))
PLASKETON_API_OPERATION(CreateNote, json::field("dir", &CreateNote::dir), json::field("title", &CreateNote::title),
                        json::field("body", &CreateNote::body))
PLASKETON_API_OPERATION(RenameToTitle, json::field("path", &RenameToTitle::path))
PLASKETON_API_OPERATION(RenameNote, json::field("path", &RenameNote::path), json::field("title", &RenameNote::title))
PLASKETON_API_OPERATION(RenameFolder, json::field("path", &RenameFolder::path),
                        json::field("name", &RenameFolder::name))
PLASKETON_API_OPERATION(DeleteNote, json::field("path", &DeleteNote::path))
PLASKETON_API_OPERATION(DeleteFolder, json::field("path", &DeleteFolder::path))
PLASKETON_API_OPERATION(CreateFolder, json::field("path", &CreateFolder::path))
PLASKETON_API_OPERATION(MovePath, json::field("path", &MovePath::path), json::field("to", &MovePath::to))
PLASKETON_API_OPERATION(UndoMove, json::field("id", &UndoMove::id))
PLASKETON_API_OPERATION(TrashList)
PLASKETON_API_OPERATION(TrashRestore, json::field("path", &TrashRestore::path))
PLASKETON_API_OPERATION(TrashDelete, json::field("path", &TrashDelete::path))
PLASKETON_API_OPERATION(TrashEmpty)
PLASKETON_API_OPERATION(Search, json::field("query", &Search::query), json::field("k", &Search::k))
PLASKETON_API_OPERATION(Query, json::field("query", &Query::query))
PLASKETON_API_OPERATION(Graph, json::field("notes_only", &Graph::notes_only))
PLASKETON_API_OPERATION(FindNote, json::field("name", &FindNote::name))
PLASKETON_API_OPERATION(Passage, json::field("note_id", &Passage::note_id),
                        json::field("heading_path", &Passage::heading_path),
                        json::field("max_chars", &Passage::max_chars))
PLASKETON_API_OPERATION(Tags)
PLASKETON_API_OPERATION(FactsDue)
PLASKETON_API_OPERATION(DatedNotes)
PLASKETON_API_OPERATION(WriteMemory, json::field("memory", &WriteMemory::memory))
PLASKETON_API_OPERATION(ModelDownload)
PLASKETON_API_OPERATION(Usage, json::field("days", &Usage::days))

#undef PLASKETON_API_OPERATION

}  // namespace plasketon_agents::api

/*
 * Picks each Call's "op" name by the index of its active alternative, and writes a call by
 * building a JSON object from that name and the operation's own record. read_error hands the body
 * to ApiError's record.
 */
#include "agents/api.hpp"

#include <array>

namespace plasketon_agents::api {
namespace {

// The "op" names, in the order of the variants of Call.
constexpr std::array<std::string_view, std::variant_size_v<Call>> kOps = {
    "info",          "tree",         "read_note",     "save_note",     "create_note",  "rename_to_title", "rename_note",
    "rename_folder", "delete_note",  "delete_folder", "create_folder", "move_path",    "undo_move",       "trash_list",
    "trash_restore", "trash_delete", "trash_empty",   "search",        "query",        "graph",           "find_note",
    "passage",       "tags",         "facts_due",     "dated_notes",   "write_memory", "model_download",  "usage"};

}  // namespace

// kOps is indexed by the active alternative's position, so the names must stay in the same order
// as Call's alternatives.
std::string_view op(const Call& call) { return kOps[call.index()]; }

std::expected<std::string, json::Error> write(const Call& call) {
  json::Value object = json::Value::object();
  // Set before the members are copied, so "op" leads the written object.
  object["op"] = std::string(op(call));
  std::visit(
      [&object](const auto& operation) {
        const json::Value members = json::to_value(operation);
        // A member named "op" would overwrite the name; no declared operation record has one.
        for (const auto& [key, value] : members.items()) object[key] = value;
      },
      call);
  return json::compact(object);
}

std::expected<ApiError, json::Error> read_error(std::string_view body) { return json::read<ApiError>(body); }

}  // namespace plasketon_agents::api

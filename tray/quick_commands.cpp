// The quick page's rows of the command table.
#include "core/cortex.hpp"
#include "tray/listing.hpp"
#include "tray/quick.hpp"
#include "tray/quick_notes.hpp"

namespace plasketon_tray::quick {
namespace {

using plasketon_shell::Reply;
using plasketon_shell::Request;
using plasketon_shell::RunsOn;
using Json = plasketon_shell::Reply::value_type;

// Each argument is checked before the cortex is read, so a request missing "dir" or "limit" fails
// without touching the cortex. The first failing step's error becomes the reply's error. Otherwise
// the reply is a JSON array with one value per listed note, in the order list() gives them.
Reply list_command(Request& request) {
  auto dir = request.text("dir");
  if (!dir) return std::unexpected(dir.error());
  auto limit = request.unsigned_int("limit");
  if (!limit) return std::unexpected(limit.error());
  auto folder = plasketon_core::cortex::chosen();
  if (!folder) return std::unexpected(folder.error());
  auto notes = list(*folder, *dir, *limit);
  if (!notes) return std::unexpected(notes.error());
  Json reply = Json::array();
  for (const auto& note : *notes) reply.push_back(Json(plasketon_core::json::to_value(note)));
  return reply;
}

// The reply is the note's text, or null when the engine has no such note.
Reply read_command(Request& request) {
  auto path = request.text("path");
  if (!path) return std::unexpected(path.error());
  return quick_read(*path);
}

Reply write_command(Request& request) {
  auto path = request.text("path");
  if (!path) return std::unexpected(path.error());
  auto text = request.text("text");
  if (!text) return std::unexpected(text.error());
  return quick_write(*path, *text);
}

// "newNote" is used only when the note does not exist yet: quick_append starts the text from it,
// then appends "entry".
Reply append_command(Request& request) {
  auto path = request.text("path");
  if (!path) return std::unexpected(path.error());
  auto new_note = request.text("newNote");
  if (!new_note) return std::unexpected(new_note.error());
  auto entry = request.text("entry");
  if (!entry) return std::unexpected(entry.error());
  return quick_append(*path, *new_note, *entry);
}

Reply create_command(Request& request) {
  auto dir = request.text("dir");
  if (!dir) return std::unexpected(dir.error());
  auto title = request.text("title");
  if (!title) return std::unexpected(title.error());
  auto text = request.text("text");
  if (!text) return std::unexpected(text.error());
  return quick_create(*dir, *title, *text);
}

// The window hidden is the one whose page sent the request. The reply is null even when hiding
// fails.
Reply hide_command(Request& request) {
  auto window = request.window();
  if (!window) return std::unexpected(window.error());
  hide_for_page(request.app(), *window);
  return nullptr;
}

// The reply is a boolean. Any number of raises before this take count as one true, and the next
// take is false.
Reply take_dictate_command(Request&) { return take_dictation(); }

Reply take_restarted_command(Request&) { return take_restarted(); }

// A missing "state" counts as null. rested() keeps only an object, so null means the page cannot
// go now.
Reply rested_command(Request& request) {
  auto id = request.unsigned_int("id");
  if (!id) return std::unexpected(id.error());
  auto state = request.args().find("state");
  rested(*id, state != request.args().end() ? *state : nlohmann::json(nullptr));
  return nullptr;
}

Reply take_rest_command(Request&) { return take_rest(); }

// flushed() only raises the answered number (its maximum). An older id arriving late does not undo
// a newer answer, and every waiter is woken.
Reply flushed_command(Request& request) {
  auto id = request.unsigned_int("id");
  if (!id) return std::unexpected(id.error());
  flushed(*id);
  return nullptr;
}

}  // namespace

void add_commands(plasketon_shell::CommandTable& table) {
  // Both parse the desktop app's files (the settings that name the cortex, the note settings),
  // which may be large: on a task worker, so the menu and the windows never wait for them.
  table.add("quick_context", RunsOn::TaskWorker, [](Request&) { return quick_context(); });
  // Each note row reads the chosen cortex and may start the engine, waiting up to 15 s. Writes and
  // appends also wait on that note's lock.
  table.add("quick_list", RunsOn::TaskWorker, &list_command);
  table.add("quick_read", RunsOn::TaskWorker, &read_command);
  table.add("quick_write", RunsOn::TaskWorker, &write_command);
  table.add("quick_append", RunsOn::TaskWorker, &append_command);
  table.add("quick_create", RunsOn::TaskWorker, &create_command);
  // The rows from here on do only window work and in-process flags or waits.
  table.add("quick_hide", RunsOn::EventLoop, &hide_command);
  table.add("quick_take_dictate", RunsOn::EventLoop, &take_dictate_command);
  table.add("quick_take_restarted", RunsOn::EventLoop, &take_restarted_command);
  table.add("quick_flushed", RunsOn::EventLoop, &flushed_command);
  table.add("quick_rested", RunsOn::EventLoop, &rested_command);
  table.add("quick_take_rest", RunsOn::EventLoop, &take_rest_command);
}

}  // namespace plasketon_tray::quick

#include "tray/quick_notes.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "agents/host.hpp"
#include "core/cortex.hpp"
#include "core/fsx.hpp"
#include "core/note.hpp"
#include "core/paths.hpp"
#include "core/say.hpp"
#include "core/utf8.hpp"
#include "tray/note_path.hpp"

namespace plasketon_tray::quick {
namespace {

namespace fs = std::filesystem;
using plasketon_agents::client::Client;
using plasketon_shell::Reply;
using Json = plasketon_shell::Reply::value_type;

constexpr auto kEngineWait = std::chrono::seconds(15);
constexpr std::string_view kEngineName = "plasketon";

// The engine program: the one beside this program when there is one, else the bare name, which
// the engine start looks up on the search path.
fs::path engine_program() {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error && self.has_parent_path()) {
    auto beside = self.parent_path() / kEngineName;
    if (fs::is_regular_file(beside, error)) return beside;
  }
  return fs::path(kEngineName);
}

// A client for one note, and the note's place in the cortex.
struct NoteClient {
  Client client;
  fs::path note;
};

// The checks every note command starts with: the cortex (read once, so the path is checked
// against the cortex that the client names), the note path inside it, the client.
std::expected<NoteClient, std::string> checked_client(std::string_view path) {
  auto folder = plasketon_core::cortex::chosen();
  if (!folder) return std::unexpected(folder.error());
  auto note = inside(*folder, path);
  if (!note) return std::unexpected(note.error());
  auto made = client(*folder);
  if (!made) return std::unexpected(made.error());
  return NoteClient{std::move(*made), note->lexically_normal()};
}

// Changes of one note, one at a time. An append reads the note and then saves it whole: a save
// or another append of the same note in between would be lost. Commands run on parallel task
// workers, so each change of a note holds that note's lock from its read to its save.
class NoteLocks {
 public:
  std::shared_ptr<std::mutex> of(const fs::path& note) {
    std::lock_guard lock(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks_[note.string()];
    auto held = slot.lock();
    if (!held) {
      held = std::make_shared<std::mutex>();
      slot = held;
    }
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

NoteLocks& note_locks() {
  static NoteLocks locks;
  return locks;
}

}  // namespace

std::expected<Client, std::string> client(const fs::path& cortex) {
  auto data = plasketon_core::paths::data_dir();
  if (!data) return std::unexpected(std::string("There's no data folder to find Plasketon's engine in."));
  auto starter = [data = *data]() -> std::expected<void, std::string> {
    const auto program = engine_program();
    auto started = plasketon_agents::host::ensure(program, data, kEngineWait);
    if (!started) {
      // The page shows only why the engine couldn't be reached; why it couldn't be started (no
      // desktop app installed, an engine that never came up) is said here, where the user who
      // started the tray sees it.
      plasketon_core::say("plasketon-tray: couldn't start {}: {}", plasketon_core::utf8::display(program),
                          started.error().text());
      return std::unexpected(started.error().text());
    }
    return {};
  };
  Client made(*data, cortex);
  made.with_start(std::move(starter));
  return made;
}

std::expected<std::optional<std::string>, plasketon_agents::client::Error> read(Client& client, std::string_view path) {
  auto note = client.read_note(path);
  if (note) return std::optional<std::string>(std::move(note->content));
  const auto& error = note.error();
  if (error.kind() == plasketon_agents::client::Error::Kind::Api &&
      error.api_error().kind == plasketon_agents::api::ErrorKind::not_found) {
    return std::optional<std::string>();
  }
  return std::unexpected(error);
}

std::string appended(std::string_view current, std::string_view entry) {
  std::string_view body = plasketon_core::utf8::trim_end(current);
  std::string_view item = plasketon_core::utf8::trim_end(entry);
  auto newline = body.rfind('\n');
  std::string_view last =
      plasketon_core::utf8::trim_start(newline == std::string_view::npos ? body : body.substr(newline + 1));
  bool list_item = last.starts_with("- ") || last.starts_with("* ") || last.starts_with("+ ");
  std::string_view separator = body.empty() ? "" : list_item ? "\n" : "\n\n";
  std::string text;
  text.reserve(body.size() + separator.size() + item.size() + 1);
  text.append(body).append(separator).append(item).push_back('\n');
  return text;
}

Reply quick_context() {
  auto folder = plasketon_core::cortex::chosen();
  if (!folder) return std::unexpected(folder.error());
  Json notes = nullptr;
  plasketon_core::fsx::JsonFile<plasketon_core::json::Value> file{*folder / ".plasketon" / "notes.json"};
  // A missing, blank, unreadable or invalid file all mean no note settings.
  if (auto value = file.read(); value && *value) notes = Json(**value);
  Json context = Json::object();
  context["cortex"] = plasketon_core::utf8::display(*folder);
  context["notes"] = std::move(notes);
  return context;
}

Reply quick_read(std::string_view path) {
  auto engine = checked_client(path);
  if (!engine) return std::unexpected(engine.error());
  auto text = read(engine->client, path);
  if (!text) return std::unexpected(fmt::format("Couldn't read {}: {}", path, text.error().text()));
  if (!*text) return nullptr;
  return **text;
}

Reply quick_write(std::string_view path, std::string_view text) {
  auto engine = checked_client(path);
  if (!engine) return std::unexpected(engine.error());
  auto note = note_locks().of(engine->note);
  std::lock_guard one_at_a_time(*note);
  if (auto saved = engine->client.save_note(path, text); !saved) {
    return std::unexpected(fmt::format("Couldn't save {}: {}", path, saved.error().text()));
  }
  return nullptr;
}

Reply quick_append(std::string_view path, std::string_view new_note, std::string_view entry) {
  auto engine = checked_client(path);
  if (!engine) return std::unexpected(engine.error());
  auto failed = [&](const plasketon_agents::client::Error& error) {
    return std::unexpected(fmt::format("Couldn't save to {}: {}", path, error.text()));
  };
  auto note = note_locks().of(engine->note);
  std::lock_guard one_at_a_time(*note);
  auto existing = read(engine->client, path);
  if (!existing) return failed(existing.error());
  std::string current = *existing ? std::move(**existing) : plasketon_core::new_note_text(new_note);
  if (auto saved = engine->client.save_note(path, appended(current, entry)); !saved) return failed(saved.error());
  return nullptr;
}

Reply quick_create(std::string_view dir, std::string_view title, std::string_view text) {
  std::string name(plasketon_core::utf8::trim(title));
  if (name.empty()) name = "Untitled";
  // The folder must lie inside the cortex, like every note path a page gives.
  auto folder = plasketon_core::cortex::chosen();
  if (!folder) return std::unexpected(folder.error());
  if (auto checked = folder_inside(*folder, dir); !checked) return std::unexpected(checked.error());
  auto engine = client(*folder);
  if (!engine) return std::unexpected(engine.error());
  auto created = engine->create_note(dir, name, text);
  if (!created) return std::unexpected(fmt::format("Couldn't create the note: {}", created.error().text()));
  return *created;
}

}  // namespace plasketon_tray::quick

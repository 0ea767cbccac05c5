/*
 * Serves read_note, save_note and create_note on Markdown files beneath the cortex. run checks the
 * request record, holds cortex_lock for the whole operation and resolves paths by their text with
 * inside. The operations then open the cortex as a folder and reach everything through
 * path_walk::open_beneath and the files helpers, measured from that open folder. An error that
 * means a path leads out is turned by leaves() into a 400 naming the member. Results are Answers
 * that carry JSON text or a failure code.
 */
#include "minimal-engine/notes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/fsx.hpp"
#include "core/note.hpp"
#include "core/path_walk.hpp"
#include "core/timestamp.hpp"
#include "core/ulid.hpp"
#include "core/utf8.hpp"
#include "minimal-engine/files.hpp"
#include "minimal-engine/note_path.hpp"

namespace plasketon_minimal_engine {
namespace {

namespace fs = std::filesystem;
namespace path_walk = plasketon_core::path_walk;
using nlohmann::json;
using plasketon_core::Fd;

// The most links followed from a note's name to the note, as the system allows.
constexpr int kMaxLinks = 40;

// The longest file name made from a title, in bytes, before " 2" and ".md" (names stop at 255).
constexpr std::size_t kMaxStem = 200;

// The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing. Indent -1
// gives compact output.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Answer invalid(const std::string& message) { return Answer::failure(400, "invalid", message); }

// A front-matter field of a note: "key: value" lines between "---" fences.
std::optional<std::string> front_field(const std::string& content, const std::string& key) {
  const auto parsed = plasketon_core::note::split(content);
  if (!parsed.front_text) return std::nullopt;
  std::istringstream lines{std::string(*parsed.front_text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with(key + ":")) continue;
    std::string value = line.substr(key.size() + 1);
    value.erase(0, value.find_first_not_of(' '));
    // A quoted value is parsed as a JSON string, so escapes are undone: `title: "a \"b\""` gives a
    // "b". When it fails to parse, the raw text is returned, quotes included.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // With allow_exceptions false, a parse failure yields a discarded value, which is not a
      // string.
      const json quoted = json::parse(value, nullptr, false);
      if (quoted.is_string()) return quoted.get<std::string>();
    }
    return value;
  }
  return std::nullopt;
}

std::string title_of(const std::string& content, const fs::path& path) {
  // The title comes from the front-matter title, else the first "# " line, else the file's stem.
  // "notes/Plan.md" with neither gives "Plan".
  if (auto title = front_field(content, "title")) return *title;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("# ")) return line.substr(2);
  }
  return path.stem().string();
}

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// A file name stem from a note title: no separators or control characters, no leading ".", at
// most kMaxStem bytes (cut between characters), "Untitled" for an empty title.
std::string file_stem(const std::string& title) {
  std::string stem;
  for (unsigned char c : title)
    stem.push_back(c < 0x20 || c == 0x7f || c == '/' || c == '\\' ? '-' : static_cast<char>(c));
  // A leading dot is prefixed with "-", so ".env" becomes "-.env". The name can then be neither
  // hidden, "." nor "..".
  if (stem.starts_with('.')) stem = "-" + stem;
  if (stem.size() > kMaxStem) {
    std::size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem.empty() ? "Untitled" : stem;
}

// Whether the path names a Markdown note: its file name ends in ".md" after at least one byte.
bool markdown(const fs::path& path) {
  const std::string name = path.filename().string();
  // The "> 3" keeps a bare ".md" from counting as a note.
  return name.size() > 3 && name.ends_with(".md");
}

std::string shown(const fs::path& path) { return plasketon_core::utf8::display(path); }

// What the system said when a path could not be opened beneath the cortex: whether it is that
// the path leads out of it (a link that is absolute or climbs above it, or a loop of links).
bool leaves(const std::error_code& error) {
  // place_of reports an absolute or climbing link as cross_device_link, and a chain of more than
  // kMaxLinks links as too_many_symbolic_link_levels.
  return error == std::errc::cross_device_link || error == std::errc::too_many_symbolic_link_levels;
}

Answer leaving(std::string_view what, std::string_view given) {
  return invalid(fmt::format("the {} {} leaves the cortex", what, given));
}

std::error_code last_error() { return {errno, std::system_category()}; }

// The cortex, open; made first when `make` (the first save or new note creates it).
std::expected<Fd, std::error_code> open_cortex(const fs::path& cortex, bool make) {
  if (make) {
    std::error_code error;
    // create_directories makes every missing parent, and a folder that already exists is no error.
    fs::create_directories(cortex, error);
    if (error) return std::unexpected(error);
  }
  // O_DIRECTORY makes a file standing at the cortex path an error.
  Fd folder(::open(cortex.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_error());
  return folder;
}

// The folder at `relative` beneath the cortex, open, with the folders missing on the way made
// when `make`. Each step is opened from the cortex in one step, so no folder renamed or swapped
// for a link meanwhile can lead it out.
std::expected<Fd, std::error_code> folder_in(int cortex, const fs::path& relative, bool make) {
  // When the cortex itself cannot be opened, current holds that error and the loop stops at the
  // first part.
  auto current = path_walk::open_beneath(cortex, "", O_RDONLY | O_DIRECTORY);
  fs::path reached;
  for (const auto& part : relative) {
    if (!current) break;
    reached /= part;
    // Each step reopens the whole prefix from the cortex rather than opening from current. current
    // serves only as the parent for mkdirat.
    auto next = path_walk::open_beneath(cortex, reached.native(), O_RDONLY | O_DIRECTORY);
    // Only a missing folder is made. Other errors, such as a file in the way or a path leading
    // out, are returned.
    if (!next && make && next.error() == std::errc::no_such_file_or_directory) {
      // EEXIST is allowed, since the folder may have appeared after the open failed. The reopen
      // below decides the outcome.
      if (::mkdirat(current->get(), part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      next = path_walk::open_beneath(cortex, reached.native(), O_RDONLY | O_DIRECTORY);
    }
    current = std::move(next);
  }
  // An empty relative yields the cortex itself.
  return current;
}

// Where a note is written: its folder, open, and its name there. A link of that name is followed
// to the note it names (within the cortex, its text taken from the note's own folder), so that
// the save replaces that note and keeps the link.
struct Place {
  Fd folder;
  std::string name;
};

std::expected<Place, std::error_code> place_of(int cortex, fs::path relative) {
  // Links are followed by hand. Each round opens the folder of the current path and, when the name
  // is a link, joins the link's text to that folder and normalizes it. "a/n.md" linking to
  // "../b/m.md" gives "b/m.md".
  for (int links = 0;; ++links) {
    // make is true, so the folders on the way to a link's target are made as well.
    auto folder = folder_in(cortex, relative.parent_path(), true);
    if (!folder) return std::unexpected(folder.error());
    std::string name = relative.filename().string();
    const auto text = files::link_in(folder->get(), name);
    // link_in gives none both for a name that is no link and for a missing one, so the note is
    // written at that name.
    if (!text) return Place{std::move(*folder), std::move(name)};
    if (links == kMaxLinks) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    fs::path next = (relative.parent_path() / *text).lexically_normal();
    // Absolute text, or text whose normal form starts with "..", points outside the cortex.
    if (text->starts_with('/') || next.empty() || *next.begin() == "..") {
      return std::unexpected(std::make_error_code(std::errc::cross_device_link));
    }
    // Link text ending in "/" normalizes to a path with no file name, which names a folder.
    if (!next.has_filename()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    relative = std::move(next);
  }
}

Answer read_note(const fs::path& cortex, const Inside& note, std::string_view given) {
  const std::string path = note.relative.string();
  const auto not_found = [&] { return Answer::failure(404, "not_found", fmt::format("note not found: {}", path)); };
  auto folder = open_cortex(cortex, false);
  if (!folder) return not_found();
  // O_NONBLOCK keeps the open of a FIFO from blocking, and the fstat that follows turns away
  // anything that is not a regular file.
  auto file = path_walk::open_beneath(folder->get(), note.relative.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  // An error meaning the path leads out gives 400; any other open failure is reported as not
  // found.
  if (!file) return leaves(file.error()) ? leaving("path", given) : not_found();
  struct stat info {};
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return not_found();
  // A file larger than kFileLimit fails here with file_too_large and gives a 500.
  auto read = files::read_all(file->get(), plasketon_core::fsx::kFileLimit);
  if (!read) return Answer::failure(500, "failed", fmt::format("couldn't read {}: {}", path, read.error().message()));
  if (!plasketon_core::utf8::valid(*read)) {
    return Answer::failure(500, "failed", fmt::format("couldn't read {}: stream did not contain valid UTF-8", path));
  }
  const std::string& content = *read;
  const auto first = note.relative.begin()->string();
  // Only a note inside one of these top-level folders takes that folder's name. "facts/x.md" gives
  // "facts", while "x.md" and "notes/x.md" give "user".
  const bool known = first == "memory" || first == "decisions" || first == "facts" || first == "assets";
  const json summary = {
      {"id", front_field(content, "id").value_or(path)},
      {"path", path},
      {"title", title_of(content, note.full)},
      {"folder", known && note.relative.has_parent_path() ? first : "user"},
      {"kind", optional_text(front_field(content, "kind"))},
      {"status", nullptr},
      {"source", nullptr},
      {"created", optional_text(front_field(content, "created"))},
      {"updated", optional_text(front_field(content, "updated"))},
      {"review_due", nullptr},
  };
  return Answer::json(dump({{"summary", summary},
                            {"content", content},
                            {"writable", true},
                            {"tags", json::array()},
                            {"backlinks", json::array()},
                            {"outgoing", json::array()}}));
}

Answer save_note(const fs::path& cortex, const Inside& note, std::string_view given, const std::string& content) {
  const std::string path = note.relative.string();
  const auto failed = [&](const std::error_code& error) {
    if (leaves(error)) return leaving("path", given);
    return Answer::failure(500, "failed", fmt::format("couldn't write {}: {}", path, error.message()));
  };
  // make is true, so the first save creates the cortex.
  auto folder = open_cortex(cortex, true);
  if (!folder) return failed(folder.error());
  auto place = place_of(folder->get(), note.relative);
  if (!place) {
    if (place.error() == std::errc::is_a_directory) return invalid(fmt::format("{} is a folder, not a note", path));
    return failed(place.error());
  }
  struct stat info {};
  // The name here is a non-link or missing, since place_of followed any links. A folder there is
  // refused with 400 before replace_in tries to rename over it.
  if (::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
    return invalid(fmt::format("{} is a folder, not a note", path));
  }
  if (auto written = files::replace_in(place->folder.get(), place->name, content); !written)
    return failed(written.error());
  // Success answers JSON null.
  return Answer::json("null");
}

Answer create_note(const fs::path& cortex, const Inside& dir, std::string_view given, const std::string& title,
                   const std::optional<std::string>& body) {
  const auto no_folder = [&](const std::error_code& error) {
    if (leaves(error)) return leaving("dir", given);
    return Answer::failure(500, "failed",
                           fmt::format("couldn't create the folder {}: {}", shown(dir.full), error.message()));
  };
  auto cortex_folder = open_cortex(cortex, true);
  if (!cortex_folder) return no_folder(cortex_folder.error());
  auto folder = folder_in(cortex_folder->get(), dir.relative, true);
  if (!folder) return no_folder(folder.error());
  // The same stamp serves for both created and updated.
  const std::string stamp = plasketon_core::timestamp::rfc3339(std::chrono::system_clock::now());
  std::string content = "---\n";
  content += plasketon_core::note::render_field("id", plasketon_core::ulid::generate());
  content += plasketon_core::note::render_field("title", title);
  content += plasketon_core::note::render_field("created", stamp);
  content += plasketon_core::note::render_field("updated", stamp);
  content += "---\n";
  // A body follows one blank line after the front matter. An empty or null body leaves the front
  // matter alone.
  if (body && !body->empty()) content += "\n" + *body;

  const std::string stem = file_stem(title);
  // The names tried run "T.md", "T 2.md" and so on up to "T 999.md". create_in never replaces, so
  // file_exists moves on to the next name, while any other error stops. All 999 taken gives 409.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, n);
    auto made = files::create_in(folder->get(), name, content);
    // The answer is the new note's relative path as a JSON string, for example "dir/T 2.md".
    if (made) return Answer::json(dump((dir.relative / name).string()));
    if (made.error() != std::errc::file_exists) {
      return Answer::failure(
          500, "failed", fmt::format("couldn't create {}: {}", (dir.relative / name).string(), made.error().message()));
    }
  }
  return Answer::failure(409, "conflict", fmt::format("too many notes named {}", stem));
}

// A text member; `required` when it must be there, else it may also be missing or null.
struct Member {
  std::optional<std::string> value;
  bool ok = true;
};

Member text_member(const json& request, const char* key, bool required) {
  auto found = request.find(key);
  // A missing or null member is ok only when optional, so a required member that is ok always
  // carries a value.
  if (found == request.end() || found->is_null()) return {std::nullopt, !required};
  if (!found->is_string()) return {std::nullopt, false};
  return {found->get<std::string>(), true};
}

}  // namespace

std::timed_mutex& cortex_lock() {
  // A function-local static gives every caller the same lock, made on first use.
  static std::timed_mutex lock;
  return lock;
}

Answer run(const fs::path& cortex, const json& request) {
  if (!request.is_object()) return invalid("the request isn't a JSON object");
  const auto op_member = request.find("op");
  if (op_member == request.end() || !op_member->is_string()) return invalid("the request has no op");
  const std::string op = *op_member;
  // An unknown op is refused before the lock is taken.
  if (op != "read_note" && op != "save_note" && op != "create_note") {
    return Answer::failure(501, "unavailable", fmt::format("the minimal engine doesn't do {}", op));
  }
  // The lock is held for the whole operation, so one request's name search or link walk never
  // interleaves with another's write.
  std::lock_guard hold(cortex_lock());

  if (op == "create_note") {
    const auto dir = text_member(request, "dir", true);
    const auto title = text_member(request, "title", true);
    const auto body = text_member(request, "body", false);
    if (!dir.ok) return invalid("create_note needs dir as text");
    if (!title.ok) return invalid("create_note needs title as text");
    if (!body.ok) return invalid("create_note takes body as text or null");
    if (title.value->find('\0') != std::string::npos) return invalid("the title holds a NUL byte");
    auto folder = inside(cortex, "dir", *dir.value);
    if (!folder) return invalid(folder.error());
    return create_note(cortex, *folder, *dir.value, *title.value, body.value);
  }

  const auto path = text_member(request, "path", true);
  if (!path.ok) return invalid(fmt::format("{} needs path as text", op));
  auto note = inside(cortex, "path", *path.value);
  if (!note) return invalid(note.error());
  // Paths such as "." or "a/.." resolve to the cortex itself.
  if (note->relative.empty()) return invalid(fmt::format("the path {} names the cortex, not a note", *path.value));
  if (!markdown(note->relative)) {
    return invalid(fmt::format("the path {} isn't a note: notes are .md files", *path.value));
  }
  if (op == "read_note") return read_note(cortex, *note, *path.value);
  const auto content = text_member(request, "content", true);
  const auto base = text_member(request, "base", false);
  if (!content.ok) return invalid("save_note needs content as text");
  if (!base.ok) return invalid("save_note takes base as text or null");
  return save_note(cortex, *note, *path.value, *content.value);
}

}  // namespace plasketon_minimal_engine

#include "minimal-engine/notes.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "core/fsx.hpp"
#include "core/note.hpp"
#include "core/timestamp.hpp"
#include "core/ulid.hpp"
#include "core/utf8.hpp"
#include "minimal-engine/note_path.hpp"

namespace plasketon_minimal_engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The longest file name made from a title, in bytes, before " 2" and ".md" (names stop at 255).
constexpr std::size_t kMaxStem = 200;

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
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      const json quoted = json::parse(value, nullptr, false);
      if (quoted.is_string()) return quoted.get<std::string>();
    }
    return value;
  }
  return std::nullopt;
}

std::string title_of(const std::string& content, const fs::path& path) {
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
  if (stem.starts_with('.')) stem = "-" + stem;
  if (stem.size() > kMaxStem) {
    std::size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem.empty() ? "Untitled" : stem;
}

// Writes a new file with the bytes, never replacing one: a synced temporary file beside it is
// moved into place only when the name is free. False with errno EEXIST when it is taken.
bool create_new(const fs::path& file, const std::string& bytes) {
  const fs::path temporary =
      file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), plasketon_core::ulid::generate());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool placed = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (placed) {
    placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
    // A file system without the no-replace rename: a hard link never replaces either.
    if (!placed && (errno == EINVAL || errno == ENOSYS)) placed = ::link(temporary.c_str(), file.c_str()) == 0;
  }
  const int saved = errno;
  ::unlink(temporary.c_str());
  errno = saved;
  return placed;
}

// Whether the path names a Markdown note: its file name ends in ".md" after at least one byte.
bool markdown(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 3 && name.ends_with(".md");
}

std::string shown(const fs::path& path) { return plasketon_core::utf8::display(path); }

Answer read_note(const Inside& note) {
  std::error_code error;
  const std::string path = note.relative.string();
  if (!fs::is_regular_file(note.full, error))
    return Answer::failure(404, "not_found", fmt::format("note not found: {}", path));
  auto text = plasketon_core::fsx::read_text(note.full);
  if (!text) return Answer::failure(500, "failed", text.error().text());
  const std::string content = text->value_or(std::string());
  const auto first = note.relative.begin()->string();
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

Answer save_note(const Inside& note, const std::string& content) {
  std::error_code error;
  if (fs::is_directory(note.full, error))
    return invalid(fmt::format("{} is a folder, not a note", note.relative.string()));
  if (auto written = plasketon_core::fsx::write_atomic(note.full, content); !written) {
    return Answer::failure(500, "failed",
                           fmt::format("couldn't write {}: {}", note.relative.string(), written.error().text()));
  }
  return Answer::json("null");
}

Answer create_note(const Inside& dir, const std::string& title, const std::optional<std::string>& body) {
  std::error_code error;
  fs::create_directories(dir.full, error);
  if (error)
    return Answer::failure(500, "failed",
                           fmt::format("couldn't create the folder {}: {}", shown(dir.full), error.message()));
  const std::string stamp = plasketon_core::timestamp::rfc3339(std::chrono::system_clock::now());
  std::string content = "---\n";
  content += plasketon_core::note::render_field("id", plasketon_core::ulid::generate());
  content += plasketon_core::note::render_field("title", title);
  content += plasketon_core::note::render_field("created", stamp);
  content += plasketon_core::note::render_field("updated", stamp);
  content += "---\n";
  if (body && !body->empty()) content += "\n" + *body;

  const std::string stem = file_stem(title);
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, n);
    if (create_new(dir.full / name, content)) return Answer::json(dump((dir.relative / name).string()));
    if (errno != EEXIST) {
      return Answer::failure(500, "failed",
                             fmt::format("couldn't create {}: {}", (dir.relative / name).string(),
                                         std::generic_category().message(errno)));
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
  if (found == request.end() || found->is_null()) return {std::nullopt, !required};
  if (!found->is_string()) return {std::nullopt, false};
  return {found->get<std::string>(), true};
}

}  // namespace

std::timed_mutex& cortex_lock() {
  static std::timed_mutex lock;
  return lock;
}

Answer run(const fs::path& cortex, const json& request) {
  if (!request.is_object()) return invalid("the request isn't a JSON object");
  const auto op_member = request.find("op");
  if (op_member == request.end() || !op_member->is_string()) return invalid("the request has no op");
  const std::string op = *op_member;
  if (op != "read_note" && op != "save_note" && op != "create_note") {
    return Answer::failure(501, "unavailable", fmt::format("the minimal engine doesn't do {}", op));
  }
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
    return create_note(*folder, *title.value, body.value);
  }

  const auto path = text_member(request, "path", true);
  if (!path.ok) return invalid(fmt::format("{} needs path as text", op));
  auto note = inside(cortex, "path", *path.value);
  if (!note) return invalid(note.error());
  if (note->relative.empty()) return invalid(fmt::format("the path {} names the cortex, not a note", *path.value));
  if (!markdown(note->relative)) {
    return invalid(fmt::format("the path {} isn't a note: notes are .md files", *path.value));
  }
  if (op == "read_note") return read_note(*note);
  const auto content = text_member(request, "content", true);
  const auto base = text_member(request, "base", false);
  if (!content.ok) return invalid("save_note needs content as text");
  if (!base.ok) return invalid("save_note takes base as text or null");
  return save_note(*note, *content.value);
}

}  // namespace plasketon_minimal_engine

/*
 * Carries out the JSON operations read_note, save_note and create_note on Markdown files under a
 * cortex folder. run checks the op and its path arguments, then dispatches while holding one
 * mutex, so operations never overlap. Every write goes through write_replacing, which fills a
 * hidden temporary file beside the target, fsyncs it and renames it over the target. Results are
 * Answer values of a status and a JSON body, and errors share failure's {"kind", "error"} shape.
 * Front matter is read with a small line parser and written with JSON quoting where YAML could
 * misread a value.
 */
#include "notes.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace mini_engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared by every connection thread; run holds it for the whole operation, including the file
// writes.
std::mutex files;  // one operation on the cortex at a time

// A note or folder path relative to the cortex: plain names only.
bool relative_inside(const std::string& text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  fs::path path(text);
  // Every component must be a plain name, so "a/../b", "/a" and "a/" (whose last component is
  // empty) are all rejected.
  for (const auto& part : path) {
    const auto name = part.native();
    if (part.has_root_directory() || name.empty() || name == "." || name == "..") return false;
  }
  return !path.is_absolute();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Simple front matter: "key: value" lines between "---" fences.
std::optional<std::string> front_field(const std::string& content, const std::string& key) {
  // Only content whose first line is "---" has front matter. The key is searched from the next
  // line up to a closing "---" or "..." line, so body text is never matched. Example: with the
  // line title: "a: b" inside the fences, the title is a: b, because JSON parsing removes the
  // quotes.
  if (!content.starts_with("---\n") && !content.starts_with("---\r\n")) return std::nullopt;
  std::istringstream lines(content.substr(content.find('\n') + 1));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "---" || line == "...") break;
    if (line.starts_with(key + ":")) {
      std::string value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A quoted value that JSON can't parse is returned with its quotes kept.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        try {
          return json::parse(value).get<std::string>();
        } catch (const json::exception&) {
        }
      }
      return value;
    }
  }
  return std::nullopt;
}

// The front-matter title wins, then the first line starting with "# ", then the file name without
// its extension.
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

// UTC to the second, in the form YYYY-MM-DDTHH:MM:SSZ.
std::string now_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// 26 characters from a 32-letter alphabet. The first ten come from the millisecond clock at five
// bits each, starting from the top, so the first character is millis >> 45. The next sixteen come
// from the low five bits of random bytes. If getrandom comes up short, the random part is sixteen
// zeros.
std::string ulid() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto millis = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::string text;
  for (int i = 9; i >= 0; --i) text.push_back(kAlphabet[(millis >> (5 * i)) & 31]);
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return text + "0000000000000000";
  for (unsigned char byte : random) text.push_back(kAlphabet[byte & 31]);
  return text;
}

// A front-matter value, quoted as a JSON string when YAML could misread it plainly.
std::string yaml_value(const std::string& value) {
  // Notes stays plain. Values such as "a: b", "- x", "x:" and the empty string are written as JSON
  // strings, e.g. "a: b" with its quotes, which YAML reads back as the same text.
  const bool plain = !value.empty() && value.find_first_of("\n") == std::string::npos &&
                     std::string_view("!\"#%&'*,-:>?@[]`{}| ").find(value.front()) == std::string_view::npos &&
                     value.find(": ") == std::string::npos && value.find(" #") == std::string::npos &&
                     value.back() != ' ' && value.back() != ':';
  return plain ? value : json(value).dump();
}

// A file name from a note title.
std::string file_stem(const std::string& title) {
  std::string stem;
  // Control characters and both slashes become '-', and a leading dot gets a '-' in front: "a/b"
  // gives "a-b", and ".x" gives "-.x".
  for (unsigned char c : title) stem.push_back(c < 0x20 || c == '/' || c == '\\' ? '-' : static_cast<char>(c));
  if (stem.starts_with('.')) stem.insert(0, "-");
  return stem;
}

Answer ok(const json& value) { return {200, value.dump()}; }

Answer read_note(const fs::path& cortex, const std::string& path) {
  const fs::path file = cortex / path;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return failure(404, "not_found", fmt::format("note not found: {}", path));
  const std::string content = read_all(file);
  const auto first = fs::path(path).begin()->string();
  // The folder is the first component only for these four names, and only when the note sits
  // inside it. "memory/x.md" gives memory, while "memory.md" and "ideas/x.md" give user; the id
  // falls back to the path.
  const bool known = first == "memory" || first == "decisions" || first == "facts" || first == "assets";
  const json summary = {
      {"id", front_field(content, "id").value_or(path)},
      {"path", path},
      {"title", title_of(content, file)},
      {"folder", known && fs::path(path).has_parent_path() ? first : "user"},
      {"kind", optional_text(front_field(content, "kind"))},
      {"status", nullptr},
      {"source", nullptr},
      {"created", optional_text(front_field(content, "created"))},
      {"updated", optional_text(front_field(content, "updated"))},
      {"review_due", nullptr},
  };
  return ok({{"summary", summary},
             {"content", content},
             {"writable", true},
             {"tags", json::array()},
             {"backlinks", json::array()},
             {"outgoing", json::array()}});
}

// Creates or overwrites the note, making missing folders on the way; the reply body is JSON null.
Answer save_note(const fs::path& cortex, const std::string& path, const std::string& content) {
  if (!write_replacing(cortex / path, content)) {
    return failure(500, "failed", fmt::format("couldn't write {}", path));
  }
  return ok(nullptr);
}

Answer create_note(const fs::path& cortex, const std::string& dir, const std::string& title,
                   const std::optional<std::string>& body) {
  // An empty title names the file "Untitled" but is still written into the front matter, quoted as
  // an empty string.
  const std::string stem = file_stem(title.empty() ? "Untitled" : title);
  std::error_code error;
  fs::create_directories(cortex / dir, error);
  if (error) return failure(500, "failed", fmt::format("couldn't create {}: {}", dir, error.message()));
  const std::string stamp = now_utc();
  const std::string content = fmt::format("---\nid: {}\ntitle: {}\ncreated: {}\nupdated: {}\n---\n{}{}", ulid(),
                                          yaml_value(title), stamp, stamp, body && !body->empty() ? "\n" : "",
                                          body.value_or(""));
  // O_EXCL claims the first free name: "Idea.md", then "Idea 2.md", "Idea 3.md" and so on up to
  // 999, after which the reply is 409. The claimed empty file is then replaced by the content, and
  // the reply is the path relative to the cortex.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, n);
    const std::string relative = dir.empty() ? name : (fs::path(dir) / name).string();
    const int fd = ::open((cortex / relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failure(500, "failed", fmt::format("couldn't create {}", relative));
    }
    ::close(fd);
    if (!write_replacing(cortex / relative, content)) {
      return failure(500, "failed", fmt::format("couldn't write {}", relative));
    }
    return ok(relative);
  }
  return failure(409, "conflict", fmt::format("too many notes named {}", stem));
}

// A missing member and one that isn't a string both give nullopt, so a number where text is
// expected reads as absent.
std::optional<std::string> text_member(const json& request, const char* key) {
  auto found = request.find(key);
  if (found == request.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Answer failure(int status, const std::string& kind, const std::string& message) {
  return {status, json{{"kind", kind}, {"error", message}}.dump()};
}

// A failure to create the parent folder isn't checked here; open then fails and false is returned.
// The temporary's name is hidden by its dot and made unique per call by ulid. fsync runs before
// rename, so the renamed file holds all the bytes. On any failure the temporary is removed and the
// target is left as it was.
bool write_replacing(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const fs::path temporary = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ulid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// dir may be empty, meaning the cortex root, and title may be empty but must be a string. Any op
// other than the three gets 501.
Answer run(const fs::path& cortex, const json& request) {
  std::lock_guard hold(files);
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    return failure(400, "invalid", "the request has no op");
  }
  const std::string op = request["op"];
  if (op == "read_note" || op == "save_note") {
    const auto path = text_member(request, "path");
    if (!path || !relative_inside(*path, false)) return failure(400, "invalid", "the request has no valid path");
    if (op == "read_note") return read_note(cortex, *path);
    const auto content = text_member(request, "content");
    if (!content) return failure(400, "invalid", "save_note needs content");
    return save_note(cortex, *path, *content);
  }
  if (op == "create_note") {
    const auto dir = text_member(request, "dir");
    const auto title = text_member(request, "title");
    if (!dir || !relative_inside(*dir, true) || !title) return failure(400, "invalid", "create_note needs dir and title");
    return create_note(cortex, *dir, *title, text_member(request, "body"));
  }
  return failure(501, "unavailable", fmt::format("this mini engine doesn't do {}", op));
}

}  // namespace mini_engine

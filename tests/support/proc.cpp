/*
 * Reads the kernel's text files under /proc and turns them into plain values. processes_by_parent
 * takes one pass over every numbered folder, reading each stat file through stat_fields, and
 * children_of, web_processes and descendants all query that snapshot. add_threads reads each
 * thread's schedstat and status into a Threads map keyed by thread id, and between subtracts two
 * such maps. memory_of and composition_of parse the memory summary and per-mapping files. A
 * process that ends partway through yields empty or zero values rather than an error.
 */
#include "proc.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/core.h>

namespace testkit {

namespace fs = std::filesystem;

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  // Through the stream, which turns a read that fails (a process reaped meanwhile: "No such
  // process") into no text; the buffer's own iterators would throw.
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  std::vector<std::string> fields;
  // The last ')' is taken because the command name may itself hold spaces or ')'. For "42 (a b) S
  // 1 …", close is 7 and the rest starts two bytes on at "S 1 …", so fields[0] is "S" and
  // fields[1] is "1".
  auto close = text.rfind(')');
  // A missing file reads as empty text, so npos returns no fields.
  if (close == std::string::npos || close + 2 > text.size()) return fields;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

std::string command_name(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

namespace {

// Every process (with its state) by its parent.
std::multimap<pid_t, std::pair<pid_t, std::string>> processes_by_parent() {
  std::multimap<pid_t, std::pair<pid_t, std::string>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    // Only numbered folders are processes; "self" and the like are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    auto fields = stat_fields(pid);
    // Fewer than two fields means the process went away between the listing and the read.
    if (fields.size() > 1) children.emplace(std::stoi(fields[1]), std::pair(pid, fields[0]));
  }
  return children;
}

void add_threads(pid_t pid, Threads& into) {
  std::error_code error;
  // The error_code form makes a vanished process yield an empty loop instead of a throw.
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    ThreadSched thread;
    std::ifstream sched(task.path() / "schedstat");
    // A thread whose schedstat can no longer be read (it ended) is left out; the first number is
    // its CPU time.
    if (!(sched >> thread.cpu_ns)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // 5 skips "Name:", and the name starts at the first non-blank after it.
      if (line.starts_with("Name:")) thread.name = line.substr(line.find_first_not_of(" \t", 5));
      // 24 and 27 are the lengths of the two prefixes, so the number is what follows the colon.
      if (line.starts_with("voluntary_ctxt_switches:")) thread.wakes = std::stod(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) thread.preempted = std::stod(line.substr(27));
    }
    // Keyed by the task folder's name, the thread id; a later read of the same id replaces the
    // earlier one.
    into[std::stoi(task.path().filename().string())] = thread;
  }
}

}  // namespace

std::map<pid_t, std::string> children_of(pid_t pid) {
  const auto children = processes_by_parent();
  std::map<pid_t, std::string> found;
  // Every entry under this parent; the std::map orders them by pid.
  auto [begin, end] = children.equal_range(pid);
  for (auto it = begin; it != end; ++it) found.insert(it->second);
  return found;
}

std::vector<pid_t> web_processes(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& [pid, state] : children_of(parent)) {
    // Zombies are skipped, and the 15-character prefix is compared because comm keeps only 15
    // bytes.
    if (state != "Z" && command_name(pid).starts_with("WebKitWebProces")) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> descendants(pid_t root) {
  // The snapshot is read once, so the walk sees one consistent parent map; root itself is not
  // included.
  const auto children = processes_by_parent();
  std::vector<pid_t> found;
  // Depth-first with an explicit stack: each child found is queued to have its own children looked
  // up.
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(next);
    for (auto it = begin; it != end; ++it) {
      found.push_back(it->second.first);
      todo.push_back(it->second.first);
    }
  }
  return found;
}

std::size_t entries(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  // Counting stops at the first error, so a folder that cannot be opened counts 0.
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

std::size_t threads_named(pid_t pid, const std::string& name) {
  // The kernel keeps only 15 bytes of a thread name, so a longer name is compared by its prefix.
  const std::string kept = name.substr(0, 15);
  std::error_code error;
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == kept) ++count;
  }
  return count;
}

Memory memory_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Memory m;
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key) {
    // Each value line reads "Key: number kB"; the unit is read only to consume it.
    if (key == "Rss:" && in >> value >> unit)
      m.rss_kb = value;
    else if (key == "Pss:" && in >> value >> unit)
      m.pss_kb = value;
    else
      in.ignore(1 << 16, '\n');
  }
  return m;
}

Composition composition_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  Composition c;
  enum class Kind { other, anon, jit, brk, shared, file } kind = Kind::other;
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    // A field line has its colon before the first space and no '-' before it. "Rss:   4 kB"
    // qualifies. A header such as "7f00-7f10 r-xp … fd:01 …" does not, since its range puts a '-'
    // ahead of the colon in the device.
    bool field = colon != std::string::npos && colon < line.find(' ') && line.find('-') > colon;
    if (!field) {
      // A mapping's header: "start-end perms offset dev inode [name]".
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, name;
      header >> range >> perms >> offset >> dev >> inode;
      std::getline(header >> std::ws, name);
      // An unnamed mapping is anonymous memory, counted as jit when it is executable.
      if (name.empty())
        kind = perms.find('x') != std::string::npos ? Kind::jit : Kind::anon;
      else if (name == "[heap]")
        kind = Kind::brk;
      else if (name.starts_with("/memfd:") || name.starts_with("/dev/shm/"))
        kind = Kind::shared;
      else if (name.starts_with("/"))
        kind = Kind::file;
      else
        kind = name.starts_with("[stack") ? Kind::anon : Kind::other;
      continue;
    }
    std::string key = line.substr(0, colon);
    // atol skips the blanks after the colon and stops at " kB".
    long kb = std::atol(line.c_str() + colon + 1);
    // Pss adds up over every mapping, Rss only for files and shared memory, and Private_Dirty for
    // the private total and the anonymous kinds.
    if (key == "Pss") {
      c.pss += kb;
      if (kind == Kind::file) c.file_pss += kb;
    } else if (key == "Rss") {
      if (kind == Kind::file) c.file_rss += kb;
      if (kind == Kind::shared) c.shared_memory += kb;
    } else if (key == "Private_Dirty") {
      c.private_kb += kb;
      if (kind == Kind::anon) c.anon += kb;
      if (kind == Kind::jit) c.jit += kb;
      if (kind == Kind::brk) c.brk += kb;
    }
  }
  return c;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return fmt::format("{:.1f} {:.1f} {:.1f}", one, five, fifteen);
}

Threads threads_of(pid_t pid) {
  Threads found;
  add_threads(pid, found);
  return found;
}

Threads descendant_threads(pid_t root) {
  Threads found;
  // descendants leaves out root, so root's own threads are not included.
  for (pid_t child : descendants(root)) add_threads(child, found);
  return found;
}

Sched between(const Threads& before, const Threads& after) {
  Sched total;
  for (const auto& [tid, now] : after) {
    auto then = before.find(tid);
    // A thread absent from the earlier reading is measured from zero.
    ThreadSched start = then == before.end() ? ThreadSched{} : then->second;
    total.cpu_ns += now.cpu_ns - start.cpu_ns;
    total.wakes += now.wakes - start.wakes;
    total.preempted += now.preempted - start.preempted;
    // Threads that share a name add into one entry.
    if (now.wakes > start.wakes) total.wakes_by_name[now.name] += now.wakes - start.wakes;
  }
  return total;
}

}  // namespace testkit

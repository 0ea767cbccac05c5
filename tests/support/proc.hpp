#pragma once
// What /proc says about a process: its state and parent, its children and descendants, how many
// descriptors and threads it has, its memory and what that memory is made of, and the time its
// threads spent on a CPU.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testkit {

// Fields of /proc/PID/stat after the command name (index 0 is the state, 1 the parent); empty
// when the process is gone.
std::vector<std::string> stat_fields(pid_t pid);

// The command name of the process (/proc/PID/comm).
std::string command_name(pid_t pid);

// The direct children of pid, with their states ("Z" for a zombie).
std::map<pid_t, std::string> children_of(pid_t pid);

// Every process below pid.
std::vector<pid_t> descendants(pid_t root);

// The live WebKit web processes (by their command name) among pid's direct children, oldest first.
std::vector<pid_t> web_processes(pid_t parent);

// How many entries the folder has (0 when it cannot be read): /proc/PID/fd, /proc/PID/task...
std::size_t entries(const std::filesystem::path& folder);

// How many threads of the process bear this name (/proc/PID/task/*/comm; a name is kept to its
// first 15 bytes there).
std::size_t threads_named(pid_t pid, const std::string& name);

// A process's memory in kB, from /proc/PID/smaps_rollup; zeros when the process is gone.
struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
};
Memory memory_of(pid_t pid);

// What a process's memory is made of, by kind of mapping, from /proc/PID/smaps (kB). Its private
// dirty pages are its own whatever else runs. PSS also counts a share of every page it has in
// common with other processes (its libraries above all), and a library page that no other
// process maps counts as private (clean): both move with what else the machine runs, so the same
// web process reads 40 or 95 MB of library PSS as other WebKit programs come and go.
struct Composition {
  long pss = 0;
  long private_kb = 0;              // private dirty pages of every kind (libraries' too: their relocations)
  long anon = 0;                    // private anonymous memory: the allocators' heaps, the JavaScript heap, stacks
  long jit = 0;                     // anonymous and executable: compiled JavaScript
  long brk = 0;                     // the C library's main heap
  long shared_memory = 0;           // memfd and /dev/shm (rendered frames handed to the tray), resident
  long file_pss = 0, file_rss = 0;  // mapped files: libraries, fonts, ICU data
};
Composition composition_of(pid_t pid);

// The machine's load average over the last minute, five and fifteen minutes: "0.4 0.3 0.2".
std::string load_average();

// Time on a CPU (nanoseconds) of each thread (by thread id) of a process, from
// /proc/PID/task/*/schedstat: precise where clock ticks round a quiet minute to 0; and how often
// it woke (went to sleep and was woken: its voluntary switches) and how often other work took
// its CPU while it ran (involuntary switches: the machine's load, not the program's doing).
struct ThreadSched {
  std::string name;
  double cpu_ns = 0, wakes = 0, preempted = 0;
};
using Threads = std::map<pid_t, ThreadSched>;

// The threads of the process; of every process below it.
Threads threads_of(pid_t pid);
Threads descendant_threads(pid_t root);

// What the threads did between two readings: a thread started meanwhile counts from zero; one
// that ended meanwhile drops out with its last stretch (threads that come and go are short).
struct Sched {
  double cpu_ns = 0;
  double wakes = 0;
  double preempted = 0;
  std::map<std::string, double> wakes_by_name;  // by thread name
};
Sched between(const Threads& before, const Threads& after);

}  // namespace testkit

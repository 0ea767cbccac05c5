// Starting programs detached: no arguments, null streams, own process group, no inherited
// descriptors, not a child of the tray.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "testkit.hpp"
#include "tray/launch.hpp"

namespace {

using namespace std::chrono_literals;

// The record appears whole: the script writes it aside and moves it in place.
bool wait_for(const std::filesystem::path& file) {
  // Polls up to 500 times, 10 ms apart, which is about five seconds. The final exists call decides
  // the result, so a file that appears during the last sleep still counts.
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(file);
}

// A program that writes down how it was started, then lingers a little.
std::filesystem::path recorder(const testkit::TempDir& dir) {
  auto script = dir / "recorder";
  // $# counts the arguments, and readlink on /proc/$$/fd shows where each stream points. The grep
  // counts open descriptors that name leaked-file. The record is written to a .tmp file and then
  // moved, so wait_for never sees half of it.
  testkit::write_file(script, fmt::format(R"(#!/bin/sh
out='{}'
args=$#
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
leaks=$(ls -l /proc/$$/fd | grep -c 'leaked-file')
pgid=$(ps -o pgid= -p $$ | tr -d ' ')
ppid=$(ps -o ppid= -p $$ | tr -d ' ')
printf 'args=%s\npid=%s\npgid=%s\nppid=%s\nstdin=%s\nstdout=%s\nstderr=%s\nleaks=%s\n' \
  "$args" "$$" "$pgid" "$ppid" "$stdin" "$stdout" "$stderr" "$leaks" > "$out.tmp"
mv "$out.tmp" "$out"
sleep 0.3
)",
                                          (dir / "record").string()));
  // owner_all gives the owner read, write and execute; without execute the launch fails as it does
  // for "plain" below.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// Returns the text after the first "name=" up to the next newline (or to the end). It returns an
// empty string when the name is absent. Only the first match counts, so "pid" finds its own line
// only because that line comes before "ppid".
std::string field(const std::string& record, const std::string& name) {
  auto start = record.find(name + "=");
  if (start == std::string::npos) return "";
  start += name.size() + 1;
  return record.substr(start, record.find('\n', start) - start);
}

TEST(Launch, DetachedProgramRunsOnItsOwn) {
  testkit::TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the program.
  testkit::write_file(dir / "leaked-file", "");
  // The file is opened without O_CLOEXEC, so the descriptor would survive exec unless detached
  // closes it; the script counts it under leaks.
  int leaky = ::open((dir / "leaked-file").c_str(), O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto started = plasketon_tray::launch::detached(recorder(dir));
  ::close(leaky);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  auto record_file = dir / "record";
  ASSERT_TRUE(wait_for(record_file));
  auto record = testkit::read_file(record_file);
  EXPECT_EQ(field(record, "args"), "0");
  // A pgid equal to the pid means the program leads a process group of its own.
  EXPECT_EQ(field(record, "pgid"), field(record, "pid")) << record;
  // The program's parent is not this process, so the tray does not hold it as a direct child.
  EXPECT_NE(field(record, "ppid"), std::to_string(::getpid())) << record;
  EXPECT_EQ(field(record, "stdin"), "/dev/null");
  EXPECT_EQ(field(record, "stdout"), "/dev/null");
  EXPECT_EQ(field(record, "stderr"), "/dev/null");
  EXPECT_EQ(field(record, "leaks"), "0");
  // Nothing was left for us to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Launch, FailuresCarryTheSystemsError) {
  testkit::TempDir dir;
  testkit::write_file(dir / "plain", "#!/bin/sh\n");
  // A missing path gives ENOENT, and a script written without its execute bit gives EACCES. A bare
  // name found nowhere on PATH also gives ENOENT.
  const std::pair<std::filesystem::path, std::errc> cases[] = {
      {dir / "missing", std::errc::no_such_file_or_directory},
      {dir / "plain", std::errc::permission_denied},
      {"plasketon-no-such-program-here", std::errc::no_such_file_or_directory},
  };
  for (const auto& [program, error] : cases) {
    auto started = plasketon_tray::launch::detached(program);
    ASSERT_FALSE(started.has_value()) << program;
    EXPECT_EQ(started.error(), error) << program << ": " << started.error().message();
  }
  // The message is the system's text for the error code.
  EXPECT_EQ(plasketon_tray::launch::detached(dir / "missing").error().message(), "No such file or directory");
}

TEST(Launch, BareNamesAreLookedUpOnThePath) {
  testkit::TempDir dir;
  auto script = recorder(dir);
  // The temporary folder comes first on PATH, so the bare name "recorder" resolves to the script
  // written there.
  testkit::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(plasketon_tray::launch::detached("recorder").has_value());
  ASSERT_TRUE(wait_for(dir / "record"));
  EXPECT_EQ(field(testkit::read_file(dir / "record"), "args"), "0");
}

}  // namespace

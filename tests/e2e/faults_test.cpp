// Faults the real tray meets on a user's machine: its preferences file cannot be written (a
// file-size limit, a read-only folder), and the desktop app's files it reads are damaged (huge,
// nested too deep, not UTF-8, binary). The tray reports what it must, keeps the old file whole,
// falls back to its defaults and runs on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "permissions.hpp"
#include "tray_process.hpp"

namespace {

using namespace testkit;

const std::vector<std::string> kNeutralLines = {"Cortex: Notes", "No cortex chosen for agents",
                                                "MCP server: Not running", "Connected: None"};

const std::vector<std::string> kOneSessionLines = {"Cortex: Notes", "No cortex chosen for agents",
                                                   "MCP server: Not running", "Connected: Claude Code"};

std::string joined(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, " | ")); }

// ---- "tray-settings.json" cannot be written --------------------------------------------------

struct WriteFault {
  const char* name;
  std::function<void(TrayProcess&)> break_it;  // applied once the menu is up
  std::function<void(TrayProcess&)> repair;
  std::string cause;  // the operating system's text in the message
};

// Sets the file-size limit of a running process (bytes; -1 for none), as `ulimit -f` would have.
void limit_file_size(pid_t pid, long bytes) {
  // Only the soft limit moves, so it can be lifted again without privileges.
  std::string value = bytes < 0 ? "unlimited" : std::to_string(bytes);
  testkit::Process prlimit(
      {.argv = {"/usr/bin/prlimit", "--pid", std::to_string(pid), fmt::format("--fsize={}:", value)}});
  auto done = prlimit.wait(10s);
  ASSERT_TRUE(done && done->status == 0) << (done ? done->err : "prlimit hangs");
}

class PrefsWriteFault : public ::testing::TestWithParam<WriteFault> {};

TEST_P(PrefsWriteFault, OldFileStaysWholeTheErrorIsReportedAndTheTrayRunsOn) {
  const auto& fault = GetParam();
  // The stored value: the overlay off, so no webview is involved.
  const std::string old_text = "{\n  \"overlay\": false\n}";
  // Standard error through a pipe, as a desktop session's journal takes it: the limit set below
  // applies to the tray's files, not to the test's capture file. Root runs the tray without its
  // power over file permissions, so a read-only folder stops it as it stops a user.
  auto wrapper = permissions_bind_wrapper();
  for (const char* arg : {"/bin/bash", "-c", "exec \"$0\" 2> >(exec cat >&2)"}) wrapper.push_back(arg);
  TrayProcess tray(
      {.prepare = [&](TrayProcess& t) { testkit::write_file(t.config() / "tray-settings.json", old_text); },
       .wrapper = wrapper});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  ASSERT_TRUE(eventually([&] { return tray.lines() == kNeutralLines; })) << joined(tray.lines());
  EXPECT_EQ(tray.overlay_checked(), 0);
  fault.break_it(tray);

  ASSERT_TRUE(tray.click("Show overlay"));
  const auto expected = fmt::format("plasketon-tray: couldn't save the overlay setting: couldn't write {}: {}\n",
                                    (tray.config() / "tray-settings.json").string(), fault.cause);
  EXPECT_TRUE(eventually([&] { return tray.err().find(expected) != std::string::npos || !tray.running(); }))
      << tray.err();
  ASSERT_TRUE(tray.running()) << "the tray ended: " << tray.err();
  EXPECT_EQ(tray.own_err(), expected);
  // The mark follows the click; the file keeps its old text, and no temporary file is left.
  EXPECT_TRUE(eventually([&] { return tray.overlay_checked() == 1; }, 3s));
  EXPECT_EQ(testkit::read_file(tray.config() / "tray-settings.json"), old_text);
  if (fault.repair) fault.repair(tray);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tray.config())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"tray-settings.json", "tray.lock"}));

  // The menu still answers and its lines still refresh: an agent session comes and goes.
  write_presence(tray.data() / "run", 4242, "claude-code");
  EXPECT_TRUE(eventually([&] { return tray.lines() == kOneSessionLines; })) << joined(tray.lines());
  fs::remove(tray.data() / "run" / "4242.json");
  EXPECT_TRUE(eventually([&] { return tray.lines() == kNeutralLines; })) << joined(tray.lines());
  EXPECT_TRUE(tray.running());

  // Once the fault is gone, the next click flips the stored value (the tray keeps no copy), which
  // then agrees with the mark again.
  if (fault.repair) {
    ASSERT_TRUE(tray.click("Show overlay"));
    EXPECT_TRUE(eventually(
        [&] { return testkit::read_file(tray.config() / "tray-settings.json") == "{\n  \"overlay\": true\n}"; }, 3s))
        << testkit::read_file(tray.config() / "tray-settings.json");
    EXPECT_EQ(tray.overlay_checked(), 1);
    EXPECT_EQ(tray.own_err(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PrefsWriteFault,
                         ::testing::Values(
                             // The running tray may write files of 16 bytes at most: less than the new file's 21.
                             WriteFault{.name = "FileSizeLimit",
                                        .break_it = [](TrayProcess& t) { limit_file_size(t.pid(), 16); },
                                        .repair = [](TrayProcess& t) { limit_file_size(t.pid(), -1); },
                                        .cause = "File too large"},
                             WriteFault{.name = "ReadOnlyFolder",
                                        .break_it = [](TrayProcess& t) { ::chmod(t.config().c_str(), 0555); },
                                        .repair = [](TrayProcess& t) { ::chmod(t.config().c_str(), 0755); },
                                        .cause = "Permission denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started under a limit too small for the tray icon's image: a fatal start with its message, not a
// death by signal.
TEST(PrefsWriteFaultAtStart, AFileSizeLimitBelowTheIconEndsTheStartWithAMessage) {
  testkit::TempDir dir;
  testkit::Process tray({.argv = {"/usr/bin/prlimit", "--fsize=512:512", "--", tray_program()},
                         .env = {{"PLASKETON_CONFIG_DIR", dir.path().string()},
                                 {"PLASKETON_DATA_DIR", (dir / "data").string()},
                                 {"GDK_BACKEND", "x11"}}});
  auto done = tray.wait(30s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->signal, 0) << "ended by a signal";
  EXPECT_EQ(done->status, 101);
  EXPECT_NE(done->err.find("Failed to setup app: "), std::string::npos) << done->err;
  EXPECT_NE(done->err.find("File too large"), std::string::npos) << done->err;
}

// ---- damaged files of the desktop app ----------------------------------------------------------

struct Damage {
  const char* name;
  std::function<std::string()> text;
};

std::string huge() {
  // 4 MB of a JSON array of zeros that never ends.
  std::string text = "[";
  text.reserve(4 << 20);
  while (text.size() < (4 << 20)) text += "0,";
  return text + "0";
}

std::string nested() {
  // Far deeper than any reader allows, and well-formed.
  return std::string(200000, '[') + std::string(200000, ']');
}

std::string not_utf8() {
  return "{\"cortex\":\"/tmp/\xff\xfe\",\"enabled\":true,\"overlay\":false,\"url\":\"http://127.0.0.1:1/\xc3\x28\","
         "\"token\":\"\x80\",\"pid\":1,\"version\":\"0.9.1\",\"app\":\"\xed\xa0\x80\",\"tray\":\"/x\"}";
}

std::string binary() {
  std::string text;
  for (int round = 0; round < 64; ++round) {
    for (int byte = 0; byte < 256; ++byte) text.push_back(static_cast<char>((byte * 37 + round) & 0xff));
  }
  return text;
}

class DamagedFiles : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override { x.start_window_manager(); }
  testkit::XServer x;
};

// Every JSON file the tray reads holds the damage; the quick window (which reads the cortex's
// ".plasketon/notes.json") is opened too.
TEST_P(DamagedFiles, GiveTheDefaultsAndNoCrash) {
  const std::string damage = GetParam().text();
  TrayProcess tray({.prepare =
                        [&](TrayProcess& t) {
                          for (const char* name :
                               {"tray-settings.json", "tray.json", "agents.json", "theme.json", "settings.json"}) {
                            testkit::write_file(t.config() / name, damage);
                          }
                          testkit::write_file(t.data() / "server.json", damage);
                          fs::create_directories(t.data() / "run");
                          testkit::write_file(t.data() / "run" / "4242.json", damage);
                          fs::create_directories(t.cortex() / ".plasketon");
                          testkit::write_file(t.cortex() / ".plasketon" / "notes.json", damage);
                        },
                    .x = &x});
  ASSERT_TRUE(tray.menu_up()) << tray.err();
  // Commands on the main thread read the huge files whole, so the menu may not answer for a while.
  EXPECT_TRUE(eventually([&] { return tray.lines() == kNeutralLines; }, 30s)) << joined(tray.lines());
  EXPECT_TRUE(eventually([&] { return tray.overlay_checked() == 1; }, 30s))
      << "an unreadable preference shows the overlay";
  // The unusable presence file is deleted; the desktop app's own files are only read.
  EXPECT_TRUE(eventually([&] { return !fs::exists(tray.data() / "run" / "4242.json"); }, 5s));
  EXPECT_EQ(testkit::read_file(tray.config() / "theme.json"), damage);
  EXPECT_EQ(testkit::read_file(tray.data() / "server.json"), damage);

  // The quick window comes up and its page reads the note settings.
  ReadWatch settings_read(tray.cortex() / ".plasketon" / "notes.json");
  x.key("ctrl+alt+n");
  EXPECT_TRUE(eventually(
      [&] {
        auto out = x.capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quick note$"});
        return !out.empty();
      },
      30s))
      << tray.err();
  EXPECT_TRUE(settings_read.wait(30s)) << "the page never loaded its context\n" << tray.err();
  ASSERT_TRUE(tray.running()) << tray.err();
  EXPECT_TRUE(eventually([&] { return tray.lines() == kNeutralLines; }, 30s)) << joined(tray.lines());
  EXPECT_EQ(tray.err().find("panicked"), std::string::npos) << tray.err();
  EXPECT_EQ(tray.err().find("fatal"), std::string::npos) << tray.err();
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedFiles,
                         ::testing::Values(Damage{"Huge", huge}, Damage{"DeeplyNested", nested},
                                           Damage{"NotUtf8", not_utf8}, Damage{"Binary", binary}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

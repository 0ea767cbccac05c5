// The quick page's note commands against the minimal engine as a real process, on real files.
#include "tray/quick_notes.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "../agents/engine.hpp"
#include "core/note.hpp"
#include "core/paths.hpp"
#include "shell/commands.hpp"
#include "shell/threads.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plasketon_tray::quick;
using Json = plasketon_shell::Reply::value_type;

// Counts POST /api lines in the engine's log, that is the requests it received; zero proves a
// refusal came before the engine was asked.
int requests(const std::string& log) { return agents_test::count_lines(log, "POST /api"); }

// Lays out config, data and a cortex whose name holds a space, writes settings naming the cortex,
// and points both Plasketon variables at these folders for the test's length. Members are built in
// declaration order, so dir exists before the paths and the environment are set; the folders
// themselves are made in the constructor body, after all of them.
class QuickNotes : public ::testing::Test {
 protected:
  QuickNotes() {
    fs::create_directories(config);
    fs::create_directories(cortex);
    testkit::write_file(config / "settings.json", nlohmann::json{{"cortex", cortex.string()}}.dump());
  }
  testkit::TempDir dir;
  fs::path config = dir / "config";
  fs::path data = dir / "data";
  fs::path cortex = dir / "My Notes";
  testkit::ScopedEnv config_env{"PLASKETON_CONFIG_DIR", config.string()};
  testkit::ScopedEnv data_env{"PLASKETON_DATA_DIR", data.string()};
};

TEST_F(QuickNotes, CreateThenReadWhatTheEngineWroteThenWrite) {
  agents_test::Engine engine(data);
  // The padded title is trimmed to give Plan.md at the cortex root, since the folder is empty.
  auto created = quick_create("", "  Plan  ", "first line\n");
  ASSERT_TRUE(created.has_value()) << created.error();
  std::string path = created->get<std::string>();
  EXPECT_EQ(path, "Plan.md");

  // Read returns the whole file as the engine wrote it: front matter with a title and an id ahead
  // of the body given at creation.
  auto read = quick_read(path);
  ASSERT_TRUE(read.has_value()) << read.error();
  std::string text = read->get<std::string>();
  EXPECT_EQ(text, testkit::read_file(cortex / path));
  auto front = plasketon_core::note::split(text);
  ASSERT_TRUE(front.front_text.has_value());
  EXPECT_NE(front.front_text->find("title: Plan"), std::string_view::npos);
  EXPECT_NE(front.front_text->find("id: "), std::string_view::npos);
  EXPECT_TRUE(front.body_text.ends_with("first line\n")) << text;

  // Write replaces the whole text, front matter included; success is a null reply.
  ASSERT_EQ(quick_write(path, "rewritten\n"), plasketon_shell::Reply(nullptr));
  EXPECT_EQ(testkit::read_file(cortex / path), "rewritten\n");

  // A blank title gives "Untitled"; a folder inside the cortex is used as given.
  EXPECT_EQ(quick_create("", "   ", "").value(), "Untitled.md");
  EXPECT_EQ(quick_create("Inbox", "x", "").value(), "Inbox/x.md");
  EXPECT_TRUE(fs::is_regular_file(cortex / "Inbox/x.md"));
}

TEST_F(QuickNotes, ReadOfAMissingNoteIsNull) {
  agents_test::Engine engine(data);
  // A note the engine doesn't have reads as null, not as an error.
  EXPECT_EQ(quick_read("Nowhere/none.md"), plasketon_shell::Reply(nullptr));
}

TEST_F(QuickNotes, AppendCreatesAMissingDailyNoteWithNewStampsThenAddsItems) {
  agents_test::Engine engine(data);
  const std::string daily = "Daily/2024-05-01.md";
  // The template's front matter gains id, created and updated stamps; trailing spaces of the entry
  // are dropped, so "- first  \n" lands as "- first\n".
  ASSERT_EQ(quick_append(daily, "---\ntags: [daily]\n---\n", "- first  \n"), plasketon_shell::Reply(nullptr));
  std::string text = testkit::read_file(cortex / daily);
  auto parts = plasketon_core::note::split(text);
  ASSERT_TRUE(parts.front_text.has_value()) << text;
  for (auto key : {"tags: [daily]", "id: ", "created: ", "updated: "}) {
    EXPECT_NE(parts.front_text->find(key), std::string_view::npos) << key << " in " << text;
  }
  // The closing fence, two line feeds, the item and one line feed.
  EXPECT_TRUE(text.ends_with("\n---\n\n- first\n")) << text;

  // The note now exists, so the template is ignored, and after a list item the next entry follows
  // on the very next line.
  ASSERT_EQ(quick_append(daily, "unused", "- second"), plasketon_shell::Reply(nullptr));
  EXPECT_TRUE(testkit::read_file(cortex / daily).ends_with("\n---\n\n- first\n- second\n"));
  // The stamps are not renewed once the note exists.
  EXPECT_TRUE(testkit::read_file(cortex / daily).starts_with(std::string(text, 0, text.find("\n---\n"))));
}

// Every note command reads the settings that name the cortex once: the note path is checked
// against the cortex that its engine client then names.
TEST_F(QuickNotes, ACommandReadsTheCortexOnce) {
  // The engine reads the settings too, at every request: its own copy, so that only the tray's
  // reads are counted.
  fs::create_directories(dir / "engine config");
  fs::copy_file(config / "settings.json", dir / "engine config" / "settings.json");
  agents_test::Engine engine(data, {{"PLASKETON_CONFIG_DIR", (dir / "engine config").string()}});
  // After each of the four commands exactly one read is expected, so reads() counts from its
  // previous call.
  testkit::ReadWatch settings(config / "settings.json");
  struct Case {
    const char* command;
    std::function<plasketon_shell::Reply()> run;
  };
  for (const auto& [command, run] : std::vector<Case>{
           {"quick_write", [] { return quick_write("once.md", "x\n"); }},
           {"quick_read", [] { return quick_read("once.md"); }},
           {"quick_append", [] { return quick_append("once.md", "", "- y"); }},
           {"quick_create", [] { return quick_create("", "Once", "z"); }},
       }) {
    auto reply = run();
    ASSERT_TRUE(reply.has_value()) << command << ": " << reply.error();
    EXPECT_EQ(settings.reads(), 1u) << command;
  }
}

// Appends to one note on parallel task workers, each read answered late by the engine: every
// entry is kept, and so is a whole-note save made among them.
TEST_F(QuickNotes, ChangesOfOneNoteOnParallelWorkersAreAllKept) {
  // Every read is held 300 ms, so all seven appends are in flight together; an append that read
  // the text before another saved would drop that entry.
  agents_test::Engine engine(data, {{"PLASKETON_ENGINE_TEST_READ_DELAY_MS", "300"}});
  // The heading isn't a list item, so the first entry to land follows a blank line while later
  // ones follow directly, which is what the starts_with check below expects.
  ASSERT_EQ(quick_write("Daily/today.md", "# Today\n"), plasketon_shell::Reply(nullptr));
  constexpr int kEntries = 6;
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<plasketon_shell::Reply> replies;
  // Each worker hands its reply over under the mutex and wakes the waiting test, which counts
  // replies rather than joining threads.
  auto done = [&](plasketon_shell::Reply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
    finished.notify_all();
  };
  // Each on a thread of its own, all at once; joined before what they use goes.
  plasketon_shell::ThreadSet workers;
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(workers.start("", [&, i] { done(quick_append("Daily/today.md", "", fmt::format("- entry {}", i))); }));
  }
  // Daily/./today.md spells the same file another way; its entry must survive alongside the
  // others, so the two spellings have to count as one note.
  ASSERT_TRUE(workers.start("", [&] { done(quick_append("Daily/./today.md", "", "- entry by another name")); }));
  std::unique_lock lock(mutex);
  // Up to 60 s for all seven replies; the engine's log is printed if they never come.
  ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(60), [&] { return replies.size() == kEntries + 1; }))
      << engine.log();
  for (const auto& reply : replies) EXPECT_EQ(reply, plasketon_shell::Reply(nullptr));
  const auto text = testkit::read_file(cortex / "Daily/today.md");
  EXPECT_TRUE(text.starts_with("# Today\n\n- entry ")) << text;
  for (int i = 0; i < kEntries; ++i) EXPECT_NE(text.find(fmt::format("- entry {}\n", i)), std::string::npos) << text;
  EXPECT_NE(text.find("- entry by another name\n"), std::string::npos) << text;
}

// appended() trims trailing whitespace, Unicode spaces and separators included, from both the note
// and the entry, then joins them with one line feed when the note's last line is a -, * or + item,
// indented or not, and with a blank line otherwise; "-word", "1. numbered" and a lone "-" are not
// items. Example: "# Heading\n\n\n" trims to "# Heading", not an item, so the result is "#
// Heading\n\n- item\n". An empty note gives the entry alone; a blank entry still adds the blank
// line and a line feed.
TEST(QuickAppend, SeparatorFollowsTheBodysLastLine) {
  struct Case {
    std::string current, entry, want;
  };
  for (const auto& [current, entry, want] : std::vector<Case>{
           {"# Heading\n\n\n", "- item", "# Heading\n\n- item\n"},
           {"intro\n  - indented item\n", "- next", "intro\n  - indented item\n- next\n"},
           {"* star", "x", "* star\nx\n"},
           {"+ plus\t \n", "x", "+ plus\nx\n"},
           {"-word", "x", "-word\n\nx\n"},
           {"1. numbered", "x", "1. numbered\n\nx\n"},
           {"-", "x", "-\n\nx\n"},
           {"", "  entry \n\n", "  entry\n"},
           {"text", "   ", "text\n\n\n"},
           {"text\u3000\u00a0", "x\u2028", "text\n\nx\n"},
       }) {
    EXPECT_EQ(appended(current, entry), want) << "current: " << current << " entry: " << entry;
  }
}

TEST_F(QuickNotes, AStoppedEngineIsStartedAndUsed) {
  // No engine runs; the one on the search path is started (nothing named plasketon sits
  // beside the test program).
  testkit::ScopedEnv path("PATH", (testkit::build_dir() / "minimal-engine").string() + ":/usr/bin:/bin");
  agents_test::Reaper reaper;
  auto written = quick_write("started.md", "hello\n");
  auto endpoint = agents_test::wait_endpoint(data);
  // The engine's pid is handed to the reaper before the assertions, so the engine is stopped even
  // when an assertion below ends the test early.
  if (endpoint) reaper.watch(static_cast<pid_t>(endpoint->pid));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(testkit::read_file(cortex / "started.md"), "hello\n");
  // host.log in this test's data folder shows the started engine used that folder.
  EXPECT_TRUE(fs::exists(data / "host.log"));
}

TEST_F(QuickNotes, AnEngineThatCannotBeStartedIsNamedOnStandardError) {
  // No desktop app installed: nothing named plasketon beside the test program or on the search
  // path. The page gets the client's text; why the start failed goes to standard error.
  for (const char* installed : {"/usr/bin/plasketon", "/bin/plasketon"}) {
    if (fs::exists(installed)) GTEST_SKIP() << "a plasketon program is installed: " << installed;
  }
  testkit::ScopedEnv path("PATH", "/usr/bin:/bin");
  testing::internal::CaptureStderr();
  auto written = quick_write("a.md", "x");
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Couldn't save a.md: couldn't reach Plasketon's engine: no host is running");
  EXPECT_EQ(said, "plasketon-tray: couldn't start plasketon: No such file or directory\n");
  // Nothing was written, so a failed start leaves no empty note behind.
  EXPECT_FALSE(fs::exists(cortex / "a.md"));
}

TEST_F(QuickNotes, PathsOutsideTheCortexAreRefusedBeforeTheEngine) {
  agents_test::Engine engine(data);
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", cortex / "Away");
  // Cases: a parent escape, .. inside the path, an absolute path, the cortex's own absolute path,
  // a non-.md name, .MD in upper case, the empty path and a folder link pointing outside.
  for (std::string path : std::vector<std::string>{"../escape.md", "a/../b.md", "/etc/passwd.md",
                                                   cortex.string() + "/a.md", "a.txt", "a.MD", "", "Away/secret.md"}) {
    std::string want = path + " isn't a note in the cortex";
    EXPECT_EQ(quick_read(path), plasketon_shell::Reply(std::unexpected(want))) << path;
    EXPECT_EQ(quick_write(path, "x"), plasketon_shell::Reply(std::unexpected(want))) << path;
    EXPECT_EQ(quick_append(path, "", "x"), plasketon_shell::Reply(std::unexpected(want))) << path;
  }
  // quick_create checks its folder with x.md appended, so the refusal names that path and not the
  // title.
  EXPECT_EQ(quick_create("../out", "t", ""),
            plasketon_shell::Reply(std::unexpected("../out/x.md isn't a note in the cortex")));
  EXPECT_EQ(quick_create("Away", "t", ""),
            plasketon_shell::Reply(std::unexpected("Away/x.md isn't a note in the cortex")));
  // No request reached the engine and the linked folder outside stayed empty, so every refusal
  // came first.
  EXPECT_EQ(requests(engine.log()), 0) << engine.log();
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(QuickNotes, DanglingLinksOutOfTheCortexAreRefusedBeforeTheEngine) {
  agents_test::Engine engine(data);
  fs::create_directories(dir / "outside");
  // The link's target does not exist yet; it is still refused, since a write through it would
  // create the file outside the cortex.
  fs::create_symlink(dir / "outside/new.md", cortex / "away.md");
  const std::string want = "away.md isn't a note in the cortex";
  EXPECT_EQ(quick_write("away.md", "x"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(quick_append("away.md", "", "x"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(quick_read("away.md"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(requests(engine.log()), 0) << engine.log();
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(QuickNotes, APathTheCheckCannotResolveGoesToTheEngine) {
  // A name longer than the system allows is no escape: the engine answers it, in its words.
  agents_test::Engine engine(data);
  // Longer than the 255 bytes a name may have on common Linux file systems, so the check can't
  // resolve the path and passes it on.
  const std::string name = std::string(300, 'n') + ".md";
  auto written = quick_write(name, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), fmt::format("Couldn't save {}: couldn't write {}: File name too long", name, name));
  EXPECT_EQ(quick_read(name), plasketon_shell::Reply(nullptr));  // the engine has no such note
  EXPECT_EQ(requests(engine.log()), 2) << engine.log();
}

TEST_F(QuickNotes, EngineFailuresNameTheNote) {
  // Five injected 500 replies carrying boom; each command's error starts with words naming the
  // note or the action, and keeps the engine's text.
  agents_test::Engine engine(data, {{"PLASKETON_ENGINE_TEST_FAIL", "500:boom|500:boom|500:boom|500:boom|500:boom"}});
  auto failed = [](const plasketon_shell::Reply& reply, const std::string& prefix) {
    return !reply && reply.error().starts_with(prefix) && reply.error().find("boom") != std::string::npos;
  };
  EXPECT_TRUE(failed(quick_read("a.md"), "Couldn't read a.md: "));
  EXPECT_TRUE(failed(quick_write("a.md", "x"), "Couldn't save a.md: "));
  EXPECT_TRUE(failed(quick_append("a.md", "", "x"), "Couldn't save to a.md: "));
  EXPECT_TRUE(failed(quick_create("", "t", ""), "Couldn't create the note: "));
}

TEST_F(QuickNotes, ContextPassesTheNoteSettingsThrough) {
  auto context = quick_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ((*context)["cortex"], cortex.string());
  EXPECT_TRUE((*context)["notes"].is_null());
  // With no notes.json the context is the cortex and a null notes value, in that key order.
  EXPECT_EQ(context->dump(), Json({{"cortex", cortex.string()}, {"notes", nullptr}}).dump());

  fs::create_directories(cortex / ".plasketon");
  struct Case {
    std::string file;
    Json notes;
  };
  // Whatever JSON notes.json holds, an array included, is passed through unchanged; a blank or
  // unparsable file gives null.
  for (const auto& [file, notes] : std::vector<Case>{{R"({"dailyFolder":"Daily","newNote":{"dir":""}})",
                                                      Json::parse(R"({"dailyFolder":"Daily","newNote":{"dir":""}})")},
                                                     {"[1, 2]", Json::array({1, 2})},
                                                     {"   \n", nullptr},
                                                     {"{not json", nullptr}}) {
    testkit::write_file(cortex / ".plasketon/notes.json", file);
    EXPECT_EQ(quick_context().value()["notes"], notes) << file;
  }
}

TEST(QuickNotesWithoutDataFolder, EngineCommandsSayWhyAndContextStillWorks) {
  testkit::TempDir dir;
  testkit::ScopedEnv config("PLASKETON_CONFIG_DIR", std::nullopt);
  testkit::ScopedEnv data("PLASKETON_DATA_DIR", std::nullopt);
  testkit::ScopedEnv xdg_config("XDG_CONFIG_HOME", std::nullopt);
  testkit::ScopedEnv xdg_data("XDG_DATA_HOME", std::nullopt);
  testkit::ScopedEnv home("HOME", "");
  testkit::ScopedEnv cortex("PLASKETON_CORTEX", (dir / "cortex").string());
  // With no home folder and none of the variables set, there is no data folder; the cortex still
  // comes from PLASKETON_CORTEX.
  plasketon_core::paths::set_home_lookup([]() -> std::optional<fs::path> { return std::nullopt; });
  const std::string want = "There's no data folder to find Plasketon's engine in.";
  EXPECT_EQ(quick_read("a.md"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(quick_write("a.md", "x"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(quick_append("a.md", "", "x"), plasketon_shell::Reply(std::unexpected(want)));
  EXPECT_EQ(quick_create("", "t", ""), plasketon_shell::Reply(std::unexpected(want)));
  auto context = quick_context();
  // The default lookup is put back before any assertion, so a failing one cannot leave later tests
  // without a home folder.
  plasketon_core::paths::set_home_lookup(&plasketon_core::paths::user_database_home);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ((*context)["cortex"], (dir / "cortex").string());
}

}  // namespace

// The tray's side of dictation: where the engine keeps its model, and the four command rows.
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "testkit.hpp"
#include "tray/dictation.hpp"

namespace td = plasketon_tray::dictation;

// With PLASKETON_DATA_DIR set, the models live under it and are not temporary, and a created
// engine agrees. With no data folder found at all, they fall back to TMPDIR/models, or to
// /tmp/models without TMPDIR, and are marked temporary.
TEST(DictationCommands, ModelsFolderIsTheDataFoldersOrTheTemporaryFolders) {
  {
    testkit::ScopedEnv data("PLASKETON_DATA_DIR", "/data/app");
    auto folder = td::models_folder();
    EXPECT_EQ(folder.path, std::filesystem::path("/data/app/models"));
    EXPECT_FALSE(folder.temporary);
    EXPECT_EQ(td::create()->models_folder(), std::filesystem::path("/data/app/models"));
  }
  // No data folder at all: no override, no XDG folder, no home.
  testkit::ScopedEnv data("PLASKETON_DATA_DIR", std::nullopt);
  testkit::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  testkit::ScopedEnv home("HOME", std::nullopt);
  // Replaces the home lookup so no home can be found once HOME is unset.
  plasketon_core::paths::set_home_lookup([]() -> std::optional<std::filesystem::path> { return std::nullopt; });
  {
    testkit::ScopedEnv tmp("TMPDIR", "/scratch");
    auto folder = td::models_folder();
    EXPECT_EQ(folder.path, std::filesystem::path("/scratch/models"));
    EXPECT_TRUE(folder.temporary);
    // A temporary models folder makes the created engine report a private folder.
    EXPECT_TRUE(td::create()->private_folder());
  }
  {
    testkit::ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(td::models_folder().path, std::filesystem::path("/tmp/models"));
  }
  plasketon_core::paths::set_home_lookup(nullptr);
}

// Status and stop run on the event loop, while start and download run on a task worker.
TEST(DictationCommands, RowsAndWhereTheyRun) {
  plasketon_shell::CommandTable table;
  td::add_commands(table);
  EXPECT_EQ(table.size(), 4u);
  struct Row {
    const char* name;
    plasketon_shell::RunsOn runs_on;
  } rows[] = {
      {"dictation_status", plasketon_shell::RunsOn::EventLoop},
      {"dictation_stop", plasketon_shell::RunsOn::EventLoop},
      {"dictation_start", plasketon_shell::RunsOn::TaskWorker},
      {"dictation_download", plasketon_shell::RunsOn::TaskWorker},
  };
  for (const auto& row : rows) {
    const auto* command = table.find(row.name);
    ASSERT_NE(command, nullptr) << row.name;
    EXPECT_EQ(command->runs_on, row.runs_on) << row.name;
  }
  // Lookup is case-sensitive: a different capital finds nothing.
  EXPECT_EQ(table.find("Dictation_status"), nullptr);
}

// The tray's command table: the fifteen names, the four the quick page answers the tray with, and
// where each runs.
#include "tray/commands.hpp"

#include <gtest/gtest.h>

using plasketon_shell::RunsOn;

TEST(CommandTable, HoldsTheNineteenCommandsEachOnItsThread) {
  auto table = plasketon_tray::commands();
  const std::pair<const char*, RunsOn> rows[] = {
      // The three that parse the desktop app's files run off the event loop.
      {"tray_theme", RunsOn::TaskWorker},         {"quick_context", RunsOn::TaskWorker},
      {"quick_list", RunsOn::TaskWorker},         {"quick_read", RunsOn::TaskWorker},
      {"quick_write", RunsOn::TaskWorker},        {"quick_append", RunsOn::TaskWorker},
      {"quick_create", RunsOn::TaskWorker},       {"quick_hide", RunsOn::EventLoop},
      {"quick_take_dictate", RunsOn::EventLoop},  {"pill_fit", RunsOn::EventLoop},
      {"pill_open", RunsOn::EventLoop},           {"dictation_status", RunsOn::EventLoop},
      {"dictation_stop", RunsOn::EventLoop},      {"dictation_start", RunsOn::TaskWorker},
      {"dictation_download", RunsOn::TaskWorker}, {"quick_take_restarted", RunsOn::EventLoop},
      {"quick_flushed", RunsOn::EventLoop},       {"quick_rested", RunsOn::EventLoop},
      {"quick_take_rest", RunsOn::EventLoop},
  };
  EXPECT_EQ(table.size(), std::size(rows));
  for (const auto& [name, runs_on] : rows) {
    const auto* row = table.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->runs_on, runs_on) << name;
  }
  EXPECT_EQ(table.find("Quick_list"), nullptr);
  EXPECT_EQ(table.find("quick_lis"), nullptr);
}

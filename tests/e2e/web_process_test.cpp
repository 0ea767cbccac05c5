// What the tray's windows cost in processes and drivers: the pill and the quick note run their
// pages in one web process, and the tray process itself loads no GL driver (its windows and
// webviews paint in software) while its web process, which needs EGL, finds its drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tray_process.hpp"
#include "xserver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WebProcesses, PillAndQuickNoteShareOneAndTheTrayLoadsNoGlDriver) {
  testkit::XServer x;
  x.start_window_manager();
  testkit::TrayProcess tray(
      {.wrapper = {"/usr/bin/env", "-u", "GDK_GL", "-u", "__EGL_VENDOR_LIBRARY_FILENAMES", "NO_AT_BRIDGE=1"}, .x = &x});
  auto visible = [&](const char* title) { return x.window(title); };
  ASSERT_TRUE(testkit::eventually([&] { return !visible("^Plasketon overlay$").empty(); }, 30s)) << tray.err();
  ASSERT_TRUE(testkit::eventually([&] { return testkit::web_processes(tray.pid()).size() == 1; }, 30s)) << tray.err();

  x.key("ctrl+alt+n");
  std::string quick;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        quick = visible("^Quick note$");
        return !quick.empty() && x.focused_window() == quick;
      },
      30s))
      << tray.err();
  // A page of its own would bring a second process within moments of its window; watch for one.
  EXPECT_FALSE(testkit::eventually([&] { return testkit::web_processes(tray.pid()).size() != 1; }, 5s))
      << testkit::web_processes(tray.pid()).size() << " web processes";

  auto maps = read_all(fmt::format("/proc/{}/maps", tray.pid()));
  for (const char* driver : {"libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa"}) {
    EXPECT_EQ(maps.find(driver), std::string::npos) << "the tray process maps " << driver;
  }
  EXPECT_EQ(tray.err().find("hardware acceleration"), std::string::npos) << tray.err();

  // The variables that kept the drivers out are gone again: the web process found its EGL driver
  // and programs the tray starts see the environment it was given.
  auto web = testkit::web_processes(tray.pid());
  ASSERT_EQ(web.size(), 1u);
  auto environment = read_all(fmt::format("/proc/{}/environ", web.front()));
  EXPECT_EQ(environment.find("GDK_GL="), std::string::npos);
  EXPECT_EQ(environment.find("__EGL_VENDOR_LIBRARY_FILENAMES="), std::string::npos);
  EXPECT_NE(read_all(fmt::format("/proc/{}/maps", web.front())).find("libEGL_mesa"), std::string::npos)
      << "the web process has no EGL driver";
}

// The names of the threads of a process.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    auto name = read_all(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(WebProcesses, TheWebContextRunsNoMemoryPressureMonitor) {
  // WebKit's monitor would wake the tray every few seconds for as long as a page is shown, and
  // its web process every 30 seconds.
  testkit::XServer x;
  x.start_window_manager();
  testkit::TrayProcess tray({.env = {{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", std::nullopt}}, .x = &x});
  ASSERT_TRUE(testkit::eventually([&] { return !x.window("^Plasketon overlay$").empty(); }, 30s)) << tray.err();
  ASSERT_TRUE(testkit::eventually([&] { return testkit::web_processes(tray.pid()).size() == 1; }, 30s)) << tray.err();
  auto names = thread_names(tray.pid());
  EXPECT_EQ(std::count(names.begin(), names.end(), "PressureMonitor"), 0) << "a memory-pressure monitor thread";
  // The switch was set only while the web context was built: the web process and programs the
  // tray starts see the environment the tray was given.
  auto environment = read_all(fmt::format("/proc/{}/environ", testkit::web_processes(tray.pid()).front()));
  EXPECT_EQ(environment.find("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), std::string::npos);
}

}  // namespace

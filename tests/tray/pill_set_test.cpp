// Showing and hiding the overlay pill in quick succession, as fast clicks on "Show overlay" do.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "main_loop.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "testkit.hpp"
#include "tray/pill.hpp"
#include "tray/tray_state.hpp"

namespace {

using namespace std::chrono_literals;

class PillSet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    plasketon_shell::Builder builder;
    builder.manage(std::make_shared<plasketon_tray::Tray>(plasketon_tray::Tray{.config_dir = dir.path()}));
    auto built = builder.build(plasketon_shell::Context{});
    ASSERT_TRUE(built.has_value()) << built.error();
    app = *built;
    testing::internal::CaptureStderr();
  }

  static std::optional<plasketon_shell::Window> pill() { return plasketon_shell::find_window("pill"); }

  static bool visible() {
    auto window = pill();
    if (!window) return false;
    auto shown = window->is_visible();
    return shown && *shown;
  }

  // What the overlay's threads do after the wished state is first seen, they do within this
  // time; nothing is left for them to do after it.
  static void settle() {
    testkit::pump_until([] { return false; }, 1500ms);
  }

  // The tray's own lines of what was written to standard error (the web engine's processes
  // write there too, of things that are not ours: an accessibility bus they can't reach).
  static std::string tray_lines(const std::string& written) {
    std::istringstream lines(written);
    std::string line, ours;
    while (std::getline(lines, line)) {
      if (line.starts_with("plasketon-tray:")) ours += line + "\n";
    }
    return ours;
  }

  plasketon_shell::App* app = nullptr;
  testkit::TempDir dir;
};

TEST_F(PillSet, ShowsInQuickSuccessionBuildOnePill) {
  for (int i = 0; i < 4; ++i) plasketon_tray::pill::set(*app, true);
  ASSERT_TRUE(testkit::pump_until([] { return pill().has_value(); }, 30s));
  settle();
  EXPECT_EQ(tray_lines(testing::internal::GetCapturedStderr()), "");
}

TEST_F(PillSet, TheLastOfQuickClicksHolds) {
  // A shown pill, then hide, show, hide at once: it ends hidden.
  plasketon_tray::pill::set(*app, true);
  ASSERT_TRUE(testkit::pump_until([] { return pill().has_value(); }, 30s));
  plasketon_tray::pill::set(*app, true);
  ASSERT_TRUE(testkit::pump_until(visible, 30s));
  for (bool show : {false, true, false}) plasketon_tray::pill::set(*app, show);
  // Hidden (a busy machine may take a while to get there), and still hidden once every
  // late show would have come.
  ASSERT_TRUE(testkit::pump_until([] { return !visible(); }, 30s));
  settle();
  EXPECT_FALSE(visible());
  // And shown again after show, hide, show.
  for (bool show : {true, false, true}) plasketon_tray::pill::set(*app, show);
  ASSERT_TRUE(testkit::pump_until(visible, 30s));
  settle();
  EXPECT_TRUE(visible());
  EXPECT_EQ(tray_lines(testing::internal::GetCapturedStderr()), "");
}

}  // namespace

// The quick window's first frames, before its page has painted: they show the colour the page
// will fill the window with (the theme's), never black or another theme's colour. Frames are read
// from the X server as fast as it gives them, from the moment the window is mapped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include <fmt/core.h>

#include "testkit.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"
#include "xsettings.hpp"
#include "xwindows.hpp"

// Last: Xlib's macros (None, Status...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pixel {
  int red, green, blue;
};

Pixel unpack(unsigned long value) {
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
          static_cast<int>(value & 0xff)};
}

int luminance(const Pixel& p) { return (p.red * 299 + p.green * 587 + p.blue * 114) / 1000; }

bool near(const Pixel& a, const Pixel& b) {
  return std::abs(a.red - b.red) <= 6 && std::abs(a.green - b.green) <= 6 && std::abs(a.blue - b.blue) <= 6;
}

class Display {
 public:
  explicit Display(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  Window find(const std::string& title) { return testkit::xwindows::find(display_, title); }

  bool viewable(Window w) { return testkit::xwindows::viewable(display_, w); }

  // Every 2nd pixel of every 2nd row of the window as it is on the screen; empty when unmapped.
  std::vector<Pixel> frame(Window w) {
    XWindowAttributes a{};
    std::vector<Pixel> pixels;
    if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return pixels;
    XImage* image = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < a.height; y += 2) {
      for (int x = 0; x < a.width; x += 2) pixels.push_back(unpack(XGetPixel(image, x, y)));
    }
    XDestroyImage(image);
    return pixels;
  }

 private:
  ::Display* display_;
};

// The tray on the server with these files in its config folder, once its menu is up: it has
// taken its shortcuts by then.
std::unique_ptr<testkit::TrayProcess> start_tray(const testkit::XServer& x,
                                                 const std::map<std::string, std::string>& files) {
  testkit::TrayOptions options;
  options.prepare = [&files](testkit::TrayProcess& t) {
    for (const auto& [name, text] : files) testkit::write_file(t.config() / name, text);
  };
  options.x = &x;
  auto tray = std::make_unique<testkit::TrayProcess>(std::move(options));
  EXPECT_TRUE(tray->menu_up()) << tray->err();
  return tray;
}

// Whether the window has the keyboard focus.
bool focused(const testkit::XServer& x, Window w) { return x.focused_window() == std::to_string(w); }

struct Look {
  const char* name;
  const char* theme;  // theme.json
  Pixel colour;       // the theme's raised surface, which fills the quick window
  Pixel page;         // the theme's page background, shown until the page has built its frame
};

class FirstFrames : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    x.start_window_manager();
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  testkit::XServer x;
};

TEST_P(FirstFrames, ShowTheThemesColourFromTheFirstFrame) {
  const Look& look = GetParam();
  // The overlay off: WebKit starts with the press, so the page takes longest to paint.
  auto tray = start_tray(x, {{"tray-settings.json", R"({"overlay":false})"}, {"theme.json", look.theme}});
  if (HasFailure()) return;
  Display d(x.display());
  ASSERT_TRUE(d.open());
  // One press: the window is made, and shown once WebKit has started, however long that takes.
  x.key("ctrl+alt+n");
  Window quick = 0;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        quick = d.find("Quick note");
        return quick != 0 && d.viewable(quick);
      },
      60s, 1ms))
      << tray->err();

  // Frames until the page has painted something besides its colour (its text and lines), or for
  // 60 s.
  int frames = 0;
  bool painted = false;
  auto mapped = Clock::now();
  auto until = Clock::now() + 60s;
  while (Clock::now() < until && !painted) {
    auto pixels = d.frame(quick);
    if (pixels.empty()) continue;
    ++frames;
    int theirs = 0, dark = 0;
    for (const auto& p : pixels) {
      if (near(p, look.colour) || near(p, look.page)) ++theirs;
      if (luminance(p) < 80) ++dark;
    }
    std::map<int, int> counts;
    for (const auto& p : pixels) ++counts[(p.red << 16) | (p.green << 8) | p.blue];
    std::vector<std::pair<int, int>> top(counts.begin(), counts.end());
    std::sort(top.begin(), top.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::string seen;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, top.size()); ++i)
      seen += fmt::format(" #{:06x}:{}", top[i].first, top[i].second);
    seen += fmt::format(" of {} at {} ms", pixels.size(),
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mapped).count());
    // Black, a dark look's colour or any other over a tenth of the window is a frame of the wrong
    // colour.
    EXPECT_LT(dark * 10, static_cast<int>(pixels.size())) << look.name << ": frame " << frames << " is black:" << seen;
    EXPECT_GT(theirs * 10, static_cast<int>(pixels.size()) * 9 - 1)
        << look.name << ": frame " << frames << " is not mostly the theme's colour:" << seen;
    painted = theirs < static_cast<int>(pixels.size());
    if (painted && counts.count((look.colour.red << 16) | (look.colour.green << 8) | look.colour.blue) == 0)
      painted = false;
  }
  EXPECT_GT(frames, 0);
  EXPECT_TRUE(painted) << "the page never painted";
}

INSTANTIATE_TEST_SUITE_P(Themes, FirstFrames,
                         // Light looks, as the private X server's desktop prefers: the page wears
                         // the same look before and after the host's theme reaches it.
                         ::testing::Values(Look{"light", R"({"base":"light"})", {0xf4, 0xf4, 0xf2}, {0xfb, 0xfb, 0xfa}},
                                           Look{"human",
                                                R"({"base":"light","vars":{"gray-0":"#faf9f5","gray-1":"#f4f2ec"}})",
                                                {0xf4, 0xf2, 0xec},
                                                {0xfa, 0xf9, 0xf5}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop turns dark while the quick window is hidden: from the first frame of its next
// opening the window shows the dark look's colour, never the light one it was built with.
TEST(FirstFramesAfterAChange, ShowTheDesktopsNewPreference) {
  testkit::XServer x;
  x.start_window_manager();
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  testkit::XSettings settings(x.display(), {{"Net/ThemeName", "Adwaita"}});
  ASSERT_TRUE(settings.manages());
  auto tray = start_tray(x, {{"tray-settings.json", R"({"overlay":false})"}});
  if (HasFailure()) return;
  Display d(x.display());
  ASSERT_TRUE(d.open());
  // The light and dark looks' surfaces and pages (#f4f4f2 and #fbfbfa, #111 and #0a0a0a) and
  // nothing between them.
  auto light = [](const Pixel& p) { return luminance(p) > 230; };
  auto dark = [](const Pixel& p) { return luminance(p) < 30; };
  // The share of the window's pixels of a kind.
  auto share = [](const std::vector<Pixel>& pixels, const std::function<bool(const Pixel&)>& kind) {
    int count = 0;
    for (const auto& p : pixels) count += kind(p) ? 1 : 0;
    return pixels.empty() ? 0.0 : double(count) / pixels.size();
  };

  // Opened in the light look, then hidden: the shortcut hides the window once it has the focus.
  x.key("ctrl+alt+n");
  Window quick = 0;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        quick = d.find("Quick note");
        return quick != 0 && d.viewable(quick);
      },
      60s))
      << tray->err();
  ASSERT_TRUE(testkit::eventually([&] { return share(d.frame(quick), light) > 0.5; }, 20s));
  ASSERT_TRUE(testkit::eventually([&] { return focused(x, quick); }, 20s)) << "the quick window has no focus";
  x.key("ctrl+alt+n");
  ASSERT_TRUE(testkit::eventually([&] { return !d.viewable(quick); }, 20s)) << "not hidden";

  settings.set("Net/ThemeName", "Adwaita-dark");
  x.key("ctrl+alt+n");
  ASSERT_TRUE(testkit::eventually([&] { return d.viewable(quick); }, 20s, 1ms)) << "not shown again";
  // The first frame, caught as soon as the window is mapped and before its page has drawn
  // again, is the window's own colour.
  std::vector<Pixel> first;
  ASSERT_TRUE(testkit::eventually([&] { return !(first = d.frame(quick)).empty(); }, 5s, 1ms));
  EXPECT_GT(share(first, dark), 0.9) << "the first frame is not dark";
  EXPECT_LT(share(first, light), 0.1) << "the first frame is light";
  // The page in the hidden window follows too: once shown, the window is dark.
  EXPECT_TRUE(testkit::eventually([&] { return share(d.frame(quick), dark) > 0.5; }, 10s)) << "the window is not dark";
}

}  // namespace

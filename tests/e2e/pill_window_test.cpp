// The overlay pill of the real tray program on a private X server with openbox and a desktop of
// one known colour, with and without a compositing manager (xcompmgr). What the screen shows is
// read back from the root window, as the user sees it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "testkit.hpp"
#include "tray_process.hpp"
#include "xserver.hpp"
#include "xsettings.hpp"
#include "xwindows.hpp"

// Last: Xlib's macros (None, Status...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using testkit::eventually;

struct Pixel {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Pixel&) const = default;
};

struct Point {
  int x = 0, y = 0;
};

std::string hex(const Pixel& p) { return fmt::format("#{:02x}{:02x}{:02x}", p.red, p.green, p.blue); }

bool near(const Pixel& a, const Pixel& b) {
  return std::abs(a.red - b.red) <= 4 && std::abs(a.green - b.green) <= 4 && std::abs(a.blue - b.blue) <= 4;
}

// How many pixels of two pictures of the pill differ, and the first few of them.
std::string differences(const std::vector<Pixel>& want, const std::vector<Pixel>& seen, int width) {
  std::string differ;
  int count = 0;
  for (std::size_t i = 0; i < want.size() && i < seen.size(); ++i) {
    if (want[i] == seen[i]) continue;
    if (++count <= 8) differ += fmt::format(" {},{}: {} not {}", i % width, i / width, hex(seen[i]), hex(want[i]));
  }
  return fmt::format("{} pixels differ:{}", count, differ);
}

// The desktop's colour (xsetroot); a compositing manager shows a desktop of its own instead.
constexpr Pixel kDesktop{0x3a, 0x6b, 0x4c};
constexpr const char* kDesktopText = "#3a6b4c";
constexpr Point kBareDesktop{5, 5};
// The theme's raised surface, which the pill's bar wears.
constexpr Pixel kBar{0x2a, 0x55, 0x99};
constexpr const char* kTheme = R"({"base":"light","vars":{"bg-raised":"#2a5599"}})";

// The page's stage is 196 by 40 at scale 1; its grown bar 188 by 32, centred at the bottom, with
// fully round ends (radius 16).
constexpr int kWidth = 196, kHeight = 40;
// The window's corners and the corners of the bar's box, which its round ends leave out.
const std::vector<Point> kOutside{{0, 0}, {195, 0}, {0, 39}, {195, 39}, {4, 8}, {191, 8}, {4, 39}, {191, 39}, {9, 10}};
// The bar's centre (clear of the resting bar at the bottom) and its round ends at half height.
const std::vector<Point> kInside{{98, 22}, {6, 24}, {189, 24}, {40, 10}};

// One connection to the test's X server.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  ::Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }

  // The shown window with this title (WM_NAME), or 0.
  ::Window find(const std::string& title) { return testkit::xwindows::find_shown(display_, title); }
  XWindowAttributes attributes(::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }
  // The window's top-left corner on the screen.
  Point origin(::Window w) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // The top-level window (a child of the root: the window manager's frame) that holds w.
  ::Window top(::Window w) {
    for (;;) {
      ::Window root_return = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, w, &root_return, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root_return) return w;
      w = parent;
    }
  }
  // What the screen shows at these coordinates.
  Pixel at(Point p) {
    XImage* image = XGetImage(display_, root(), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff)};
  }
  // The screen's pixels in a rectangle, row by row.
  std::vector<Pixel> area(Point p, int width, int height) {
    std::vector<Pixel> pixels;
    XImage* image = XGetImage(display_, root(), p.x, p.y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long value = XGetPixel(image, x, y);
        pixels.push_back({static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                          static_cast<int>(value & 0xff)});
      }
    }
    XDestroyImage(image);
    return pixels;
  }
  // Whether the window has a bounding shape of its own.
  bool shaped(::Window w) {
    Bool bounding = False, clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned width = 0, height = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display_, w, &bounding, &x, &y, &width, &height, &clip, &cx, &cy, &cw, &ch);
    return bounding != False;
  }
  // The top-level window under the pointer.
  ::Window under_pointer() {
    ::Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root(), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
  }
  // A dock (a window of type _NET_WM_WINDOW_TYPE_DOCK, as a panel is) of one colour over this
  // area of the screen, reserving no edge of it; shown.
  ::Window dock(Point at, int width, int height, unsigned long colour) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    ::Window w = XCreateWindow(display_, root(), at.x, at.y, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &attributes);
    Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display_, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = at.x;
    hints.y = at.y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, w, &hints);
    XStoreName(display_, w, "Dock");
    XMapWindow(display_, w);
    XFlush(display_);
    return w;
  }
  // Whether the top-level window above holds a higher place in the stack than the one below.
  bool stacked_above(::Window above, ::Window below) {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return false;
    int above_at = -1, below_at = -1;
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == above) above_at = static_cast<int>(i);
      if (children[i] == below) below_at = static_cast<int>(i);
    }
    if (children) XFree(children);
    return above_at >= 0 && below_at >= 0 && above_at > below_at;
  }
  // Whether a compositing manager holds the screen's selection.
  bool composited() {
    Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != 0;
  }

 private:
  ::Display* display_;
};

struct Desktop {
  const char* name;
  bool compositor;
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class PillWindow : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    x.start_window_manager();
    ASSERT_EQ(x.run({"/usr/bin/xsetroot", "-solid", kDesktopText}), 0);
    ASSERT_TRUE(screen.open());
    if (GetParam().compositor) start_compositor();
  }

  void start_compositor() {
    compositor = x.start({.argv = {"/usr/bin/xcompmgr"}});
    ASSERT_TRUE(eventually([&] { return screen.composited(); })) << compositor->err_so_far();
  }
  void stop_compositor() {
    compositor->kill(SIGTERM);
    ASSERT_TRUE(compositor->wait(5s).has_value());
    ASSERT_TRUE(eventually([&] { return !screen.composited(); }));
  }

  // Starts the tray with the overlay on (its default) and the theme (none: no theme file), and
  // waits for the pill.
  void start_tray(std::optional<std::string> theme = kTheme) {
    tray = std::make_unique<testkit::TrayProcess>(testkit::TrayOptions{.prepare =
                                                                           [theme](testkit::TrayProcess& t) {
                                                                             if (theme)
                                                                               testkit::write_file(
                                                                                   t.config() / "theme.json", *theme);
                                                                           },
                                                                       .x = &x});
    ASSERT_TRUE(eventually([&] { return (pill = screen.find("Plasketon overlay")) != 0; }, 30s)) << tray->err();
    ASSERT_TRUE(eventually([&] {
      auto a = screen.attributes(pill);
      return a.width == kWidth && a.height == kHeight;
    }));
    origin = screen.origin(pill);
  }

  // The pill's area once it has shown the same for half a second (none when it does not within
  // ten seconds).
  std::vector<Pixel> settled_area() {
    std::vector<Pixel> last;
    int same = 0;
    bool settled = eventually([&] {
      auto now = screen.area(origin, kWidth, kHeight);
      same = now == last ? same + 1 : 0;
      last = std::move(now);
      return same >= 10;
    });
    return settled ? last : std::vector<Pixel>{};
  }

  Point on_screen(Point p) const { return {origin.x + p.x, origin.y + p.y}; }

  // Whether every point shows the colour; the points that do not, for the failure message.
  bool show(const std::vector<Point>& points, const Pixel& colour, std::string& wrong) {
    wrong.clear();
    for (const auto& p : points) {
      auto seen = screen.at(on_screen(p));
      if (!near(seen, colour)) wrong += fmt::format(" {},{}: {}", p.x, p.y, hex(seen));
    }
    return wrong.empty();
  }

  // The pill as the screen shows it when nothing composites it: its bar's outline in the bar's
  // colour, the desktop all around.
  void expect_cut_to_its_bar(const Pixel& bar = kBar, const std::vector<Point>& outside = kOutside,
                             const std::vector<Point>& in = kInside) {
    std::string wrong;
    EXPECT_TRUE(eventually([&] { return screen.at(kBareDesktop) == kDesktop; }))
        << "the desktop is " << hex(screen.at(kBareDesktop));
    std::string inside;
    EXPECT_TRUE(eventually(
        [&] {
          // Both looked at every time, for the message.
          bool around = show(outside, kDesktop, wrong);
          bool on_bar = show(in, bar, inside);
          return around && on_bar;
        },
        20s))
        << "not the desktop:" << wrong << "; not the bar (" << hex(bar) << "):" << inside;
    // The shape is a state of its own, waited for as the pixels are.
    EXPECT_TRUE(eventually([&] { return screen.shaped(pill); }, 20s)) << "the pill is not cut to its bar";
  }
  // The pill as the screen shows it with or without this case's compositing manager.
  void expect_its_look() {
    if (GetParam().compositor) {
      expect_see_through();
    } else {
      expect_cut_to_its_bar();
    }
  }
  // The pill as the screen shows it through a compositing manager: see-through but for its
  // resting bar, the desktop as the compositing manager paints it all around and inside.
  void expect_see_through() {
    std::string wrong;
    Pixel desktop;
    EXPECT_TRUE(eventually(
        [&] {
          desktop = screen.at(kBareDesktop);
          return show(kOutside, desktop, wrong) && show(kInside, desktop, wrong);
        },
        20s))
        << "not the desktop (" << hex(desktop) << "):" << wrong;
    EXPECT_GT(desktop.red + desktop.green + desktop.blue, 3 * 40) << "a black desktop shows nothing";
    // Inside and around the bar the screen is the same whether the window is still cut to the bar
    // or already whole: its shape is waited for on its own.
    EXPECT_TRUE(eventually([&] { return !screen.shaped(pill); }, 20s)) << "the pill is still cut to its bar";
    EXPECT_EQ(screen.attributes(pill).depth, 32);
  }

  testkit::XServer x;
  Screen screen{x.display()};
  std::unique_ptr<testkit::Process> compositor;
  std::unique_ptr<testkit::TrayProcess> tray;
  ::Window pill = 0;
  Point origin;
};

TEST_P(PillWindow, ShowsTheDesktopAroundItsBar) {
  start_tray();
  ASSERT_NE(pill, ::Window(0));
  expect_its_look();

  // A pointer in a corner is over the desktop where the window is cut, over the pill where it is
  // whole; over the bar it is always over the pill.
  ::Window frame = screen.top(pill);
  auto corner = on_screen({1, 1}), centre = on_screen({98, 22});
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(corner.x), std::to_string(corner.y)}), 0);
  EXPECT_TRUE(eventually([&] { return (screen.under_pointer() == frame) == GetParam().compositor; }));
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(centre.x), std::to_string(centre.y)}), 0);
  EXPECT_TRUE(eventually([&] { return screen.under_pointer() == frame; }));
  EXPECT_EQ(tray->own_err(testkit::Shortcuts::Kept), "");
}

// The bar grows under the pointer and shrinks back, leaving nothing of its larger frames.
TEST_P(PillWindow, HoverLeavesNoTrace) {
  start_tray();
  ASSERT_NE(pill, ::Window(0));
  expect_its_look();
  ASSERT_FALSE(HasFailure());
  auto before = settled_area();
  ASSERT_FALSE(before.empty()) << "the pill does not come to rest";

  // The pointer over the bar grows it: the screen changes where the label and the keys come.
  auto centre = on_screen({98, 22});
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(centre.x), std::to_string(centre.y)}), 0);
  ASSERT_TRUE(eventually([&] { return screen.area(origin, kWidth, kHeight) != before; })) << "the pill did not grow";
  // Away again, it shrinks back to exactly what it showed before.
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(kBareDesktop.x), std::to_string(kBareDesktop.y)}),
            0);
  auto after = settled_area();
  ASSERT_FALSE(after.empty()) << "the pill does not come to rest";
  EXPECT_TRUE(after == before) << differences(before, after, kWidth);
}

// A press that comes with the pointer (moved onto the pill and pressed at once, as a quick hand
// does) opens the quick note, and the next one hides it, wherever it lands on the grown bar: the
// bar is still at rest when the press arrives.
TEST_P(PillWindow, APressThatComesWithThePointerTakesTheClick) {
  start_tray();
  ASSERT_NE(pill, ::Window(0));
  expect_its_look();
  ASSERT_FALSE(HasFailure());
  auto rest = settled_area();
  ASSERT_FALSE(rest.empty()) << "the pill does not come to rest";

  bool open = false;
  for (const auto& p : kInside) {
    SCOPED_TRACE(fmt::format("a press at {},{}", p.x, p.y));
    // The pointer away and the bar at rest again.
    ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(kBareDesktop.x), std::to_string(kBareDesktop.y)}),
              0);
    ASSERT_TRUE(eventually([&] { return screen.area(origin, kWidth, kHeight) == rest; }))
        << "the bar does not come back to rest";
    auto at = on_screen(p);
    ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}), 0);
    open = !open;
    EXPECT_TRUE(eventually([&] { return (screen.find("Quick note") != 0) == open; }, 20s))
        << (open ? "the quick note did not open" : "the quick note was not hidden") << "\n"
        << tray->own_err(testkit::Shortcuts::Kept);
    if (HasFailure()) break;
  }
}

// A dock that comes after the pill over its place (as a desktop's bottom panel that reserves no
// edge of the screen does) leaves the pill on top of it, in sight.
TEST_P(PillWindow, StaysAboveADockThatComesOverIt) {
  start_tray();
  ASSERT_NE(pill, ::Window(0));
  expect_its_look();
  ASSERT_FALSE(HasFailure());

  const Pixel red{0xff, 0, 0};
  ::Window dock = screen.dock({0, 1000}, 1920, 80, 0xff0000);
  ASSERT_TRUE(eventually([&] { return testkit::xwindows::viewable(screen.display(), dock); }));
  // The dock is in sight where the pill is not.
  ASSERT_TRUE(eventually([&] { return near(screen.at({5, 1075}), red); })) << hex(screen.at({5, 1075}));
  EXPECT_TRUE(eventually([&] { return screen.stacked_above(screen.top(pill), screen.top(dock)); }))
      << "the pill is under the dock";
  // The resting bar's middle shows the bar, not the dock.
  auto bar = on_screen({98, 36});
  EXPECT_TRUE(eventually([&] { return !near(screen.at(bar), red); })) << hex(screen.at(bar));
  if (!GetParam().compositor) {
    std::string wrong;
    EXPECT_TRUE(eventually([&] { return show(kInside, kBar, wrong); })) << "not the bar:" << wrong;
  }
}

// The runs of the bar's outline colour (pure red here) along each row of a picture of the pill:
// one bar shows at most two in any row (its two ends, or its whole top or bottom edge as one).
// The rows with more, each with the runs' first columns.
std::string outlines_beyond_one_bar(const std::vector<Pixel>& picture) {
  auto red = [](const Pixel& p) { return p.red >= 128 && p.red > p.green + 60 && p.red > p.blue + 40; };
  std::string rows;
  for (int y = 0; y < kHeight; ++y) {
    std::vector<int> starts;
    for (int x = 0; x < kWidth; ++x) {
      bool here = red(picture[y * kWidth + x]);
      bool before = x > 0 && red(picture[y * kWidth + x - 1]);
      if (here && !before) starts.push_back(x);
    }
    if (starts.size() <= 2) continue;
    rows += fmt::format(" row {}:", y);
    for (int x : starts) rows += fmt::format(" {}", x);
  }
  return rows;
}

// The bar shrinks back when the pointer leaves it, and every frame on the way shows one bar: none
// keeps the outlines of the larger frames before it.
TEST_P(PillWindow, ShrinksWithoutGhostFrames) {
  start_tray(R"({"base":"light","vars":{"bg-raised":"#2a5599","line-strong":"#ff0000"}})");
  ASSERT_NE(pill, ::Window(0));
  expect_its_look();
  ASSERT_FALSE(HasFailure());
  auto rest = settled_area();
  ASSERT_FALSE(rest.empty()) << "the pill does not come to rest";
  ASSERT_EQ(outlines_beyond_one_bar(rest), "");

  auto centre = on_screen({98, 22});
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(centre.x), std::to_string(centre.y)}), 0);
  ASSERT_TRUE(eventually([&] { return screen.area(origin, kWidth, kHeight) != rest; })) << "the pill did not grow";
  auto grown = settled_area();
  ASSERT_FALSE(grown.empty()) << "the grown pill does not come to rest";
  ASSERT_EQ(outlines_beyond_one_bar(grown), "");

  // Every frame the screen shows from the leave until the bar is at rest again.
  ASSERT_EQ(x.run({"/usr/bin/xdotool", "mousemove", std::to_string(kBareDesktop.x), std::to_string(kBareDesktop.y)}),
            0);
  std::vector<std::vector<Pixel>> frames{grown};
  ASSERT_TRUE(eventually(
      [&] {
        auto now = screen.area(origin, kWidth, kHeight);
        if (now != frames.back()) frames.push_back(now);
        return now == rest;
      },
      10s, 1ms))
      << "the pill does not shrink back to rest";
  EXPECT_GE(frames.size(), 3u) << "no frame seen between the grown bar and the resting bar";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(outlines_beyond_one_bar(frames[i]), "") << "frame " << i << " of " << frames.size();
  }
}

// A new theme repaints the bar in its colours, leaving nothing of the old ones: the pill then
// shows exactly what a pill started with that theme shows.
TEST_P(PillWindow, TakesANewThemeAsIfStartedWithIt) {
  constexpr const char* kGreen = R"({"base":"light","vars":{"bg-raised":"#1e7a3c"}})";
  start_tray(kGreen);
  ASSERT_NE(pill, ::Window(0));
  auto started_green = settled_area();
  ASSERT_FALSE(started_green.empty()) << "the pill does not come to rest";
  auto first = origin;
  tray.reset();
  ASSERT_TRUE(eventually([&] { return screen.find("Plasketon overlay") == 0; }));

  start_tray();
  ASSERT_NE(pill, ::Window(0));
  ASSERT_EQ(origin.x, first.x);
  ASSERT_EQ(origin.y, first.y);
  auto blue = settled_area();
  ASSERT_FALSE(blue.empty()) << "the pill does not come to rest";
  ASSERT_NE(blue, started_green) << "the theme does not show";
  testkit::write_file(tray->config() / ".theme.json", kGreen);
  std::filesystem::rename(tray->config() / ".theme.json", tray->config() / "theme.json");
  ASSERT_TRUE(eventually([&] { return screen.area(origin, kWidth, kHeight) != blue; }, 20s))
      << "the pill keeps its colours";
  auto green = settled_area();
  ASSERT_FALSE(green.empty()) << "the pill does not come to rest";
  EXPECT_TRUE(green == started_green) << differences(started_green, green, kWidth);
}

INSTANTIATE_TEST_SUITE_P(Desktops, PillWindow,
                         ::testing::Values(Desktop{"without_compositor", false}, Desktop{"with_xcompmgr", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pill that starts on a desktop that nothing composites.
class PillUncomposited : public PillWindow {};

// A compositing manager that starts while the pill is up makes it see-through; once it stops
// the pill is cut to its bar again.
TEST_P(PillUncomposited, FollowsTheCompositingManager) {
  start_tray();
  ASSERT_NE(pill, ::Window(0));
  expect_cut_to_its_bar();
  start_compositor();
  expect_see_through();
  stop_compositor();
  expect_cut_to_its_bar();
}

// When the desktop app's theme changes, the bar takes its new colour, also from a theme on the
// other base (where the page turns between dark and light).
TEST_P(PillUncomposited, FollowsTheTheme) {
  for (const char* first : {kTheme, R"({"base":"dark","vars":{"bg-raised":"#2a5599"}})"}) {
    SCOPED_TRACE(first);
    start_tray(first);
    ASSERT_NE(pill, ::Window(0));
    expect_cut_to_its_bar();
    const Pixel green{0x1e, 0x7a, 0x3c};
    testkit::write_file(tray->config() / ".theme.json", R"({"base":"light","vars":{"bg-raised":"#1e7a3c"}})");
    std::filesystem::rename(tray->config() / ".theme.json", tray->config() / "theme.json");
    std::string wrong;
    EXPECT_TRUE(eventually([&] { return show(kInside, green, wrong); }, 20s)) << "not the new colour:" << wrong;
    EXPECT_TRUE(show(kOutside, kDesktop, wrong)) << "not the desktop:" << wrong;
    tray.reset();
    ASSERT_TRUE(eventually([&] { return screen.find("Plasketon overlay") == 0; }));
  }
}

// The desktop's dark or light preference, as a desktop's settings daemon gives it to GTK programs
// (a theme name with a dark variant), changed while the pill is up: with no theme of the desktop
// app's, the bar takes the raised surface of the built-in look the preference picks, each time;
// a theme of the desktop app's keeps its own colour.
TEST_P(PillUncomposited, FollowsTheDesktopsDarkOrLightPreference) {
  struct Case {
    std::optional<std::string> theme;
    Pixel light, dark;  // the bar under each preference
  };
  const Pixel light{0xf4, 0xf4, 0xf2}, dark{0x11, 0x11, 0x11};
  for (const auto& c : {Case{std::nullopt, light, dark}, Case{kTheme, kBar, kBar}}) {
    SCOPED_TRACE(c.theme.value_or("no theme"));
    testkit::XSettings settings(x.display(), {{"Net/ThemeName", "Adwaita"}});
    ASSERT_TRUE(settings.manages());
    start_tray(c.theme);
    ASSERT_NE(pill, ::Window(0));
    expect_cut_to_its_bar(c.light);
    ASSERT_FALSE(HasFailure());

    settings.set("Net/ThemeName", "Adwaita-dark");
    expect_cut_to_its_bar(c.dark);
    settings.set("Net/ThemeName", "Adwaita");
    expect_cut_to_its_bar(c.light);
    tray.reset();
    ASSERT_TRUE(eventually([&] { return screen.find("Plasketon overlay") == 0; }));
  }
}

// A theme whose own pill radius is a length cuts the pill to a bar of that radius, and a new
// theme without one to fully round ends again.
TEST_P(PillUncomposited, TakesTheThemesPillRadius) {
  start_tray(R"({"base":"light","vars":{"bg-raised":"#2a5599","radius-pill":"4px"}})");
  ASSERT_NE(pill, ::Window(0));
  // The box's corners stay out, but round ends of radius 4 take in what ends of radius 16 leave
  // out.
  const std::vector<Point> corners{{0, 0}, {195, 0}, {0, 39}, {195, 39}, {4, 8}, {191, 8}, {4, 39}, {191, 39}};
  const std::vector<Point> near_corners{{6, 10}, {189, 10}, {9, 10}, {6, 37}, {189, 37}};
  std::vector<Point> inside = kInside;
  inside.insert(inside.end(), near_corners.begin(), near_corners.end());
  expect_cut_to_its_bar(kBar, corners, inside);
  ASSERT_FALSE(HasFailure());

  testkit::write_file(tray->config() / ".theme.json", kTheme);
  std::filesystem::rename(tray->config() / ".theme.json", tray->config() / "theme.json");
  expect_cut_to_its_bar();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PillUncomposited, ::testing::Values(Desktop{"without_compositor", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "tray/pill.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

#include <fmt/core.h>

#include "core/say.hpp"
#include "core/theme.hpp"
#include "shell/appearance.hpp"
#include "shell/threads.hpp"
#include "tray/look.hpp"
#include "tray/page_colour.hpp"
#include "tray/page_radius.hpp"
#include "tray/prefs.hpp"
#include "tray/quick.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray::pill {
namespace {

using plasketon_shell::Reply;
using plasketon_shell::Request;
using plasketon_shell::Window;

constexpr const char* kLabel = "pill";

void report(std::string_view error) { plasketon_core::say("plasketon-tray: couldn't show the overlay: {}", error); }

template <class T>
std::expected<void, std::string> text_error(const std::expected<T, plasketon_shell::ShellError>& result) {
  if (!result) return std::unexpected(result.error().message());
  return {};
}

// The bar's colour: the raised surface of the theme that the page follows.
plasketon_shell::Rgba bar_colour(const std::optional<plasketon_core::json::Value>& theme) {
  return page_colour::raised(theme, plasketon_shell::prefers_dark());
}

plasketon_shell::WindowOptions options(plasketon_shell::App& app) {
  plasketon_shell::WindowOptions o;
  o.label = kLabel;
  o.page = "pill.html";
  o.title = "Plasketon overlay";
  o.size = {160, 48};
  o.resizable = false;
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focus_on_show = false;
  // A click on the pill leaves the focus where it is, so it can tell whether the quick note
  // is the focused window and hide it.
  o.accept_focus = false;
  o.all_workspaces = true;
  o.skip_taskbar = true;
  // Where nothing composites the screen a see-through window shows as a black box: there the
  // pill is its grown bar, cut to its outline (see fit) and filled with the bar's own colour.
  o.uncomposited_background = bar_colour(plasketon_core::theme::current(app.state<Tray>().config_dir));
  o.on_page_end = [](const Window&, plasketon_shell::PageEnd end) {
    if (end != plasketon_shell::PageEnd::GivenUp) return;
    plasketon_core::say("plasketon-tray: couldn't load the overlay again: its web process ended {} times within {} s",
                        plasketon_shell::kMaxRestarts + 1, plasketon_shell::kRestartSpan.count());
  };
  return o;
}

// The grown bar inside the page's stage of the given size: 188 by 32 of the stage's 196 by 40,
// centred and at the bottom, its corners of the theme's pill radius (in CSS pixels), its ends
// fully round when there is none.
struct Bar {
  plasketon_shell::Rect box;
  std::uint32_t radius = 0;
};

Bar grown_bar(std::uint32_t width, std::uint32_t height, std::optional<double> radius) {
  auto w = static_cast<std::uint32_t>(std::lround(width * 188.0 / 196.0));
  auto h = static_cast<std::uint32_t>(std::lround(height * 32.0 / 40.0));
  auto round = std::min(w, h) / 2;
  // The stage is 40 CSS pixels high: its height in physical pixels gives the page's pixel ratio.
  auto r = radius ? static_cast<std::uint32_t>(std::min<double>(round, std::lround(*radius * height / 40.0))) : round;
  return {{static_cast<std::int32_t>((width - w) / 2), static_cast<std::int32_t>(height - h), w, h}, r};
}

// The size the page last asked for (main thread only), which the bar's outline follows when the
// theme changes.
std::optional<plasketon_shell::PhysicalSize> fitted;

// The work of set(), on its own thread.
std::expected<void, std::string> apply(plasketon_shell::App& app, bool show) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) {
    if (!show) return {};
    auto built = build(app);
    if (!built) return std::unexpected(built.error());
    return {};
  }
  if (!show) return text_error(window->hide());
  // A page left unloaded because its web process kept ending gets another chance when asked for.
  if (auto revived = text_error(window->revive()); !revived) return revived;
  auto size = window->outer_size();
  if (!size) return std::unexpected(size.error().message());
  if (auto placed = place(app, *window, size->width, size->height); !placed) return placed;
  if (auto shown = text_error(window->show()); !shown) return shown;
  // GTK drops a move of a hidden window to the position it last asked for, even when the user
  // has moved the window since; once shown, the move goes through.
  return place(app, *window, size->width, size->height);
}

// What was last asked of the overlay. One worker at a time applies the latest wish: two shows
// never both build the pill, and a show and a hide never land out of order.
struct Wish {
  std::mutex mutex;
  bool show = false;
  std::uint64_t asked = 0;  // wishes made so far
  bool working = false;     // a worker is running and will take any newer wish
};

Wish& wished() {
  static Wish wish;
  return wish;
}

void work(plasketon_shell::App& app) {
  auto& wish = wished();
  std::uint64_t applied = 0;
  for (;;) {
    bool show = false;
    {
      std::lock_guard lock(wish.mutex);
      if (wish.asked == applied) {
        wish.working = false;
        return;
      }
      show = wish.show;
    }
    if (show) {
      // The web engine's start is long main-thread work: let the tray menu go out on the bus
      // first (the bus connection, then whatever the main loop has queued).
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) g_object_unref(bus);
      plasketon_shell::wait_until_idle();
    }
    {
      std::lock_guard lock(wish.mutex);
      applied = wish.asked;
      show = wish.show;
    }
    if (auto done = apply(app, show); !done) report(done.error());
  }
}

Reply fit(Request& request) {
  auto window = request.window();
  if (!window) return std::unexpected(window.error());
  auto width = request.u32("width");
  if (!width) return std::unexpected(width.error());
  auto height = request.u32("height");
  if (!height) return std::unexpected(height.error());

  bool overlay = prefs::Prefs::load(request.app().state<Tray>().config_dir);
  // A size the placement cannot take is refused before anything changes.
  auto primary = plasketon_shell::primary_monitor();
  if (!primary) return std::unexpected(primary.error().message());
  auto screen = primary->value_or(plasketon_shell::Monitor{});
  if (auto at = position(screen, *width, *height); !at) return std::unexpected(at.error());
  if (auto sized = window->set_size({*width, *height}); !sized) return std::unexpected(sized.error().message());
  fitted = plasketon_shell::PhysicalSize{*width, *height};
  auto bar = grown_bar(*width, *height, page_radius::pill(look::theme()));
  if (auto shaped = window->set_shape(bar.box, bar.radius); !shaped) return std::unexpected(shaped.error().message());
  if (auto placed = place(request.app(), *window, *width, *height); !placed) return std::unexpected(placed.error());
  if (overlay) {
    if (auto shown = window->show(); !shown) return std::unexpected(shown.error().message());
  }
  return nullptr;
}

Reply open(Request& request) {
  quick::toggle(request.app());
  return nullptr;
}

}  // namespace

bool wayland() {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return true;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return session != nullptr && std::string_view(session) == "wayland";
}

std::expected<Window, std::string> build(plasketon_shell::App& app) {
  auto built = plasketon_shell::create_window(options(app));
  if (!built) return std::unexpected(built.error().message());
  return *built;
}

std::expected<plasketon_shell::PhysicalPosition, std::string> position(const plasketon_shell::Monitor& monitor,
                                                                       std::uint32_t width, std::uint32_t height) {
  auto refuse = [&] { return std::unexpected(fmt::format("the overlay can't be {} by {} pixels", width, height)); };
  if (width == 0 || height == 0) return refuse();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
  auto r = static_cast<std::int64_t>(std::clamp(std::round(10 * monitor.scale_factor), kMin, kMax));
  const auto& area = monitor.work_area;
  // Every step of the signed 32-bit arithmetic is made in 64 bits and must stay in range, so
  // nothing wraps; the division rounds toward zero.
  auto fits = [&](std::int64_t v) { return v >= kMin && v <= kMax; };
  std::int64_t w = width, h = height, W = area.width, H = area.height;
  std::int64_t span = W - w, lift = h + r;
  std::int64_t x = area.x + span / 2;
  std::int64_t y = area.y + H - lift;
  for (auto v : {w, h, W, H, span, lift, x, H - lift, y}) {
    if (!fits(v)) return refuse();
  }
  return plasketon_shell::PhysicalPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::expected<void, std::string> place(plasketon_shell::App&, const Window& window, std::uint32_t width,
                                       std::uint32_t height) {
  auto monitor = plasketon_shell::primary_monitor();
  if (!monitor) return std::unexpected(monitor.error().message());
  if (!*monitor) return {};
  auto at = position(**monitor, width, height);
  if (!at) return std::unexpected(at.error());
  return text_error(window.set_position(*at));
}

void set(plasketon_shell::App& app, bool show) {
  if (wayland()) return;
  auto& wish = wished();
  {
    std::lock_guard lock(wish.mutex);
    wish.show = show;
    ++wish.asked;
    if (wish.working) return;
    wish.working = true;
  }
  auto started = app.threads().start("", [&app] { work(app); });
  if (!started) {
    std::lock_guard lock(wish.mutex);
    wish.working = false;
    report(started.error());
  }
}

void restyle(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) return;
  (void)window->set_uncomposited_background(page_colour::raised(theme, prefers_dark));
  if (fitted) {
    auto bar = grown_bar(fitted->width, fitted->height, page_radius::pill(theme));
    (void)window->set_shape(bar.box, bar.radius);
  }
}

void add_commands(plasketon_shell::CommandTable& table) {
  table.add("pill_fit", plasketon_shell::RunsOn::EventLoop, &fit);
  table.add("pill_open", plasketon_shell::RunsOn::EventLoop, &open);
}

}  // namespace plasketon_tray::pill

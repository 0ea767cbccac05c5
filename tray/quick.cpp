#include "tray/quick.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include <fmt/core.h>

#include "core/say.hpp"
#include "core/theme.hpp"
#include "dictation/engine.hpp"
#include "shell/appearance.hpp"
#include "shell/events.hpp"
#include "shell/main_thread.hpp"
#include "shell/threads.hpp"
#include "tray/page_colour.hpp"
#include "tray/quick_rest.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray::quick {
namespace {

// The pending-dictation flag. Set and taken with atomic exchanges, in sequential order.
std::atomic<bool> pending_dictation{false};

// The page was loaded again after its web process ended, and has not yet asked.
std::atomic<bool> page_restarted{false};

using plasketon_shell::PageEnd;
using plasketon_shell::ShellError;
using plasketon_shell::Window;

constexpr const char* kLabel = "quick";

// How long the page has to answer a close that the window manager asked for (by hiding the
// window once it has kept and saved the note) before the tray hides the window itself.
constexpr auto kCloseAnswer = std::chrono::seconds(3);
// The close request the page has yet to answer, by number; 0 when none.
std::atomic<std::uint64_t> close_waiting{0};
std::atomic<std::uint64_t> close_requests{0};

// The flushes asked of the page and the last it answered, by number.
struct Flushes {
  std::mutex mutex;
  std::condition_variable answered;
  std::uint64_t asked = 0;
  std::uint64_t done = 0;
};

Flushes& flushes() {
  static Flushes all;
  return all;
}

// When the page is loaded afresh in a new web process at rest, and what it held meanwhile.
quick_rest::Plan& rest_plan() {
  static quick_rest::Plan plan;
  return plan;
}

quick_rest::Kept& kept_page() {
  static quick_rest::Kept kept;
  return kept;
}

// How long the window stays hidden before its page is loaded afresh: quick_rest::kAfter, or for
// tests PLASKETON_TEST_QUICK_REST_MS milliseconds.
std::chrono::milliseconds rest_after() {
  static const std::chrono::milliseconds after = [] {
    if (const char* ms = std::getenv("PLASKETON_TEST_QUICK_REST_MS"); ms != nullptr && *ms != '\0')
      return std::chrono::milliseconds(std::strtoull(ms, nullptr, 10));
    return std::chrono::milliseconds(quick_rest::kAfter);
  }();
  return after;
}

// The window has been hidden for rest_after(): the page is asked for what it holds, unless the
// window was shown meanwhile or its page has not been used since it was last loaded afresh.
void rest_due(std::uint64_t timer) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible) return;
  auto request = rest_plan().due(timer, *visible);
  if (!request) return;
  (void)plasketon_shell::emit_to(*window, "quick-rest", nlohmann::ordered_json{{"id", *request}});
}

// The window is hidden: its page is loaded afresh once it has stayed hidden a while.
void window_hidden() {
  auto timer = rest_plan().hidden();
  plasketon_shell::post_after(rest_after(), [timer] { rest_due(timer); });
}

// A session belongs to the page that started it: with the page gone (or its window closed),
// nothing on the screen can stop it any more. A session still starting stops too.
void stop_dictation(plasketon_shell::App& app) {
  if (auto engine = app.states().try_get<plasketon_dictation::engine::Dictation>()) engine->stop_all();
}

// Hides the window, whoever asks. Hidden, the page can no longer be seen to listen, nor stopped
// by its keys: a session still on stops first (its last words still reach the hidden page, which
// saves them). A close request still waiting for the page is answered by this.
std::expected<void, plasketon_shell::ShellError> hide(plasketon_shell::App& app, const Window& window) {
  stop_dictation(app);
  close_waiting.store(0);
  auto hidden = window.hide();
  if (hidden) window_hidden();
  return hidden;
}

// The window manager asks to close the window (Alt+F4, a title bar's close): the window stays,
// and the page closes as Escape does (keeps and saves the note, then hides the window).
void close_requested(plasketon_shell::App& app, const Window& window) {
  stop_dictation(app);
  const auto asked = ++close_requests;
  close_waiting.store(asked);
  if (auto sent = plasketon_shell::emit_to(window, "quick-close", nullptr); !sent) {
    (void)hide(app, window);
    return;
  }
  plasketon_shell::post_after(kCloseAnswer, [&app, window, asked] {
    if (close_waiting.load() == asked) (void)hide(app, window);
  });
}

void page_ended(plasketon_shell::App& app, PageEnd end) {
  stop_dictation(app);
  if (end == PageEnd::ProcessEnded || end == PageEnd::GivenUp) page_restarted.store(true);
  if (end == PageEnd::GivenUp) {
    plasketon_core::say(
        "plasketon-tray: couldn't load the quick note again: its web process ended {} times within {} s",
        plasketon_shell::kMaxRestarts + 1, plasketon_shell::kRestartSpan.count());
  }
}

// Rounded to the nearest integer, halves away from zero, and held to the type's range.
template <class T>
T rounded(double value) {
  double r = std::round(value);
  if (std::isnan(r)) return 0;
  r = std::clamp(r, static_cast<double>(std::numeric_limits<T>::min()),
                 static_cast<double>(std::numeric_limits<T>::max()));
  return static_cast<T>(r);
}

void report(const ShellError& error) {
  plasketon_core::say("plasketon-tray: couldn't open the quick note: {}", error.message());
}

// Runs body on a short-lived thread of the application's; a thread that cannot be started is
// reported like a failure to open.
void on_own_thread(plasketon_shell::App& app, std::function<void()> body) {
  if (auto started = app.threads().start("", std::move(body)); !started) {
    plasketon_core::say("plasketon-tray: couldn't open the quick note: {}", started.error());
  }
}

// Keys held since a shortcut's press go to the window once it has the focus.
void hand_keys(const Window& window, const std::shared_ptr<plasketon_shell::KeyHold>& held) {
  if (!held) return;
  // Answered after the requests that show the window: it has its X window by then.
  auto id = window.x11_id();
  if (id && *id != 0) {
    held->let_go_when_focused(*id);
  } else {
    held->let_go();
  }
}

std::expected<void, ShellError> bring_up(const Window& window) {
  // A close still waiting for the page is over: the window is wanted again.
  close_waiting.store(0);
  rest_plan().shown();
  // A page left unloaded because its web process kept ending gets another chance when asked for.
  if (auto done = window.revive(); !done) return done;
  if (auto done = window.unminimise(); !done) return done;
  if (auto done = window.show(); !done) return done;
  if (auto done = window.focus(); !done) return done;
  return plasketon_shell::emit("quick-open", nullptr);
}

plasketon_shell::WindowOptions options(plasketon_shell::App& app) {
  plasketon_shell::WindowOptions o;
  o.label = kLabel;
  o.page = "quick.html";
  o.title = "Quick note";
  o.size = {600, 900};
  o.min_size = plasketon_shell::LogicalSize{360, 240};
  o.resizable = true;
  o.visible = false;
  o.decorations = false;
  // The colour the page will fill the window with, so no other colour shows before it paints.
  o.background = page_colour::raised(plasketon_core::theme::current(app.state<Tray>().config_dir),
                                     plasketon_shell::prefers_dark());
  o.on_close_request = [&app](const Window& window) { close_requested(app, window); };
  o.on_page_end = [&app](const Window&, PageEnd end) { page_ended(app, end); };
  return o;
}

}  // namespace

Placement placement(const plasketon_shell::Monitor& monitor) {
  double s = monitor.scale_factor;
  double X = monitor.work_area.x, Y = monitor.work_area.y;
  double W = monitor.work_area.width, H = monitor.work_area.height;
  double m = 16 * s;
  double w = std::min(600 * s, W - 2 * m);
  double h = std::min(900 * s, H - 2 * m);
  return Placement{
      .size = {rounded<std::uint32_t>(w), rounded<std::uint32_t>(h)},
      .position = {rounded<std::int32_t>((W - w) * 0.5 + X),
                   rounded<std::int32_t>(std::max(Y + H - h - 96 * s, Y + m))},
  };
}

std::expected<Window, ShellError> open(plasketon_shell::App& app) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) {
    auto built = plasketon_shell::create_window(options(app));
    if (!built) return std::unexpected(built.error());
    window = *built;

    auto cursor = plasketon_shell::cursor_position();
    if (!cursor) return std::unexpected(cursor.error());
    auto monitor = plasketon_shell::monitor_from_point(cursor->x, cursor->y);
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) {
      monitor = plasketon_shell::primary_monitor();
      if (!monitor) return std::unexpected(monitor.error());
    }
    if (!*monitor) {
      if (auto done = window->centre(); !done) return std::unexpected(done.error());
    } else {
      auto place = placement(**monitor);
      if (auto done = window->set_size(place.size); !done) return std::unexpected(done.error());
      if (auto done = window->set_position(place.position); !done) return std::unexpected(done.error());
    }
  }
  if (auto done = bring_up(*window); !done) return std::unexpected(done.error());
  return *window;
}

std::expected<void, ShellError> try_toggle(plasketon_shell::App& app, std::shared_ptr<plasketon_shell::KeyHold> held) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) {
    auto opened = open(app);
    if (!opened) return std::unexpected(opened.error());
    hand_keys(*opened, held);
    return {};
  }
  auto visible = window->is_visible();
  if (!visible) return std::unexpected(visible.error());
  if (*visible) {
    auto focused = window->is_focused();
    if (!focused) return std::unexpected(focused.error());
    if (*focused) return hide(app, *window);
  }
  if (auto done = bring_up(*window); !done) return done;
  hand_keys(*window, held);
  return {};
}

void recolour(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark) {
  if (auto window = plasketon_shell::find_window(kLabel))
    (void)window->set_background(page_colour::raised(theme, prefers_dark));
}

bool take_restarted() { return page_restarted.exchange(false); }

void hide_for_page(plasketon_shell::App& app, const Window& window) {
  // A failure to hide is of no use to the page.
  (void)hide(app, window);
}

void rested(std::uint64_t request, const nlohmann::json& page) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible || !rest_plan().answered(request, page.is_object(), *visible)) return;
  kept_page().keep(page);
  (void)window->renew_process();
}

nlohmann::ordered_json take_rest() { return kept_page().take(); }

bool shown() {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

bool flush(std::chrono::milliseconds bound) {
  auto window = plasketon_shell::find_window(kLabel);
  if (!window) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The keys typed before the end reach the page first, so that it keeps and saves them too.
  (void)window->settle_input(bound);
  auto& all = flushes();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(all.mutex);
    id = ++all.asked;
  }
  if (auto sent = plasketon_shell::emit_to(*window, "quick-flush", nlohmann::ordered_json{{"id", id}}); !sent) {
    return false;
  }
  std::unique_lock lock(all.mutex);
  all.answered.wait_until(lock, deadline, [&] { return all.done >= id; });
  return true;
}

void flushed(std::uint64_t id) {
  auto& all = flushes();
  {
    std::lock_guard lock(all.mutex);
    all.done = std::max(all.done, id);
  }
  all.answered.notify_all();
}

void request_dictation() { pending_dictation.store(true); }

bool take_dictation() { return pending_dictation.exchange(false); }

void toggle(plasketon_shell::App& app, std::shared_ptr<plasketon_shell::KeyHold> held) {
  on_own_thread(app, [&app, held = std::move(held)] {
    if (auto done = try_toggle(app, held); !done) report(done.error());
  });
}

void dictate(plasketon_shell::App& app, std::shared_ptr<plasketon_shell::KeyHold> held) {
  // Raised before the thread starts, so a page that loads meanwhile finds the request.
  request_dictation();
  on_own_thread(app, [&app, held = std::move(held)] {
    auto opened = open(app);
    if (!opened) return report(opened.error());
    hand_keys(*opened, held);
    if (auto sent = plasketon_shell::emit("quick-dictate", nullptr); !sent) report(sent.error());
  });
}

}  // namespace plasketon_tray::quick

#include "shell/window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/engine_module.hpp"
#include "shell/main_thread.hpp"
#include "shell/x11_focus.hpp"
#include "shell/x11_stacking.hpp"

namespace plasketon_shell {

namespace detail {

// One window: the GTK window and its webview (main thread only), plus the queue of scripts
// waiting for the page (any thread).
struct WindowCore final : engine::ViewHost, std::enable_shared_from_this<WindowCore> {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  bool resizable = true;
  std::atomic<bool> alive{true};
  // A transparent window's look while nothing composites the screen: its colour and its shape
  // (a rounded rectangle in physical pixels and its corner radius).
  std::optional<Rgba> uncomposited_background;
  std::optional<std::pair<Rect, std::uint32_t>> shape;
  gulong composited_handler = 0;
  std::optional<bool> cut;  // the look last given: cut and opaque (true) or see-through
  // The window's own background (GTK's and, when opaque, the X window's) and the style that
  // gives it to GTK.
  Rgba background{0, 0, 0, 0};
  GtkCssProvider* background_style = nullptr;
  engine::ViewOptions view_options;

  std::mutex outbox_mutex;
  std::string outbox;
  bool flush_posted = false;

  // The owner's handlers, and how its page has fared (main thread only): when its web process
  // ended lately, whether the page is being loaded again after that, and whether it was left
  // unloaded.
  std::function<void(const Window&)> on_close_request;
  std::function<void(const Window&, PageEnd)> on_page_end;
  std::deque<std::chrono::steady_clock::time_point> process_ends;
  bool restarting = false;
  bool given_up = false;

  void on_message(std::string message, std::unique_ptr<engine::PendingReply> reply) override;
  void on_load_started(bool first) override;
  void on_process_ended(bool renewed) override;
  // Tells the owner that the page went away.
  void report(PageEnd end);
  // Loads the page again after its web process ended.
  void restart();
};

}  // namespace detail

using detail::WindowCore;

namespace {

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> registry;

std::unexpected<ShellError> closed(const std::string& label) {
  return std::unexpected(ShellError(ShellError::Kind::WindowClosed, label));
}

void set_default_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// The window's frame in logical pixels: the window manager's frame once mapped, else what GTK
// was asked for.
GdkRectangle outer_frame(WindowCore& core) {
  GdkRectangle frame{};
  GdkWindow* surface = gtk_widget_get_window(core.window);
  if (surface != nullptr && gtk_widget_get_mapped(core.window)) {
    gdk_window_get_frame_extents(surface, &frame);
  } else {
    gtk_window_get_position(GTK_WINDOW(core.window), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(core.window), &frame.width, &frame.height);
  }
  return frame;
}

int scale_of(const WindowCore& core) { return std::max(1, gtk_widget_get_scale_factor(core.window)); }

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

void flush(const std::shared_ptr<WindowCore>& core) {
  std::string scripts;
  {
    std::lock_guard lock(core->outbox_mutex);
    scripts.swap(core->outbox);
    core->flush_posted = false;
  }
  if (scripts.empty() || !core->alive.load() || core->view == nullptr) return;
  started_engine()->evaluate(core->view, scripts);
}

// Queues a script for the page; scripts run in the order they were queued, several per
// evaluation when they pile up.
void enqueue(const std::shared_ptr<WindowCore>& core, std::string_view script) {
  bool schedule = false;
  {
    std::lock_guard lock(core->outbox_mutex);
    core->outbox.append(script);
    core->outbox.append(";\n");
    if (!core->flush_posted) {
      core->flush_posted = true;
      schedule = true;
    }
  }
  if (schedule) post([core] { flush(core); });
}

// A rounded rectangle given in physical pixels as a region of whole logical pixels, row by row:
// a pixel is in when its centre is inside the outline.
cairo_region_t* rounded_region(const Rect& shape, std::uint32_t radius, int scale) {
  cairo_region_t* region = cairo_region_create();
  const double x = shape.x / double(scale), y = shape.y / double(scale);
  const double width = shape.width / double(scale), height = shape.height / double(scale);
  const double r = std::min({radius / double(scale), width / 2, height / 2});
  const int top = static_cast<int>(std::lround(y));
  const int rows = static_cast<int>(std::lround(height));
  for (int row = 0; row < rows; ++row) {
    double middle = row + 0.5;
    double from_edge = std::min(middle, height - middle);
    double inset = 0;
    if (from_edge < r) inset = r - std::sqrt(r * r - (r - from_edge) * (r - from_edge));
    int left = static_cast<int>(std::lround(x + inset));
    int right = static_cast<int>(std::lround(x + width - inset));
    if (right <= left) continue;
    cairo_rectangle_int_t line{left, top + row, right - left, 1};
    cairo_region_union_rectangle(region, &line);
  }
  return region;
}

// Whether the window cannot be see-through: nothing composites the screen, or the screen has no
// visual with an alpha channel.
bool uncomposited(const WindowCore& core) {
  if (!core.uncomposited_background) return false;
  GdkScreen* screen = gtk_widget_get_screen(core.window);
  return !gdk_screen_is_composited(screen) || gtk_widget_get_visual(core.window) != gdk_screen_get_rgba_visual(screen);
}

std::shared_ptr<WindowCore> find_core(std::string_view label);

// A fresh view of the same page (loaded afresh) in place of the window's view, with this
// background. A WebKit view does not go well from one look to the other: once opaque it keeps
// what it has shown wherever its page later turns transparent.
void renew_view(WindowCore& core, const std::array<double, 4>& background) {
  auto self = find_core(core.label);
  if (self.get() != &core || core.view == nullptr) return;
  core.report(PageEnd::Reloaded);
  gtk_widget_destroy(core.view);
  core.view = started_engine()->create_view(core.view_options, self);
  started_engine()->set_background(core.view, background);
  gtk_container_add(GTK_CONTAINER(core.window), core.view);
  gtk_widget_show(core.view);
  gtk_widget_grab_focus(core.view);
}

// Fits the window to whether the screen is composited. While nothing composites it the window
// is cut to its shape, and the X window (before GTK first draws) and the webview (under its
// page) are filled with its opaque colour; otherwise it is whole and both are see-through.
void apply_composition(WindowCore& core) {
  if (!core.uncomposited_background) return;
  bool cut = uncomposited(core);
  cairo_region_t* region = nullptr;
  if (cut && core.shape) region = rounded_region(core.shape->first, core.shape->second, scale_of(core));
  gtk_widget_shape_combine_region(core.window, region);
  gtk_widget_input_shape_combine_region(core.window, region);
  if (region != nullptr) cairo_region_destroy(region);
  const auto& c = *core.uncomposited_background;
  std::array<double, 4> colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, cut ? 1.0 : 0.0};
  if (GdkWindow* surface = gtk_widget_get_window(core.window)) {
    GdkRGBA rgba{colour[0], colour[1], colour[2], colour[3]};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(surface, &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A change between see-through and opaque takes a new view; a new colour does not.
  if (core.cut.has_value() && *core.cut != cut) {
    renew_view(core, colour);
  } else if (core.view != nullptr) {
    started_engine()->set_background(core.view, colour);
  }
  core.cut = cut;
  gtk_widget_queue_draw(core.window);
}

void on_composited_changed(GdkScreen*, gpointer data) { apply_composition(*static_cast<WindowCore*>(data)); }

void on_realize_composition(GtkWidget*, gpointer data) { apply_composition(*static_cast<WindowCore*>(data)); }

// The window manager asks to close the window: its owner's handler decides, when it has one.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  if (!core->on_close_request) return FALSE;
  if (auto self = core->weak_from_this().lock()) core->on_close_request(Window(self));
  return TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* core = static_cast<WindowCore*>(data);
  // Kept while the owner hears of the end, once the registry has let it go.
  auto self = core->weak_from_this().lock();
  if (core->composited_handler != 0)
    g_signal_handler_disconnect(gtk_widget_get_screen(widget), core->composited_handler);
  if (core->background_style != nullptr) g_object_unref(core->background_style);
  core->background_style = nullptr;
  core->alive.store(false);
  core->window = nullptr;
  core->view = nullptr;
  bool last = false;
  {
    std::lock_guard lock(registry_mutex);
    auto found = registry.find(core->label);
    if (found != registry.end() && found->second.get() == core) registry.erase(found);
    last = registry.empty();
  }
  core->report(PageEnd::Destroyed);
  if (last) app().request_exit();
}

nlohmann::ordered_json envelope(const Reply& reply) {
  if (reply) return nlohmann::ordered_json{{"ok", *reply}};
  return nlohmann::ordered_json{{"err", reply.error()}};
}

// JSON text for the page; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string to_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The framework's own calls from a page ("plugin:..."), under the capability.
Reply framework_command(WindowCore& core, const std::string& name) {
  const auto& context = app().context();
  bool local = core.view != nullptr && started_engine()->uri(core.view).starts_with(page_origin());
  if (!allows(context.capability, core.label, local, name)) {
    return std::unexpected(fmt::format("{} not allowed on window {}", name, core.label));
  }
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") return nullptr;
  if (name == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(core.window), 1, x, y, GDK_CURRENT_TIME);
    return nullptr;
  }
  if (name == "plugin:window|internal_toggle_maximize") {
    if (core.resizable) {
      if (gtk_window_is_maximized(GTK_WINDOW(core.window))) {
        gtk_window_unmaximize(GTK_WINDOW(core.window));
      } else {
        gtk_window_maximize(GTK_WINDOW(core.window));
      }
    }
    return nullptr;
  }
  return std::unexpected(fmt::format("Command {} not found", name));
}

std::shared_ptr<WindowCore> find_core(std::string_view label) {
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(label);
  return found == registry.end() ? nullptr : found->second;
}

// Runs a request on the main thread without waiting; fails when the window is gone.
std::expected<void, ShellError> request(const std::shared_ptr<WindowCore>& core,
                                        std::function<void(WindowCore&)> change) {
  if (!core->alive.load()) return closed(core->label);
  post([core, change = std::move(change)] {
    if (core->alive.load()) change(*core);
  });
  return {};
}

// Runs a query on the main thread and waits for its answer.
template <class T>
std::expected<T, ShellError> query(const std::shared_ptr<WindowCore>& core, std::function<T(WindowCore&)> ask) {
  return call([&]() -> std::expected<T, ShellError> {
    if (!core->alive.load()) return closed(core->label);
    return ask(*core);
  });
}

// The X window's own background: what the X server shows the moment the window is mapped,
// before GTK has drawn anything (black otherwise).
void set_x_background(WindowCore& core) {
  const auto& c = core.background;
  GdkWindow* surface = gtk_widget_get_window(core.window);
  if (surface == nullptr || c.alpha != 255) return;
  GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(surface, &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_realize_background(GtkWidget*, gpointer data) { set_x_background(*static_cast<WindowCore*>(data)); }

// Gives the window its background: GTK's, the X window's (now when it exists, else once it is
// made) and, with view true, the webview's under its page.
void apply_background(WindowCore& core, const Rgba& colour, bool view) {
  core.background = colour;
  if (core.background_style == nullptr) {
    core.background_style = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(core.window), GTK_STYLE_PROVIDER(core.background_style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect_after(core.window, "realize", G_CALLBACK(&on_realize_background), &core);
  }
  auto css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", colour.red, colour.green, colour.blue,
                         colour.alpha / 255.0);
  gtk_css_provider_load_from_data(core.background_style, css.c_str(), -1, nullptr);
  set_x_background(core);
  if (!view) return;
  std::array<double, 4> rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  core.view_options.background = rgba;
  if (core.view != nullptr) started_engine()->set_background(core.view, rgba);
}

std::expected<Window, ShellError> build(const WindowOptions& options) {
  if (find_core(options.label)) return std::unexpected(ShellError(ShellError::Kind::LabelTaken, options.label));
  auto engine = ensure_engine();
  if (!engine) return std::unexpected(engine.error());
  static bool icon_applied = false;
  if (!icon_applied) {
    icon_applied = true;
    if (const auto& icon = app().context().default_window_icon) set_default_icon(*icon);
  }

  auto core = std::make_shared<WindowCore>();
  core->label = options.label;
  core->resizable = options.resizable;
  core->on_close_request = options.on_close_request;
  core->on_page_end = options.on_page_end;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  core->window = window;
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_role(gtk_window, options.label.c_str());
  int width = static_cast<int>(std::lround(options.size.width));
  int height = static_cast<int>(std::lround(options.size.height));
  gtk_window_set_resizable(gtk_window, options.resizable);
  if (options.resizable) {
    gtk_window_set_default_size(gtk_window, width, height);
  } else {
    gtk_widget_set_size_request(window, width, height);
  }
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(options.min_size->width));
    hints.min_height = static_cast<int>(std::lround(options.min_size->height));
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorations);
  gtk_window_set_keep_above(gtk_window, options.always_on_top);
  if (options.always_on_top) keep_above_docks(window);
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_focus_on_map(gtk_window, options.focus_on_show);
  gtk_window_set_accept_focus(gtk_window, options.accept_focus);
  if (options.all_workspaces) gtk_window_stick(gtk_window);
  if (options.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    apply_background(*core, Rgba{0, 0, 0, 0}, false);
    if (options.uncomposited_background) {
      core->uncomposited_background = options.uncomposited_background;
      g_signal_connect_after(window, "realize", G_CALLBACK(&on_realize_composition), core.get());
      core->composited_handler = g_signal_connect(gtk_widget_get_screen(window), "composited-changed",
                                                  G_CALLBACK(&on_composited_changed), core.get());
    }
  } else if (options.background) {
    apply_background(*core, *options.background, false);
  }

  engine::ViewOptions view_options;
  view_options.transparent = options.transparent;
  if (options.background) {
    const auto& c = *options.background;
    view_options.background = std::array<double, 4>{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  }
  std::string page = options.page;
  while (page.starts_with('/')) page.erase(0, 1);
  view_options.uri = page_origin() + page;
  core->view = (*engine)->create_view(view_options, core);
  core->view_options = std::move(view_options);
  gtk_container_add(GTK_CONTAINER(window), core->view);
  gtk_widget_show(core->view);
  // The view is the window's focus from the start: keys pressed as soon as the window has the
  // focus go to it (which holds them until its page has loaded), not to a window with no focus.
  gtk_widget_grab_focus(core->view);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), core.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), core.get());
  {
    std::lock_guard lock(registry_mutex);
    registry.emplace(core->label, core);
  }
  if (options.visible) gtk_widget_show(window);
  return Window(core);
}

}  // namespace

namespace detail {

void WindowCore::on_message(std::string message, std::unique_ptr<engine::PendingReply> reply) {
  std::shared_ptr<WindowCore> self = find_core(label);
  auto answer = std::shared_ptr<engine::PendingReply>(std::move(reply));
  auto send = [answer](const Reply& result) { answer->send(to_text(envelope(result))); };
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    send(std::unexpected(std::string("malformed request")));
    return;
  }
  auto name = parsed["cmd"].get<std::string>();
  nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  if (name.starts_with("plugin:")) {
    send(framework_command(*this, name));
    return;
  }
  std::optional<Window> caller;
  if (self.get() == this) caller = Window(self);
  app().commands().dispatch(app(), std::move(caller), std::move(name), std::move(args), send);
}

void WindowCore::report(PageEnd end) {
  if (!on_page_end) return;
  if (auto self = weak_from_this().lock()) on_page_end(Window(self), end);
}

void WindowCore::restart() {
  restarting = true;
  started_engine()->reload(view, view_options.uri);
}

void WindowCore::on_load_started(bool first) {
  // A view's first load is its window's first page, or a new view's, which renew_view told of.
  if (first) return;
  if (restarting) {
    restarting = false;
    return;
  }
  report(PageEnd::Reloaded);
}

void WindowCore::on_process_ended(bool renewed) {
  if (!alive.load() || view == nullptr) return;
  // Ended on purpose, to start afresh: no fault of the page, so it does not count as one.
  if (renewed) {
    restart();
    report(PageEnd::Renewed);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  while (!process_ends.empty() && now - process_ends.front() >= kRestartSpan) process_ends.pop_front();
  if (process_ends.size() >= static_cast<std::size_t>(kMaxRestarts)) {
    given_up = true;
    report(PageEnd::GivenUp);
    return;
  }
  process_ends.push_back(now);
  restart();
  report(PageEnd::ProcessEnded);
}

}  // namespace detail

const std::string& Window::label() const { return core_->label; }

bool Window::alive() const { return core_->alive.load(); }

std::expected<void, ShellError> Window::show() const {
  return request(core_, [](WindowCore& core) { gtk_widget_show(core.window); });
}

std::expected<void, ShellError> Window::hide() const {
  return request(core_, [](WindowCore& core) { gtk_widget_hide(core.window); });
}

std::expected<void, ShellError> Window::close() const {
  return request(core_, [](WindowCore& core) { gtk_window_close(GTK_WINDOW(core.window)); });
}

std::expected<bool, ShellError> Window::settle_input(std::chrono::milliseconds bound) const {
  struct Settled {
    std::mutex mutex;
    std::condition_variable done;
    bool settled = false;
  };
  auto state = std::make_shared<Settled>();
  auto asked = request(core_, [state](WindowCore& core) {
    if (core.view == nullptr) return;
    started_engine()->settle_input(core.view, [state] {
      {
        std::lock_guard lock(state->mutex);
        state->settled = true;
      }
      state->done.notify_all();
    });
  });
  if (!asked) return std::unexpected(asked.error());
  std::unique_lock lock(state->mutex);
  return state->done.wait_for(lock, bound, [&] { return state->settled; });
}

std::expected<void, ShellError> Window::revive() const {
  return request(core_, [](WindowCore& core) {
    if (!core.given_up || core.view == nullptr) return;
    core.given_up = false;
    core.process_ends.clear();
    core.restart();
  });
}

std::expected<void, ShellError> Window::renew_process() const {
  return request(core_, [](WindowCore& core) {
    if (core.view == nullptr || core.given_up) return;
    started_engine()->renew_process(core.view);
  });
}

std::expected<void, ShellError> Window::unminimise() const {
  return request(core_, [](WindowCore& core) { gtk_window_deiconify(GTK_WINDOW(core.window)); });
}

std::expected<void, ShellError> Window::focus() const {
  return request(core_, [](WindowCore& core) {
    GdkWindow* surface = gtk_widget_get_window(core.window);
    guint32 time = surface != nullptr ? x11_server_time(surface) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(core.window), time);
  });
}

std::expected<void, ShellError> Window::centre() const {
  return request(core_, [](WindowCore& core) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* surface = gtk_widget_get_window(core.window);
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(core.window), &width, &height);
    if (monitor == nullptr) {
      gtk_window_set_position(GTK_WINDOW(core.window), GTK_WIN_POS_CENTER);
      return;
    }
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    gtk_window_move(GTK_WINDOW(core.window), work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
  });
}

std::expected<void, ShellError> Window::set_size(PhysicalSize size) const {
  return request(core_, [size](WindowCore& core) {
    int scale = scale_of(core);
    int width = std::max(1, to_logical(size.width, scale));
    int height = std::max(1, to_logical(size.height, scale));
    // A window the user may not resize takes its size from its size request.
    if (!core.resizable) gtk_widget_set_size_request(core.window, width, height);
    gtk_window_resize(GTK_WINDOW(core.window), width, height);
  });
}

std::expected<void, ShellError> Window::set_shape(Rect shape, std::uint32_t radius) const {
  return request(core_, [shape, radius](WindowCore& core) {
    core.shape = std::pair{shape, radius};
    apply_composition(core);
  });
}

std::expected<void, ShellError> Window::set_uncomposited_background(Rgba colour) const {
  return request(core_, [colour](WindowCore& core) {
    if (!core.uncomposited_background) return;
    core.uncomposited_background = colour;
    apply_composition(core);
  });
}

std::expected<void, ShellError> Window::set_background(Rgba colour) const {
  return request(core_, [colour](WindowCore& core) {
    if (!core.view_options.background) return;
    apply_background(core, colour, true);
    gtk_widget_queue_draw(core.window);
  });
}

std::expected<void, ShellError> Window::set_position(PhysicalPosition position) const {
  return request(core_, [position](WindowCore& core) {
    int scale = scale_of(core);
    gtk_window_move(GTK_WINDOW(core.window), to_logical(position.x, scale), to_logical(position.y, scale));
  });
}

std::expected<bool, ShellError> Window::is_visible() const {
  return query<bool>(core_, [](WindowCore& core) { return gtk_widget_get_visible(core.window) != FALSE; });
}

std::expected<bool, ShellError> Window::is_focused() const {
  return query<bool>(core_, [](WindowCore& core) {
    if (!gtk_widget_get_visible(core.window)) return false;
    return x11_has_input_focus(gtk_widget_get_window(core.window));
  });
}

std::expected<PhysicalSize, ShellError> Window::outer_size() const {
  return query<PhysicalSize>(core_, [](WindowCore& core) {
    int scale = scale_of(core);
    auto frame = outer_frame(core);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, frame.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, frame.height * scale))};
  });
}

std::expected<PhysicalPosition, ShellError> Window::outer_position() const {
  return query<PhysicalPosition>(core_, [](WindowCore& core) {
    int scale = scale_of(core);
    auto frame = outer_frame(core);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
  });
}

std::expected<std::uint32_t, ShellError> Window::x11_id() const {
  return query<std::uint32_t>(core_,
                              [](WindowCore& core) { return x11_window_id(gtk_widget_get_window(core.window)); });
}

std::expected<void, ShellError> Window::eval(std::string script) const {
  if (!core_->alive.load()) return closed(core_->label);
  enqueue(core_, script);
  return {};
}

std::expected<Window, ShellError> create_window(const WindowOptions& options) {
  if (!on_main_thread()) preload_engine_module();
  return call([&] { return build(options); });
}

std::optional<Window> find_window(std::string_view label) {
  auto core = find_core(label);
  if (!core) return std::nullopt;
  return Window(core);
}

std::vector<Window> windows() {
  std::lock_guard lock(registry_mutex);
  std::vector<Window> all;
  for (const auto& [label, core] : registry) all.emplace_back(core);
  return all;
}

}  // namespace plasketon_shell

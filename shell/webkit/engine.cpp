// The web engine module: WebKitGTK webviews that show the application's pages from a custom URI
// scheme and carry the page bridge. Loaded at run time by the window layer (see web_engine.hpp).
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/web_engine.hpp"

namespace {

using namespace plasketon_shell::engine;

constexpr const char* kHandlerName = "plasketon";

class WebKitReply final : public PendingReply {
 public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReply() override {
    if (reply_ != nullptr) {
      webkit_script_message_reply_return_error_message(reply_, "the host dropped the request");
      release();
    }
  }

  void send(const std::string& envelope) override {
    if (reply_ == nullptr) return;
    JSCValue* value = jsc_value_new_from_json(context_, envelope.c_str());
    if (value == nullptr) value = jsc_value_new_null(context_);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Keys pressed in a view before its page can take them: a window can be shown, focused, while
// its page is still starting. Keys forwarded to the web process then are dropped there (the page
// has no element or handler for them yet), so they are held here, in order, until the page says
// it is up. By default that is when its `load` event runs; a page that builds what takes the keys
// later (an editor made once its scripts have run) holds them longer with
// `window.__plasketonKeys.hold()`, whose returned function it calls once that is ready. No
// timer: on a loaded machine a page may take many seconds to start, and keys handed over before
// it is up are lost.
constexpr const char* kKeysHandler = "plasketonKeys";
constexpr const char* kKeysScript = R"js((function () {
  "use strict";
  if (window.__plasketonKeys) return;
  var holds = 0;
  var loaded = false;
  var told = false;
  function tell() {
    if (told || !loaded || holds > 0) return;
    told = true;
    window.webkit.messageHandlers.plasketonKeys.postMessage("");
  }
  var keys = {
    hold: function () {
      var released = false;
      holds++;
      return function release() {
        if (released) return;
        released = true;
        holds--;
        tell();
      };
    },
  };
  Object.freeze(keys);
  Object.defineProperty(window, "__plasketonKeys", { value: keys, writable: false, configurable: false });
  addEventListener("load", function () {
    loaded = true;
    tell();
  }, { once: true });
})();)js";

// Once the page is up the view gives it each key, and WebKit hands a press that the page did not
// take back to GTK (for the window's own keys) by dispatching it once more, marked to be passed
// on. GTK drops that dispatch when the window is no longer shown by then (a window that a global
// shortcut hides goes straight after the shortcut's Ctrl and Alt have reached its page): the mark
// stays, and WebKit passes the next press the view gets on to GTK instead of giving it to the
// page, so the first key typed after the window shows again is lost. A new press (one from the
// display, or a held one) that WebKit passes on is such a press: the mark is spent then, and the
// view given the press once more gives it to the page.
//
// WebKit hands a view's keys to its page one at a time, each once the page has taken the one
// before: keys typed quickly on a busy machine wait in the view for a while. A marker key sent
// after them (settle_input) reaches the page after them; the page leaves it unhandled, so WebKit
// gives it back to the view, which then knows that every key before it has reached the page.
struct HeldKeys {
  // More than anyone types while a page starts; past it (a page that never comes up) further keys
  // are dropped rather than kept.
  static constexpr std::size_t kMaxHeld = 1024;
  // No keyboard has this key: a press of it made by us is the marker.
  static constexpr guint kMarker = GDK_KEY_F35;

  bool open = false;  // keys go straight to the page
  std::vector<GdkEvent*> events;
  GdkEvent* giving = nullptr;     // the held key being given to the view
  GdkEvent* new_press = nullptr;  // the new press the view is dispatching, if it is one

  // The event GDK is handing to GTK from the display, while it does: a key press that WebKit
  // hands back is a copy of its own, never this one.
  static inline GdkEvent* from_display = nullptr;

  static void dispatch(GdkEvent* event, gpointer) {
    GdkEvent* outer = std::exchange(from_display, event);
    gtk_main_do_event(event);
    from_display = outer;
  }

  bool forwarding = false;                     // the view is being given a key of ours
  std::deque<std::function<void()>> settling;  // waiting for their markers to come back, in order

  ~HeldKeys() {
    for (GdkEvent* event : events) gdk_event_free(event);
  }

  static HeldKeys* of(GtkWidget* view) {
    return static_cast<HeldKeys*>(g_object_get_data(G_OBJECT(view), "plasketon-held-keys"));
  }

  static void attach(GtkWidget* view, WebKitUserContentManager* content) {
    // Ours, which calls GTK's own (on the main thread, like every view's making).
    static bool watching = false;
    if (!watching) {
      gdk_event_handler_set(&dispatch, nullptr, nullptr);
      watching = true;
    }
    auto* held = new HeldKeys;
    g_object_set_data_full(G_OBJECT(view), "plasketon-held-keys", held,
                           [](gpointer data) { delete static_cast<HeldKeys*>(data); });
    g_signal_connect(view, "key-press-event", G_CALLBACK(&on_key), held);
    g_signal_connect(view, "key-release-event", G_CALLBACK(&on_key), held);
    // Runs only for a press that WebKit passed on rather than keeping it.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(&on_passed_on), held);
    // A page whose process has ended never comes up: what is held goes, and nothing more is held.
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_process_ended), held);
    // Disconnected when the view goes, though the content manager may outlive it.
    g_signal_connect_object(content, "script-message-received::plasketonKeys", G_CALLBACK(&on_page_up), view,
                            GConnectFlags{});
  }

  // The view loads its page again: keys are held until the new page is up.
  static void hold_again(GtkWidget* view) {
    auto* held = of(view);
    if (held == nullptr) return;
    for (GdkEvent* event : held->events) gdk_event_free(event);
    held->events.clear();
    held->open = false;
  }

  // Sends a marker after the keys the view has taken; settled runs once it comes back (or once
  // the page's process has ended: the keys before it are gone with the page).
  static void settle(GtkWidget* view, std::function<void()> settled) {
    auto* held = of(view);
    GdkWindow* surface = gtk_widget_get_window(view);
    // A hidden view takes no keys, and GTK drops what WebKit gives back to it: nothing to wait for.
    if (held == nullptr || surface == nullptr || !gtk_widget_get_mapped(view)) return settled();
    held->settling.push_back(std::move(settled));
    GdkEvent* marker = gdk_event_new(GDK_KEY_PRESS);
    marker->key.window = GDK_WINDOW(g_object_ref(surface));
    marker->key.send_event = TRUE;
    marker->key.time = GDK_CURRENT_TIME;
    marker->key.keyval = kMarker;
    gdk_event_set_device(marker, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(view))));
    held->forwarding = true;
    gtk_widget_event(view, marker);
    held->forwarding = false;
    gdk_event_free(marker);
  }

  static bool is_marker(const GdkEvent* event) {
    return event->type == GDK_KEY_PRESS && event->key.keyval == kMarker && event->key.send_event;
  }

  static void settled_all(HeldKeys& held) {
    auto waiting = std::move(held.settling);
    held.settling.clear();
    for (auto& done : waiting) done();
  }

  static gboolean on_key(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* held = static_cast<HeldKeys*>(data);
    if (!held->forwarding && is_marker(event)) {
      // Given back by WebKit: every key before it has reached the page. WebKit then passes it
      // on, which spends its mark; nothing past the view acts on it.
      held->new_press = nullptr;
      if (!held->settling.empty()) {
        auto done = std::move(held->settling.front());
        held->settling.pop_front();
        done();
      }
      return FALSE;
    }
    if (held->open) {
      if (event->type == GDK_KEY_PRESS) {
        held->new_press = event == from_display || event == held->giving ? event : nullptr;
      }
      return FALSE;
    }
    if (held->events.size() < kMaxHeld) held->events.push_back(gdk_event_copy(event));
    return TRUE;
  }

  static gboolean on_passed_on(GtkWidget* view, GdkEvent* event, gpointer data) {
    auto* held = static_cast<HeldKeys*>(data);
    if (event != std::exchange(held->new_press, nullptr)) return FALSE;
    // Not new to the view when given again, so given at most once more.
    GdkEvent* again = gdk_event_copy(event);
    gboolean taken = gtk_widget_event(view, again);
    gdk_event_free(again);
    return taken;
  }

  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* held = static_cast<HeldKeys*>(data);
    held->open = true;
    for (GdkEvent* event : held->events) gdk_event_free(event);
    held->events.clear();
    settled_all(*held);
  }

  static void on_page_up(WebKitUserContentManager*, gpointer, gpointer view) { deliver(GTK_WIDGET(view)); }

  static void deliver(GtkWidget* view) {
    auto* held = of(view);
    if (held == nullptr || held->open) return;
    held->open = true;
    auto events = std::move(held->events);
    held->events.clear();
    for (GdkEvent* event : events) {
      held->giving = event;
      held->forwarding = true;
      gtk_widget_event(view, event);
      held->forwarding = false;
      held->giving = nullptr;
      gdk_event_free(event);
    }
  }
};

// A see-through view drawn without accelerated compositing lays each update of its page over
// what its backing store already holds: wherever the page turns transparent (or less opaque) the
// store keeps what was there, so a bar that shrinks leaves each of its larger frames on the
// screen, and a half-transparent bar painted twice grows more opaque. A store of a new size
// starts clear and takes the page whole. So the view shows only paintings of fresh stores: when
// the page updates its store, the view keeps showing the last fresh painting and has a fresh
// store made at once by taking one pixel off its width or giving it back, turn about; the new
// store's first update is painted as it comes, before anything is laid over it, and shown. The
// narrower view draws the same page but for its last column, which a see-through page leaves
// empty at its edge; once the page's drawing has come to rest the view has its whole width again.
//
// Updates of the old size still come while the new size is on its way. The store's width shows
// in its painting: a marker pixel at the top right corner of the page's viewport, which is taken
// out of what is shown (that corner is left transparent, or the view's colour where it is opaque).
class FreshStore {
 public:
  static void attach(GtkWidget* view, WebKitUserContentManager* content) {
    auto* fresh = new FreshStore{view};
    g_object_set_data_full(G_OBJECT(view), kKey, fresh, [](gpointer data) { delete static_cast<FreshStore*>(data); });
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        ":root::after { content: \"\"; position: fixed; top: 0; right: 0; width: 1px; height: 1px;"
        " background: #01fe03; pointer-events: none; z-index: 2147483647; }",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
    // Only the page's updates redraw the view: a new size is drawn once its store comes.
    gtk_widget_set_redraw_on_allocate(view, FALSE);
    g_signal_connect_after(view, "realize", G_CALLBACK(&on_realize), nullptr);
    g_signal_connect(view, "draw", G_CALLBACK(&on_draw), fresh);
    g_signal_connect(view, "destroy", G_CALLBACK(&on_destroy), fresh);
  }

  ~FreshStore() {
    stop(rest_timer);
    stop(renewal_timer);
    stop(renewal_asked);
    if (shown != nullptr) cairo_surface_destroy(shown);
  }

 private:
  static constexpr const char* kKey = "plasketon-fresh-store";
  static constexpr std::uint32_t kMarker = 0xff01fe03;  // opaque #01fe03, as cairo keeps a pixel
  // Drawing is at rest once no update has come for this long; a page's frames come every 16 ms or
  // so while it animates. A fresh store that has not come this long after its size is given up on
  // (a busy or hidden view), and the next update asks again.
  static constexpr guint kRestMs = 150;
  static constexpr guint kRenewalMs = 1000;

  explicit FreshStore(GtkWidget* v) : view(v) {}

  static void stop(guint& timer) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
  }

  bool see_through() const {
    GdkRGBA background{};
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &background);
    return background.alpha < 1;
  }

  // The width the view's parent gives it; the view is one pixel narrower while that is its turn.
  int full_width() const {
    GtkWidget* parent = gtk_widget_get_parent(view);
    return parent != nullptr ? gtk_widget_get_allocated_width(parent) : gtk_widget_get_allocated_width(view);
  }
  bool narrowed() const { return gtk_widget_get_allocated_width(view) < full_width(); }

  // Has a fresh store made: the view one pixel narrower, or its whole width again.
  void renew() {
    GtkAllocation own{};
    gtk_widget_get_allocation(view, &own);
    if (!gtk_widget_get_mapped(view) || own.width < 2) return;
    own.width = narrowed() ? full_width() : own.width - 1;
    ours = true;
    gtk_widget_size_allocate(view, &own);
    ours = false;
    renewing = true;
    stop(renewal_timer);
    renewal_timer = g_timeout_add(kRenewalMs, &on_renewal_lost, this);
  }

  // A renewal once the drawing or update under way is over (no size changes in the middle).
  void ask_renewal() {
    if (renewing || renewal_asked != 0) return;
    renewal_asked = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* fresh = static_cast<FreshStore*>(data);
          fresh->renewal_asked = 0;
          if (!fresh->renewing) fresh->renew();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Rest is due kRestMs from now. Called on every frame, so a timer already running that ends no
  // later is kept and moved on when it fires, rather than replaced each frame.
  void wait_for_rest() {
    gint64 due = g_get_monotonic_time() + gint64{kRestMs} * 1000;
    if (rest_timer != 0 && rest_due <= due) {
      rest_due = due;
      return;
    }
    stop(rest_timer);
    rest_due = due;
    rest_timer = g_timeout_add(kRestMs, &on_rest, this);
  }

  // How wide the store is, as its painting shows it.
  enum class Store { AsWide, OtherWidth, Unknown };

  // The view's painting of its store, in device pixels and one column wider than the view (a
  // wider store shows there), the marker taken out; and whether the store is as wide as the view.
  // No marker found at all (a page that hides it, a zoom that blurs it): unknown.
  std::pair<cairo_surface_t*, Store> painting() const {
    int scale = std::max(1, gtk_widget_get_scale_factor(view));
    int width = gtk_widget_get_allocated_width(view) * scale, height = gtk_widget_get_allocated_height(view) * scale;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width + scale, height);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Store store = Store::Unknown;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && width > 0 && height > 0) {
      unsigned char* data = cairo_image_surface_get_data(surface);
      int stride = cairo_image_surface_get_stride(surface);
      GdkRGBA background{};
      webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &background);
      auto channel = [&](double c) { return static_cast<std::uint32_t>(std::lround(c * background.alpha * 255)); };
      std::uint32_t under = channel(1.0) << 24 | channel(background.red) << 16 | channel(background.green) << 8 |
                            channel(background.blue);
      // The marker covers scale by scale device pixels at the top right corner of the store; its
      // last column is the store's.
      int last = -1;
      for (int column = std::max(0, width - 2 * scale); column < width + scale; ++column) {
        for (int row = 0; row < scale && row < height; ++row) {
          auto* pixel = reinterpret_cast<std::uint32_t*>(data + row * stride) + column;
          if (*pixel != kMarker) continue;
          last = column;
          *pixel = under;
        }
      }
      if (last >= 0) store = last == width - 1 ? Store::AsWide : Store::OtherWidth;
      cairo_surface_mark_dirty(surface);
    }
    return {surface, store};
  }

  // Every update of the page redraws what it changed, at once.
  static void on_realize(GtkWidget* view, gpointer) {
    auto* fresh = static_cast<FreshStore*>(g_object_get_data(G_OBJECT(view), kKey));
    GdkWindow* surface = gtk_widget_get_window(view);
    fresh->watching = surface != nullptr && gtk_widget_get_has_window(view);
    if (fresh->watching) gdk_window_set_invalidate_handler(surface, &on_invalidate);
  }

  static void on_invalidate(GdkWindow* surface, cairo_region_t*) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(surface, &widget);
    if (widget == nullptr) return;
    auto* fresh = static_cast<FreshStore*>(g_object_get_data(G_OBJECT(widget), kKey));
    // A redraw of ours (a new size redraws the window before the page has drawn anything for it).
    if (fresh == nullptr || fresh->ours || !fresh->see_through()) return;
    fresh->wait_for_rest();
    if (fresh->renewing) {
      auto [painted, store] = fresh->painting();
      if (store != Store::OtherWidth) {
        // The first update of a store of the view's new size: the page whole, in a clear store.
        // (With no marker to tell, the store is taken as it is.)
        fresh->keep(painted);
        fresh->renewing = false;
        fresh->behind = false;
        stop(fresh->renewal_timer);
        return;
      }
      cairo_surface_destroy(painted);
    }
    fresh->behind = true;
  }

  void keep(cairo_surface_t* painted) {
    if (shown != nullptr) cairo_surface_destroy(shown);
    shown = painted;
  }

  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* fresh = static_cast<FreshStore*>(data);
    if (!fresh->see_through() || fresh->shown == nullptr || !fresh->watching) {
      // An opaque view's store keeps nothing its page does not draw; with no fresh painting yet
      // (or no way to see the page's updates) the store is all there is.
      fresh->keep(fresh->painting().first);
    } else if (fresh->behind) {
      // The page has moved on since the painting shown: a fresh store for it.
      fresh->ask_renewal();
    }
    cairo_save(cr);
    cairo_set_source_surface(cr, fresh->shown, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
  }

  static gboolean on_renewal_lost(gpointer data) {
    auto* fresh = static_cast<FreshStore*>(data);
    fresh->renewal_timer = 0;
    fresh->renewing = false;
    // No fresh store came: the store as it is, rather than a painting the page has left behind.
    if (fresh->behind && gtk_widget_get_mapped(fresh->view)) {
      fresh->keep(fresh->painting().first);
      fresh->behind = false;
      fresh->ours = true;
      gtk_widget_queue_draw(fresh->view);
      fresh->ours = false;
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_rest(gpointer data) {
    auto* fresh = static_cast<FreshStore*>(data);
    gint64 left_us = fresh->rest_due - g_get_monotonic_time();
    if (left_us > 0) {
      fresh->rest_timer = g_timeout_add(static_cast<guint>((left_us + 999) / 1000), &on_rest, fresh);
      return G_SOURCE_REMOVE;
    }
    fresh->rest_timer = 0;
    // At rest the view has its whole width (the store that comes with it is fresh too).
    if (fresh->narrowed()) fresh->ask_renewal();
    return G_SOURCE_REMOVE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* fresh = static_cast<FreshStore*>(data);
    stop(fresh->rest_timer);
    stop(fresh->renewal_timer);
    stop(fresh->renewal_asked);
  }

  GtkWidget* view;
  bool renewing = false;  // a fresh store has been asked for and has not been painted yet
  bool behind = false;    // the page has updated its store since the painting shown
  bool ours = false;      // the view is being redrawn by us, not by its page
  bool watching = false;  // the page's updates are seen as they come
  guint rest_timer = 0;
  guint renewal_timer = 0;
  guint renewal_asked = 0;
  gint64 rest_due = 0;               // monotonic microseconds at which drawing is at rest
  cairo_surface_t* shown = nullptr;  // the last fresh painting, in device pixels
};

// A see-through view made opaque shows its colour wherever its page draws nothing. WebKit drops
// that colour for its own canvas colour (white or near black) each time the page's colour scheme
// turns between light and dark, as a page that follows the desktop's dark or light preference
// does when the preference changes. So an opaque colour is also given to the page itself, as the
// user's style of its root, which neither the page's own style nor its colour scheme overrides.
struct UnderPage {
  static constexpr const char* kKey = "plasketon-under-page";

  static void set(GtkWidget* view, const GdkRGBA& colour) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    if (auto* shown = static_cast<WebKitUserStyleSheet*>(g_object_get_data(G_OBJECT(view), kKey))) {
      webkit_user_content_manager_remove_style_sheet(content, shown);
      g_object_set_data(G_OBJECT(view), kKey, nullptr);
    }
    if (colour.alpha < 1) return;
    auto channel = [](double c) { return std::to_string(std::lround(c * 255)); };
    std::string css = "html { background-color: rgb(" + channel(colour.red) + ", " + channel(colour.green) + ", " +
                      channel(colour.blue) + ") !important; }";
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    g_object_set_data_full(G_OBJECT(view), kKey, sheet, [](gpointer data) {
      webkit_user_style_sheet_unref(static_cast<WebKitUserStyleSheet*>(data));
    });
  }
};

// What a view tells its host beyond the page's messages: a page load starting, and the end of the
// web process that ran its page.
struct ViewEvents {
  std::shared_ptr<ViewHost> host;
  bool started = false;  // a load has started in this view before

  static void attach(GtkWidget* view, std::shared_ptr<ViewHost> host) {
    auto* events = new ViewEvents{std::move(host)};
    g_object_set_data_full(G_OBJECT(view), "plasketon-view-events", events,
                           [](gpointer data) { delete static_cast<ViewEvents*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), events);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_process_ended), events);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* events = static_cast<ViewEvents*>(data);
    bool first = !events->started;
    events->started = true;
    events->host->on_load_started(first);
  }

  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<ViewEvents*>(data)->host->on_process_ended(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  }
};

// The write lock of an SQLite database in write-ahead-log mode: a POSIX lock on byte 120 of its
// "-shm" index file, taken by a writer from the start of a transaction to its commit (the lock
// bytes of the WAL index, as SQLite documents them).
constexpr off_t kWalWriteLock = 120;

// Whether another process holds the write lock of the database whose index file this is.
bool being_written(const std::filesystem::path& index) {
  int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWalWriteLock;
  lock.l_len = 1;
  bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// The index files of the local-storage databases under the site-data folder: one per origin,
// "<origin>.localstorage" in "localstorage" (and "localstorage.sqlite3" where WebKit keeps it in
// an origin's own folder).
std::vector<std::filesystem::path> storage_indexes(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.ends_with(".localstorage-shm") || name == "localstorage.sqlite3-shm") found.push_back(it->path());
  }
  return found;
}

class WebKitEngine final : public Engine {
 public:
  explicit WebKitEngine(const Setup& setup) : setup_(setup) {
    origin_ = setup_.scheme + "://" + setup_.host + "/";
    if (const char* delay = g_getenv("PLASKETON_TEST_SCRIPT_DELAY_MS")) {
      script_delay_ms_ = static_cast<guint>(std::strtoul(delay, nullptr, 10));
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", setup_.data_dir.c_str(), "base-cache-directory", setup_.cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, setup_.scheme.c_str(), &WebKitEngine::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, setup_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup_.scheme.c_str());
    bridge_ = webkit_user_script_new(setup_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    keys_script_ = webkit_user_script_new(kKeysScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  }

  GtkWidget* create_view(const ViewOptions& options, std::shared_ptr<ViewHost> host) override {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(content, bridge_);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    webkit_user_content_manager_add_script(content, keys_script_);
    webkit_user_content_manager_register_script_message_handler(content, kKeysHandler);
    // The content manager owns a reference to the host for as long as its signal can fire.
    auto* held = new std::shared_ptr<ViewHost>(host);
    g_signal_connect_data(
        content, "script-message-with-reply-received::plasketon", G_CALLBACK(&on_message), held,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ViewHost>*>(data); }, GConnectFlags{});

    // The settings are the view's from the start: a view built with the default ones would first
    // probe for accelerated drawing.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Our pages are plain 2D documents: accelerated compositing buys nothing for them and costs
    // its web process some 50-100 MB (and software GL where there is no GPU).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (g_getenv("PLASKETON_WEBVIEW_CONSOLE") != nullptr) {
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    // Every view shares one web process: a view related to a live one runs its page in that
    // one's process (about 60 MB less per window than a process of its own). Each keeps its own
    // user-content manager, so its bridge and the handler that knows its window stay its own.
    GtkWidget* view = nullptr;
    if (!views_.empty()) {
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", views_.front(), "settings", settings,
                                     "user-content-manager", content, nullptr));
    } else {
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                     "user-content-manager", content, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(content);
    views_.push_back(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "destroy", G_CALLBACK(&WebKitEngine::on_view_destroyed), this);
    if (options.transparent) {
      g_object_set_data(G_OBJECT(view), kSeeThroughKey, GINT_TO_POINTER(1));
      set_background(view, {0, 0, 0, 0});
      FreshStore::attach(view, webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    } else if (options.background) {
      set_background(view, *options.background);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    HeldKeys::attach(view, webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    // After the held keys: when the page's process ends they are dropped first, and then the
    // host may load the page again, which holds keys anew.
    ViewEvents::attach(view, std::move(host));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.uri.c_str());
    return view;
  }

  void evaluate(GtkWidget* view, const std::string& script) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void set_background(GtkWidget* view, const std::array<double, 4>& colour) override {
    auto* rgba = new GdkRGBA{colour[0], colour[1], colour[2], colour[3]};
    g_object_set_data_full(G_OBJECT(view), kBackgroundKey, rgba,
                           [](gpointer data) { delete static_cast<GdkRGBA*>(data); });
    // A see-through view turned opaque before its page has loaded shows white under the page
    // instead of the colour: there the colour waits for the load.
    GdkRGBA current{};
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &current);
    bool loaded = g_object_get_data(G_OBJECT(view), kLoadedKey) != nullptr;
    if (loaded || current.alpha != 0 || rgba->alpha == 0)
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), rgba);
    if (g_object_get_data(G_OBJECT(view), kSeeThroughKey) != nullptr) UnderPage::set(view, *rgba);
  }

  std::string uri(GtkWidget* view) override {
    const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    return shown != nullptr ? shown : "";
  }

  void settle_input(GtkWidget* view, std::function<void()> settled) override {
    HeldKeys::settle(view, std::move(settled));
  }

  void reload(GtkWidget* view, const std::string& uri) override {
    HeldKeys::hold_again(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  }

  void renew_process(GtkWidget* view) override { webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view)); }

  // The network process writes what pages store in a transaction that it commits about half a
  // second after the first change (and, when this process ends, about a second later, unless the
  // network process is ended too). So this waits until no local-storage database is being
  // written; a change stored by a page a moment ago may still be on its way to the network
  // process, so the databases must have been seen free for a little while.
  bool settle_site_data(std::chrono::steady_clock::time_point deadline) override {
    constexpr auto kQuiet = std::chrono::milliseconds(200);
    constexpr auto kStep = std::chrono::milliseconds(5);
    auto free_since = std::chrono::steady_clock::now();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      bool written = false;
      for (const auto& index : storage_indexes(setup_.data_dir)) written = written || being_written(index);
      if (written)
        free_since = std::chrono::steady_clock::time_point::max();
      else if (free_since == std::chrono::steady_clock::time_point::max())
        free_since = now;
      if (!written && now - free_since >= kQuiet) return true;
      if (now >= deadline) return !written;
      std::this_thread::sleep_for(kStep);
    }
  }

 private:
  static constexpr const char* kBackgroundKey = "plasketon-background";
  static constexpr const char* kLoadedKey = "plasketon-loaded";
  static constexpr const char* kSeeThroughKey = "plasketon-see-through";

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_object_set_data(G_OBJECT(view), kLoadedKey, GINT_TO_POINTER(1));
    if (const auto* wanted = static_cast<const GdkRGBA*>(g_object_get_data(G_OBJECT(view), kBackgroundKey))) {
      webkit_web_view_set_background_color(view, wanted);
    }
  }

  static void on_view_destroyed(GtkWidget* view, gpointer data) {
    auto& views = static_cast<WebKitEngine*>(data)->views_;
    std::erase(views, WEBKIT_WEB_VIEW(view));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto& host = *static_cast<std::shared_ptr<ViewHost>*>(data);
    std::string message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = text;
      g_free(text);
    }
    host->on_message(std::move(message), std::make_unique<WebKitReply>(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  // Pages stay on the application's own origin: navigation elsewhere and new windows are refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (target != nullptr && std::string_view(target).starts_with(self->origin_)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Response> found;
    if (uri.starts_with(self->origin_) && path != nullptr) found = self->setup_.serve(path);
    if (!found) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path != nullptr ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    if (self->script_delay_ms_ > 0 && found->content_type.find("javascript") != std::string::npos) {
      struct Late {
        WebKitURISchemeRequest* request;
        Response response;
      };
      auto* late = new Late{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(*found)};
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, self->script_delay_ms_,
          [](gpointer data) {
            auto* late = static_cast<Late*>(data);
            respond(late->request, late->response);
            return G_SOURCE_REMOVE;
          },
          late,
          [](gpointer data) {
            auto* late = static_cast<Late*>(data);
            g_object_unref(late->request);
            delete late;
          });
      return;
    }
    respond(request, *found);
  }

  static void respond(WebKitURISchemeRequest* request, const Response& found) {
    auto size = found.bytes.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(found.bytes.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, found.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", found.content_type.c_str());
    if (found.csp) soup_message_headers_append(headers, "Content-Security-Policy", found.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  Setup setup_;
  // For tests: the pages' scripts are answered this many milliseconds late, so a page starts as
  // slowly as it does on a loaded machine (PLASKETON_TEST_SCRIPT_DELAY_MS).
  guint script_delay_ms_ = 0;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserScript* bridge_ = nullptr;
  WebKitUserScript* keys_script_ = nullptr;  // tells the view when its page can take keys
  std::vector<WebKitWebView*> views_;        // the live views, oldest first
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Engine* plasketon_webkit_start(const Setup* setup,
                                                                                 std::string* error) {
  if (setup == nullptr) {
    if (error != nullptr) *error = "no setup";
    return nullptr;
  }
  // Lives until the process ends, like the webviews it made.
  return new WebKitEngine(*setup);
}
